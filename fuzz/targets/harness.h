// The body shared by the fuzz targets: run one property on the input and
// abort, with the broken invariant on standard error, when it is violated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "properties/violation.h"

namespace tavrine::fuzzing {

template <class Property>
int runProperty(const std::uint8_t* data, std::size_t size, Property property) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (const Violation violation = property(input)) {
    std::fprintf(stderr, "invariant broken: %s\n", violation->c_str());
    std::abort();
  }
  return 0;
}

}  // namespace tavrine::fuzzing
