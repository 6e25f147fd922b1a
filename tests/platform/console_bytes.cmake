# Runs the console helper with both streams going to files (through wine when
# cross-built) and checks their exact bytes: UTF-8, one line feed, no CR; and
# with both going to a full disk, which it ends despite.
#   cmake -DPROGRAM=... [-DEMULATOR=a|b|c] -DWORK=dir -P console_bytes.cmake
string(REPLACE "|" ";" emulator "${EMULATOR}")
file(MAKE_DIRECTORY "${WORK}")
execute_process(COMMAND ${emulator} "${PROGRAM}"
                OUTPUT_FILE "${WORK}/stdout.bin" ERROR_FILE "${WORK}/stderr.bin" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "console helper exited with ${status}")
endif()
foreach(stream stdout stderr)
  if(stream STREQUAL "stdout")
    set(expected "已启用简体中文 \"ok\" 𝄞\n")
  else()
    set(expected "错误：找不到\n")
  endif()
  file(READ "${WORK}/${stream}.bin" actual HEX)
  string(HEX "${expected}" wanted)
  if(NOT actual STREQUAL wanted)
    message(FATAL_ERROR "${stream} bytes differ:\n  got    ${actual}\n  wanted ${wanted}")
  endif()
endforeach()

# A stream that cannot take the line (here a full disk) loses it; the program
# still goes on and ends.
execute_process(COMMAND ${emulator} "${PROGRAM}"
                OUTPUT_FILE /dev/full ERROR_FILE /dev/full RESULT_VARIABLE status TIMEOUT 60)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "with both streams on a full disk, the console helper ended with [${status}] (0 expected)")
endif()
