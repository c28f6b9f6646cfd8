# The version is written once, in project(); everything that shows it takes it
# from here: the generated kestrin_version.h (code, version record), the
# manifest, and version.txt in the build folder (scripts/package's zip name).
# The version record wants three numbers, the minor one in at most two digits.
if(NOT PROJECT_VERSION MATCHES "^[0-9]+\\.[0-9][0-9]?\\.[0-9]+$")
  message(FATAL_ERROR "The project version must read MAJOR.MINOR.PATCH, MINOR below 100: ${PROJECT_VERSION}")
endif()
string(REGEX REPLACE "^([0-9])$" "0\\1" minor_two_digits "${PROJECT_VERSION_MINOR}")
set(KESTRIN_VERSION_RECORD_TEXT "${PROJECT_VERSION_MAJOR}.${minor_two_digits}")
if(PROJECT_VERSION_PATCH GREATER 0)
  string(APPEND KESTRIN_VERSION_RECORD_TEXT ".${PROJECT_VERSION_PATCH}")
endif()

set(KESTRIN_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in ${KESTRIN_GENERATED_DIR}/kestrin_version.h @ONLY)
file(WRITE ${PROJECT_BINARY_DIR}/version.txt "${PROJECT_VERSION}\n")

add_library(kestrin_version INTERFACE)
target_include_directories(kestrin_version INTERFACE ${KESTRIN_GENERATED_DIR})
