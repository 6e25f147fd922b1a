# The program on a console of its own, as a double click starts it: under wine
# on a terminal (a pseudo-terminal made by script(1)), a program started
# straight from the terminal is alone on its console. It shows its one line,
# then the prompt, and waits for a key (which the test types); in cmd, or with
# its line going to a file, it shows the line alone and ends at once.
#   cmake -DPROGRAM=... -DINPUT_HELPER=... -DEMULATOR=a|b|c -DSCRIPT=/usr/bin/script -DWORK=dir
#         -P console_hold.cmake
# PROGRAM and INPUT_HELPER (a helper that holds its console as the program
# does, with input of its own queued) are the paths that the host opens
# (tavrine_host_path).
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

# Runs `command` alone on its console, with a key typed ten seconds after the
# start; sets `sent` (when the key came), `ended` (when `command` ended) and
# `status` (its exit status) in the caller.
function(run_with_key_at_ten command)
  file(REMOVE "${WORK}/sent.txt" "${WORK}/ended.txt" "${WORK}/status.txt")
  execute_process(COMMAND sh -c "sleep 10; date +%s >'${WORK}/sent.txt'; printf x"
                  COMMAND "${SCRIPT}" -qec "${command}; echo $? >'${WORK}/status.txt'; date +%s >'${WORK}/ended.txt'"
                          /dev/null
                  OUTPUT_QUIET TIMEOUT 120)
  foreach(name sent ended status)
    set(value "")
    if(EXISTS "${WORK}/${name}.txt")
      file(READ "${WORK}/${name}.txt" value)
    endif()
    string(STRIP "${value}" value)
    set(${name} "${value}" PARENT_SCOPE)
  endforeach()
endfunction()

# Alone on its console, `command` waits until the key comes: typed ten seconds
# after the start, it ends `command` no sooner than that.
function(waits_for_key command what)
  run_with_key_at_ten("${command}")
  if(sent STREQUAL "" OR ended STREQUAL "" OR ended LESS sent OR NOT status STREQUAL "1")
    message(FATAL_ERROR "${what} ended at [${ended}] with status [${status}] (1 expected), "
                        "its key came at [${sent}]")
  endif()
endfunction()

waits_for_key("${emulator} '${program}' one" "alone on its console, the program")
string(REPLACE "/" "\\" input_helper "${INPUT_HELPER}")
# A key pressed while the program still worked is gone when the hold begins:
# only a key pressed after the prompt ends it.
waits_for_key("${emulator} '${input_helper}' before" "with a key pressed before the hold, the held console")
# A click into the window, the mouse moving over it, a key released or the
# window resized is no key press: the console stays.
waits_for_key("${emulator} '${input_helper}' during" "after input that is no key press, the held console")
# A key pressed at once after other input ends the hold, two seconds in, long
# before the typed key.
run_with_key_at_ten("${emulator} '${input_helper}' focus-and-key")
if(sent STREQUAL "" OR ended STREQUAL "" OR NOT ended LESS sent OR NOT status STREQUAL "1")
  message(FATAL_ERROR "with a key pressed right after the window gained focus, the held console ended at "
                      "[${ended}] with status [${status}] (1 expected), the typed key came at [${sent}]")
endif()
