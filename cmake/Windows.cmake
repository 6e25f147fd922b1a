# Windows build settings (mingw-w64 cross-build, see cmake/mingw-w64-x86_64.cmake).
enable_language(RC)

# Every program is linked statically, so it needs no DLL beyond Windows' own
# (libstdc++, libgcc and winpthread included); test programs run under wine as they are.
# The PE header carries no link time, so that a build of one commit gives one program.
string(APPEND CMAKE_EXE_LINKER_FLAGS " -static -Wl,--no-insert-timestamp")

# The cross-built dependencies: LevelDB names Snappy by its bare library name.
if(NOT TAVRINE_WINDOWS_DEPS OR NOT EXISTS "${TAVRINE_WINDOWS_DEPS}/lib/libsnappy.a")
  message(FATAL_ERROR "TAVRINE_WINDOWS_DEPS must name the prefix that scripts/cross/windows-deps.sh built "
                      "(got \"${TAVRINE_WINDOWS_DEPS}\"); use scripts/build-windows.sh")
endif()
add_library(snappy STATIC IMPORTED GLOBAL)
set_target_properties(snappy PROPERTIES IMPORTED_LOCATION "${TAVRINE_WINDOWS_DEPS}/lib/libsnappy.a"
                                        INTERFACE_INCLUDE_DIRECTORIES "${TAVRINE_WINDOWS_DEPS}/include")

# No build folder goes into a program: file names that the compiler writes
# (__FILE__, debug information) are relative to the source tree, the build tree
# and the dependencies' folder, under the same names that scripts/cross/windows-deps.sh
# gives the dependencies' own objects. The most specific folder comes last,
# because the last matching map wins and the folders may nest.
get_filename_component(_tavrine_deps_folder "${TAVRINE_WINDOWS_DEPS}" DIRECTORY)
add_compile_options(
  "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=src>"
  "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${CMAKE_BINARY_DIR}=build>"
  "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${_tavrine_deps_folder}=deps>")

# The application manifest: UTF-8 as the process code page (LevelDB opens files
# through the narrow Windows calls, and the paths may hold Chinese characters),
# long paths, and no elevation. Its assembly version is the project's.
set(_tavrine_windows_generated "${CMAKE_BINARY_DIR}/generated/windows")
set(TAVRINE_WINDOWS_MANIFEST "${_tavrine_windows_generated}/app.manifest")
configure_file("${PROJECT_SOURCE_DIR}/windows/app.manifest.in" "${TAVRINE_WINDOWS_MANIFEST}" @ONLY)
set(TAVRINE_WINDOWS_RESOURCE "${_tavrine_windows_generated}/app.rc")
configure_file("${PROJECT_SOURCE_DIR}/windows/app.rc.in" "${TAVRINE_WINDOWS_RESOURCE}" @ONLY)
set_source_files_properties("${TAVRINE_WINDOWS_RESOURCE}" PROPERTIES OBJECT_DEPENDS "${TAVRINE_WINDOWS_MANIFEST}")

function(tavrine_windows_manifest target)
  target_sources(${target} PRIVATE "${TAVRINE_WINDOWS_RESOURCE}")
endfunction()

# The version resource of a program that users get: product and file version
# from the project's version, its names and a description in Chinese and English.
function(tavrine_windows_version_info target)
  set(TAVRINE_VERSION_TARGET "${target}")
  set(TAVRINE_VERSION_FILE_NAME "${target}.exe")
  set(resource "${_tavrine_windows_generated}/${target}-version.rc")
  configure_file("${PROJECT_SOURCE_DIR}/windows/version.rc.in" "${resource}" @ONLY)
  target_sources(${target} PRIVATE "${resource}")
endfunction()

# A program that users get: the manifest and the version resource. Its entry
# is an ordinary main that reads the UTF-16 command line itself
# (platform::commandLineArguments). The linker's map of it (<target>.map beside
# the exe) tells scripts/release/notices.py which libraries went into it.
function(tavrine_windows_executable target)
  tavrine_windows_manifest(${target})
  tavrine_windows_version_info(${target})
  get_target_property(folder ${target} RUNTIME_OUTPUT_DIRECTORY)
  if(NOT folder)
    set(folder "${CMAKE_CURRENT_BINARY_DIR}")
  endif()
  target_link_options(${target} PRIVATE "LINKER:-Map=${folder}/${target}.map")
  set_property(TARGET ${target} APPEND PROPERTY ADDITIONAL_CLEAN_FILES "${folder}/${target}.map")
  # The map names files of the build tree (the dependencies' prefix among them,
  # when it lies inside) relative to the folder that the link runs in: this one.
  file(WRITE "${folder}/${target}.map-dir" "${CMAKE_CURRENT_BINARY_DIR}\n")
endfunction()
