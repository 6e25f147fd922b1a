# LevelDB and Snappy: Debian's packages on Linux; on Windows the cross-built
# ones under TAVRINE_WINDOWS_DEPS (cmake/Windows.cmake defines their `snappy`).
# LevelDB's exported target links Threads::Threads, which must exist first.
find_package(Threads REQUIRED)
find_package(leveldb CONFIG REQUIRED)
add_library(tavrine_leveldb INTERFACE)
target_link_libraries(tavrine_leveldb INTERFACE leveldb::leveldb)

if(TAVRINE_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(TAVRINE_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()
