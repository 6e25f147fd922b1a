# Runs console_code_pages under wine on a terminal (a pseudo-terminal made by
# script(1)), so that the program and the PowerShell it starts have a console:
# the console's code pages must be the same after discovery as before.
#   cmake -DPROGRAM=... -DPOWERSHELL=... -DEMULATOR=a|b|c -DSCRIPT=/usr/bin/script -P console_code_pages.cmake
# PROGRAM and POWERSHELL are the paths that the host opens (tavrine_host_path).
string(REPLACE "|" " " emulator "${EMULATOR}")
string(REPLACE "/" "\\" program "${PROGRAM}")
string(REPLACE "/" "\\" powershell "${POWERSHELL}")
execute_process(COMMAND "${SCRIPT}" -qec "${emulator} '${program}' '${powershell}'" /dev/null
                INPUT_FILE /dev/null OUTPUT_VARIABLE output RESULT_VARIABLE status TIMEOUT 300)
string(ASCII 27 escape)
string(REGEX REPLACE "${escape}\\[[?0-9;]*[A-Za-z]" "" text "${output}")
string(REPLACE "\r" "" text "${text}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the console's code pages changed (status ${status}):\n${text}")
endif()
message(STATUS "${text}")
