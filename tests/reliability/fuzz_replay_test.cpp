// The fuzz targets' properties (fuzz/properties) on every seed of fuzz/corpus
// and on the inputs the fuzzers once failed on, in the ordinary build.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "properties/asar_header_properties.h"
#include "properties/cached_evaluation_properties.h"
#include "properties/json_properties.h"
#include "properties/response_line_properties.h"
#include "properties/value_codec_properties.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace tavrine::fuzzing {
namespace {

using Property = std::function<Violation(std::string_view)>;

// The name is also the target's directory under the corpus root. The property returns nullopt when
// the input keeps its invariants.
struct Target {
  const char* name;
  Property property;
};

// A new entry needs a directory of the same name with at least one seed in it. If the directory is
// missing, the iterator throws and the targets after it are not run.
const Target kTargets[] = {
    {"json", checkJson},
    {"value_codec", checkValueCodec},
    {"cached_evaluation", checkCachedEvaluation},
    {"asar_header", checkAsarHeader},
    {"response_line", checkResponseLine},
};

TEST(FuzzCorpus, EverySeedKeepsItsTargetsInvariants) {
  for (const Target& target : kTargets) {
    const std::filesystem::path directory = std::filesystem::path(TAVRINE_FUZZ_CORPUS) / target.name;
    int seeds = 0;
    for (const auto& file : std::filesystem::directory_iterator(directory)) {
      const std::string bytes = test::readFile(test::utf8Path(file.path()));
      // A failed expectation does not stop the loop, so one run reports each failing seed by
      // target and file name.
      EXPECT_EQ(target.property(bytes), std::nullopt) << target.name << "/" << file.path().filename().string();
      ++seeds;
    }
    // Without this count an empty directory would pass with nothing checked.
    EXPECT_GT(seeds, 0) << target.name;
  }
}

}  // namespace
}  // namespace tavrine::fuzzing
