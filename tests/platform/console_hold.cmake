# The program on a console of its own, as a double click starts it: under wine
# on a terminal (a pseudo-terminal made by script(1)), a program started
# straight from the terminal is alone on its console. It shows its one line,
# then the prompt, and waits for a key (which the test types); in cmd, or with
# its line going to a file, it shows the line alone and ends at once.
#   cmake -DPROGRAM=... -DEMULATOR=a|b|c -DSCRIPT=/usr/bin/script -DWORK=dir -P console_hold.cmake
# PROGRAM is the path that the host opens (tavrine_host_path).
string(REPLACE "|" " " emulator "${EMULATOR}")
string(REPLACE "/" "\\" program "${PROGRAM}")
file(MAKE_DIRECTORY "${WORK}")
file(WRITE "${WORK}/key.txt" "x")
set(line "请通过压缩包里的中文脚本运行。")
set(prompt "按任意键关闭窗口。")
string(ASCII 27 escape)

# Runs `command` on a terminal, with a key typed; sets `text` to what the
# terminal showed, without its control sequences and carriage returns.
function(on_terminal command)
  execute_process(COMMAND "${SCRIPT}" -qec "${command}" /dev/null
                  INPUT_FILE "${WORK}/key.txt" OUTPUT_VARIABLE output RESULT_VARIABLE status TIMEOUT 120)
  string(REGEX REPLACE "${escape}\\[[?0-9;]*[A-Za-z]" "" output "${output}")
  string(REPLACE "\r" "" output "${output}")
  string(REPLACE " " "" output "${output}")  # the terminal moves the cursor over blanks
  string(REPLACE "x" "" output "${output}")  # the terminal's echo of the key
  if(NOT status EQUAL 1)
    message(FATAL_ERROR "[${command}] ended with ${status} (1 expected):\n${output}")
  endif()
  set(text "${output}" PARENT_SCOPE)
endfunction()

# One operand: the program refuses it with its line on standard error.
on_terminal("${emulator} '${program}' one")
if(NOT text STREQUAL "${line}\n${prompt}\n" AND NOT text STREQUAL "${line}\n${prompt}")
  message(FATAL_ERROR "alone on its console, the program showed:\n[${text}]")
endif()

on_terminal("${emulator} cmd /c '${program} one'")
if(NOT text STREQUAL "${line}\n")
  message(FATAL_ERROR "in cmd, the program showed:\n[${text}]")
endif()

on_terminal("${emulator} '${program}' one 2>'${WORK}/error.txt'")
file(READ "${WORK}/error.txt" error)
if(NOT text STREQUAL "" OR NOT error STREQUAL "${line}\n")
  message(FATAL_ERROR "with its line to a file, the program showed:\n[${text}]\nand wrote [${error}]")
endif()

# Alone on its console, the program waits until the key comes: typed ten
# seconds after the start, it ends the program no sooner than that.
file(REMOVE "${WORK}/sent.txt" "${WORK}/ended.txt")
execute_process(COMMAND sh -c "sleep 10; date +%s >'${WORK}/sent.txt'; printf x"
                COMMAND "${SCRIPT}" -qec "${emulator} '${program}' one; date +%s >'${WORK}/ended.txt'" /dev/null
                OUTPUT_QUIET TIMEOUT 120)
file(READ "${WORK}/sent.txt" sent)
file(READ "${WORK}/ended.txt" ended)
string(STRIP "${sent}" sent)
string(STRIP "${ended}" ended)
if(sent STREQUAL "" OR ended STREQUAL "" OR ended LESS sent)
  message(FATAL_ERROR "alone on its console, the program ended at [${ended}], before its key came at [${sent}]")
endif()
