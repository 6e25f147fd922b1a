# Runs the console helper on a terminal (a pseudo-terminal made by script(1)).
# Cross-built, it runs under wine inside cmd with the console code page set to
# 437, so the Chinese line only arrives intact when it went out as UTF-16
# through the console rather than as bytes in the console's code page.
#   cmake -DPROGRAM=... [-DEMULATOR=a|b|c] -DSCRIPT=/usr/bin/script -P console_terminal.cmake
# PROGRAM is the path that the host opens (tavrine_host_path).
string(REPLACE "|" " " emulator "${EMULATOR}")
if(emulator)
  string(REPLACE "/" "\\" program "${PROGRAM}")
  set(command "${emulator} cmd /c 'chcp 437 >nul & ${program} terminal'")
else()
  set(command "'${PROGRAM}' terminal")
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
