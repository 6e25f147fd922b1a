# tavrine_test(name SOURCES ... LIBRARIES ...): one GoogleTest program run by ctest.
# Cross-built test programs run under the emulator (wine) that the toolchain names.
function(tavrine_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  tavrine_warnings(${name})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests
                                             ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(${name} PRIVATE ${T_LIBRARIES} GTest::gtest GTest::gtest_main)
  if(WIN32)
    # Tests open LevelDB under Chinese paths too: they need the UTF-8 code page
    # of the manifest.
    tavrine_windows_manifest(${name})
  endif()
  add_test(NAME ${name} COMMAND ${name})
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
