# Windows build settings (mingw-w64 cross-build, see cmake/mingw-w64-x86_64.cmake).
enable_language(RC)

# Every program is linked statically, so it needs no DLL beyond Windows' own
# (libstdc++, libgcc and winpthread included); test programs run under wine as they are.
string(APPEND CMAKE_EXE_LINKER_FLAGS " -static")

# The cross-built dependencies: LevelDB names Snappy by its bare library name.
if(NOT TAVRINE_WINDOWS_DEPS OR NOT EXISTS "${TAVRINE_WINDOWS_DEPS}/lib/libsnappy.a")
  message(FATAL_ERROR "TAVRINE_WINDOWS_DEPS must name the prefix that scripts/windows-deps.sh built "
                      "(got \"${TAVRINE_WINDOWS_DEPS}\"); use scripts/build-windows.sh")
endif()
add_library(snappy STATIC IMPORTED GLOBAL)
set_target_properties(snappy PROPERTIES IMPORTED_LOCATION "${TAVRINE_WINDOWS_DEPS}/lib/libsnappy.a"
                                        INTERFACE_INCLUDE_DIRECTORIES "${TAVRINE_WINDOWS_DEPS}/include")

# The application manifest: UTF-8 as the process code page (LevelDB opens files
# through the narrow Windows calls, and the paths may hold Chinese characters),
# long paths, and no elevation.
set(TAVRINE_WINDOWS_RESOURCE "${PROJECT_SOURCE_DIR}/windows/app.rc")
set_source_files_properties("${TAVRINE_WINDOWS_RESOURCE}" PROPERTIES
  OBJECT_DEPENDS "${PROJECT_SOURCE_DIR}/windows/app.manifest"
  COMPILE_OPTIONS "-I${PROJECT_SOURCE_DIR}/windows")

function(tavrine_windows_manifest target)
  target_sources(${target} PRIVATE "${TAVRINE_WINDOWS_RESOURCE}")
endfunction()

# A program whose entry is wmain (src/platform/entry_windows.cpp).
function(tavrine_windows_executable target)
  tavrine_windows_manifest(${target})
  target_link_options(${target} PRIVATE -municode -static)
endfunction()
