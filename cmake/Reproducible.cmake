# Two builds of one commit, in any two folders, give the same bytes.

# No folder names in what is compiled (__FILE__, debug information). The build
# folder comes last: GCC takes the last matching map, and the build folder
# usually lies inside the source folder.
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=. -ffile-prefix-map=${PROJECT_BINARY_DIR}=build)

if(WIN32)
  # ld writes the link time into the PE header unless told not to.
  add_link_options(LINKER:--no-insert-timestamp)
endif()

if(WIN32)
  # Every function and object in a section of its own, so that the linker can
  # leave out what the program never reaches (below): the texture library and
  # the static runtime bring far more than the window uses.
  add_compile_options(-ffunction-sections -fdata-sections)
endif()

# The programs that ship leave out their symbols and the debug information of
# the static runtime (more than a third of Kestrin.exe otherwise), and on
# Windows every section that nothing reaches: Kestrin.exe stays under 2 MiB.
function(kestrin_shipped_program target)
  target_link_options(${target} PRIVATE $<$<CONFIG:Release,MinSizeRel>:-s>)
  if(WIN32)
    target_link_options(${target} PRIVATE $<$<CONFIG:Release,MinSizeRel>:LINKER:--gc-sections>)
  endif()
endfunction()
