#include "properties/json_properties.h"
#include "targets/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return tavrine::fuzzing::runProperty(data, size, tavrine::fuzzing::checkJson);
}
