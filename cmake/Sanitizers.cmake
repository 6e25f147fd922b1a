# Sanitizer builds of the test suite. TAVRINE_SANITIZE: AddressSanitizer and
# UndefinedBehaviorSanitizer with libstdc++'s assertions. TAVRINE_SANITIZE_THREAD:
# ThreadSanitizer, for the programs whose deadline runs a timer thread beside the
# conversation it guards (scripts/test.sh builds them with clang 16).
# TAVRINE_LIBSTDCXX_ASSERTIONS: libstdc++'s assertions alone, for the Windows
# test build (scripts/build-windows.sh), which has no sanitizers under wine.
option(TAVRINE_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(TAVRINE_SANITIZE_THREAD "Build with ThreadSanitizer" OFF)
option(TAVRINE_LIBSTDCXX_ASSERTIONS "Build with libstdc++'s assertions" OFF)

if(TAVRINE_SANITIZE AND TAVRINE_SANITIZE_THREAD)
  message(FATAL_ERROR "TAVRINE_SANITIZE and TAVRINE_SANITIZE_THREAD exclude each other: use two build folders")
endif()

if(TAVRINE_SANITIZE OR TAVRINE_LIBSTDCXX_ASSERTIONS)
  # libstdc++'s own checks: an empty optional read or an index past a
  # container's end stops the test where the sanitizers see nothing.
  add_compile_definitions(_GLIBCXX_ASSERTIONS)
endif()

if(TAVRINE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()

if(TAVRINE_SANITIZE_THREAD)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # clang 16 with libstdc++ 12: <expected> is enabled only for a newer
    # __cpp_concepts than clang 16 announces, although it compiles it.
    add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:-Wno-macro-redefined;-D__cpp_concepts=202002L>")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
