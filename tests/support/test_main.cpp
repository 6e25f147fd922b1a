// The main of every test program: GoogleTest's, with two notes of its own.
//
// When TAVRINE_TEST_STARTED_FILE names a file, the program writes "started"
// to it before anything else runs and "finished" when its tests have run. A
// test program that ends without the first never reached its main: under wine,
// on a loaded machine, that is wine failing to start it, and
// tests/support/wine_test_start.py starts it again. One that ends without the
// second was ended from outside while its tests ran (under wine a process whose
// server is ended exits with status 0), which must not pass for a success.
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

namespace {

void note(const char* text) {
  const char* file = std::getenv("TAVRINE_TEST_STARTED_FILE");
  if (file == nullptr || *file == '\0') return;
  if (std::FILE* out = std::fopen(file, "a")) {
    std::fputs(text, out);
    std::fclose(out);
  }
}

}  // namespace

int main(int argc, char** argv) {
  note("started\n");
  testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  note("finished\n");
  return status;
}
