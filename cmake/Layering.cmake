# Which product folder may include which: the parts depend one way, and a
# wrong include fails the build with the file and the line. Run as a script
# (cmake -DROOT=... -P) by the target `layering`, at every build.
cmake_minimum_required(VERSION 3.25)
set(kestrin_may_include_common "")
set(kestrin_may_include_platform "common")
set(kestrin_may_include_engine "common;platform")
set(kestrin_may_include_picture "common")
set(kestrin_may_include_codec "common;picture")
set(kestrin_may_include_texture "common;picture;codec")
set(kestrin_may_include_cli "common;platform;engine;picture;codec;texture")
set(kestrin_may_include_ui "common;platform;engine;picture;codec;texture")
set(kestrin_may_include_app "common;platform;ui")
set(kestrin_folders common platform engine picture codec texture cli ui app)

foreach(folder IN LISTS kestrin_folders)
  file(GLOB sources ${ROOT}/${folder}/*.h ${ROOT}/${folder}/*.cpp)
  foreach(source IN LISTS sources)
    file(STRINGS ${source} includes REGEX "^#include \"[a-z_]+/")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^#include \"([a-z_]+)/.*" "\\1" included "${line}")
      if(NOT included IN_LIST kestrin_may_include_${folder} AND NOT included STREQUAL folder)
        file(RELATIVE_PATH name ${ROOT} ${source})
        message(FATAL_ERROR "${name}: ${folder}/ may not include ${included}/ (${line}); "
                            "${folder}/ may include: ${kestrin_may_include_${folder}}")
      endif()
    endforeach()
  endforeach()
endforeach()
