# tavrine_test(name SOURCES ... LIBRARIES ...): one GoogleTest program run by ctest.
# Cross-built test programs run under the emulator (wine) that the toolchain names.
function(tavrine_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/test_main.cpp)
  tavrine_warnings(${name})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests
                                             ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(${name} PRIVATE ${T_LIBRARIES} GTest::gtest)
  if(WIN32)
    # Tests open LevelDB under Chinese paths too: they need the UTF-8 code page
    # of the manifest.
    tavrine_windows_manifest(${name})
  endif()
  if(WIN32 AND CMAKE_CROSSCOMPILING_EMULATOR)
    # Under wine, through a starter that runs the program again when wine could
    # not start it (see tests/support/wine_test_start.py).
    find_package(Python3 COMPONENTS Interpreter REQUIRED)
    add_test(NAME ${name} COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/support/wine_test_start.py
                                  ${CMAKE_CROSSCOMPILING_EMULATOR} -- $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT 900)
endfunction()

# The form of a build-host path that the test programs can open: unchanged on
# Linux, on the Z: drive under wine.
function(tavrine_host_path out path)
  if(WIN32)
    set(${out} "Z:${path}" PARENT_SCOPE)
  else()
    set(${out} "${path}" PARENT_SCOPE)
  endif()
endfunction()

# A Windows-side helper of the Python drivers run under wine: a program of its
# own (no test runner) that lays out a sample installation with the test
# support code and checks a run's edits.
function(tavrine_windows_fixture name source)
  add_executable(${name} ${source})
  tavrine_warnings(${name})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE tavrine_local_storage tavrine_json tavrine_platform tavrine_leveldb
                                        GTest::gtest)
  tavrine_windows_manifest(${name})
  tavrine_host_path(_names_dir ${CMAKE_BINARY_DIR}/tests/local_storage)
  target_compile_definitions(${name} PRIVATE TAVRINE_STATSIG_NAMES_DIR="${_names_dir}")
  add_dependencies(${name} statsig_names)
endfunction()

# tavrine_python_test(name script [ARGS ...] [TIMEOUT seconds]): a Python test
# driver run by ctest. Its imports find the tools' packages (scripts/) and the
# tests' shared helpers (tests/support/) through PYTHONPATH, not sys.path.
function(tavrine_python_test name script)
  cmake_parse_arguments(T "" "TIMEOUT" "ARGS" ${ARGN})
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  add_test(NAME ${name} COMMAND ${Python3_EXECUTABLE} ${script} ${T_ARGS})
  set(_path "PYTHONPATH=${PROJECT_SOURCE_DIR}/scripts:${PROJECT_SOURCE_DIR}/tests/support")
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${_path}" TIMEOUT ${T_TIMEOUT})
endfunction()
