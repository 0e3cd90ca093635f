# Debian's hardening flags for our own targets (dpkg-buildflags' defaults):
# checked buffer functions, stack protector, read-only relocations bound at
# start-up. The fortified functions need an optimising build, and are left
# out under the sanitizers, which intercept the same functions themselves.
add_library(tarvik_hardening INTERFACE)
if(NOT TARVIK_HARDENING)
  return()
endif()
set(tarvik_fortify ON)
if("${CMAKE_C_FLAGS} ${CMAKE_CXX_FLAGS}" MATCHES "-fsanitize=" OR "${CMAKE_CXX_FLAGS}" MATCHES "_FORTIFY_SOURCE")
  set(tarvik_fortify OFF)
endif()
if(tarvik_fortify)
  target_compile_definitions(tarvik_hardening INTERFACE $<$<OR:$<CONFIG:Release>,$<CONFIG:RelWithDebInfo>,$<CONFIG:MinSizeRel>>:_FORTIFY_SOURCE=2>)
endif()
target_compile_options(tarvik_hardening INTERFACE -fstack-protector-strong)
target_link_options(tarvik_hardening INTERFACE LINKER:-z,relro LINKER:-z,now)
