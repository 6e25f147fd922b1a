// One package check in a process of its own, so that the process's peak
// resident size measures the check: package_check_peak ARCHIVE
#include <cstdio>

#include "package_check/catalog_check.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: package_check_peak ARCHIVE\n", stderr);
    return 2;
  }
  const auto result = tavrine::package_check::checkCatalog(argv[1]);
  std::puts(result ? "ok" : result.error().text.c_str());
  return result ? 0 : 1;
}
