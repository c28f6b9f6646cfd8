# Two builds of one commit, in any two folders, give the same bytes.

# No folder names in what is compiled (__FILE__, debug information). The build
# folder comes last: GCC takes the last matching map, and the build folder
# usually lies inside the source folder.
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=. -ffile-prefix-map=${PROJECT_BINARY_DIR}=build)

if(WIN32)
  # ld writes the link time into the PE header unless told not to.
  add_link_options(LINKER:--no-insert-timestamp)
endif()

# The programs that ship leave out their symbols and the debug information of
# the static runtime: more than a third of Kestrin.exe otherwise.
function(kestrin_shipped_program target)
  target_link_options(${target} PRIVATE $<$<CONFIG:Release,MinSizeRel>:-s>)
endfunction()
