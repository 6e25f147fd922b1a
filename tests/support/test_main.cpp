// The main of every test program: GoogleTest's, after one line of its own.
//
// When TAVRINE_TEST_STARTED_FILE names a file, the program writes it before
// anything else runs. A test program that ends without it never reached its
// main: under wine, on a loaded machine, that is wine failing to start the
// program (tests/support/wine_test_start.py starts it again then), not a
// failure of anything that it tests.
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  if (const char* started = std::getenv("TAVRINE_TEST_STARTED_FILE"); started && *started) {
    if (std::FILE* file = std::fopen(started, "w")) {
      std::fputs("started\n", file);
      std::fclose(file);
    }
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
