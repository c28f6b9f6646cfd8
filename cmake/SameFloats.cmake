# The picture and texture code computes in floats, and the Linux (x86-64) and
# the Windows (i686) build must give the same bytes: SSE2 rather than x87 on
# i686, and no fused multiply-adds anywhere.
function(kestrin_same_floats_everywhere target)
  target_compile_options(${target} PRIVATE -ffp-contract=off)
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "i686")
    target_compile_options(${target} PRIVATE -msse2 -mfpmath=sse)
  endif()
endfunction()
