# Runs the console helper on a terminal (a pseudo-terminal made by script(1)).
# Cross-built, it runs under wine inside cmd with the console code page set to
# 437, so the Chinese line only arrives intact when it went out as UTF-16
# through the console rather than as bytes in the console's code page.
#   cmake -DPROGRAM=... [-DEMULATOR=a|b|c] -DSCRIPT=/usr/bin/script -P console_terminal.cmake
# PROGRAM is the path that the host opens (tavrine_host_path). A line longer
# than one console write arrives whole, its line feed too: the terminal wraps
# the line of 8192 'x' into rows, and "end" stands on a row of its own.
string(REPLACE "|" " " emulator "${EMULATOR}")
if(emulator)
  string(REPLACE "/" "\\" program "${PROGRAM}")
  set(command "${emulator} cmd /c 'chcp 437 >nul & ${program} terminal'")
  set(long_command "${emulator} cmd /c 'chcp 437 >nul & ${program} long'")
else()
  set(command "'${PROGRAM}' terminal")
  set(long_command "'${PROGRAM}' long")
endif()
execute_process(COMMAND "${SCRIPT}" -qec "${command}" /dev/null
                OUTPUT_VARIABLE output RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "console helper on a terminal exited with ${status}:\n${output}")
endif()
# The terminal's own control sequences and carriage returns are not ours.
string(ASCII 27 escape)
string(REGEX REPLACE "${escape}\\[[?0-9;]*[A-Za-z]" "" text "${output}")
string(REPLACE "\r" "" text "${text}")
if(NOT text STREQUAL "已启用简体中文与模型自动发现。\n")
  message(FATAL_ERROR "the terminal showed:\n[${text}]")
endif()

execute_process(COMMAND "${SCRIPT}" -qec "${long_command}" /dev/null
                OUTPUT_VARIABLE output RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "console helper with a long line on a terminal exited with ${status}:\n${output}")
endif()
string(REGEX REPLACE "${escape}\\[[?0-9;]*[A-Za-z]" "" text "${output}")
string(REPLACE "\r" "" text "${text}")
string(REGEX MATCHALL "x" xs "${text}")
list(LENGTH xs count)
if(count LESS 8192 OR NOT text MATCHES "x\nend\n?$")
  string(LENGTH "${text}" length)
  math(EXPR tail_start "${length} - 100")
  if(tail_start LESS 0)
    set(tail_start 0)
  endif()
  string(SUBSTRING "${text}" ${tail_start} -1 tail)
  message(FATAL_ERROR "the terminal showed ${count} of 8192 'x', then \"end\" on a row of its own, "
                      "ending in:\n[${tail}]")
endif()
