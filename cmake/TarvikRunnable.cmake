# tarvik_runnable_path(<variable> <target>): the path a test uses to start one
# of the built programs itself.
#
# In a native build that is the program. In a cross build the tests run under
# CMAKE_CROSSCOMPILING_EMULATOR (qemu-user), and a program they start would be
# handed to this machine's kernel, which cannot run it (qemu-user does not
# follow exec, and binfmt_misc is a machine-wide setting the build leaves
# alone). The test then gets a small script that starts the program under the
# same emulator; the kernel runs scripts by itself.
function(tarvik_runnable_path variable target)
  if(NOT (CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR))
    set(${variable} "$<TARGET_FILE:${target}>" PARENT_SCOPE)
    return()
  endif()
  set(command "")
  foreach(word IN LISTS CMAKE_CROSSCOMPILING_EMULATOR)
    string(APPEND command "'${word}' ")
  endforeach()
  set(script ${PROJECT_BINARY_DIR}/emulated/${target})
  set(${variable} ${script} PARENT_SCOPE)
  # Several test folders start the same program; its script is made once.
  get_property(made GLOBAL PROPERTY TARVIK_RUNNABLE_${target})
  if(made)
    return()
  endif()
  set_property(GLOBAL PROPERTY TARVIK_RUNNABLE_${target} TRUE)
  file(GENERATE OUTPUT ${script}
       CONTENT "#!/bin/sh\n# Runs ${target}, built for another processor, under qemu-user.\nexec ${command}'$<TARGET_FILE:${target}>' \"$@\"\n"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                        WORLD_EXECUTE)
endfunction()
