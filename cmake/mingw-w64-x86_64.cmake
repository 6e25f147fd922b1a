# Cross-build for 64-bit Windows with mingw-w64's posix thread model (LevelDB
# needs std::thread and std::mutex, which the win32 model lacks).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_tavrine_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_tavrine_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_tavrine_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_tavrine_triple}-windres)
set(CMAKE_AR ${_tavrine_triple}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${_tavrine_triple}-gcc-ranlib-posix CACHE FILEPATH "")

# The cross-built dependencies (LevelDB, Snappy, GoogleTest) live in one prefix,
# given by TAVRINE_WINDOWS_DEPS (scripts/cross/windows-deps.sh builds it).
set(TAVRINE_WINDOWS_DEPS "" CACHE PATH "Install prefix of the cross-built Windows dependencies")
set(CMAKE_FIND_ROOT_PATH /usr/${_tavrine_triple})
if(TAVRINE_WINDOWS_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${TAVRINE_WINDOWS_DEPS})
  list(APPEND CMAKE_PREFIX_PATH ${TAVRINE_WINDOWS_DEPS})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Cross-built programs (the tests) run under wine, in a prefix of this build
# tree's own, without wine's debug chatter.
set(TAVRINE_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix" CACHE PATH "Wine prefix for running the cross-built programs")
find_program(TAVRINE_WINE NAMES wine wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(TAVRINE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env WINEPREFIX=${TAVRINE_WINEPREFIX} WINEDEBUG=-all ${TAVRINE_WINE})
endif()
