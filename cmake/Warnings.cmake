# Warnings are errors in our own code; third-party code is built without them.
function(tavrine_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror)
endfunction()

# A library of ours: sources, warnings, src/ and the generated headers on the include path.
function(tavrine_library name)
  add_library(${name} STATIC ${ARGN})
  tavrine_warnings(${name})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
endfunction()
