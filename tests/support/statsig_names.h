// The item names that the app's feature-flag SDK itself derives for a client
// key and a stable ID, computed at build time by tests/peers/statsig_keys.js.
#pragma once

#include <string>
#include <vector>

#include "json/json.h"
#include "support/files.h"

namespace tavrine::test {

struct StatsigNames {
  std::string stableIdItem;
  std::string stableIdValue;  // the stable ID as the SDK stores it (a JSON string)
  std::vector<std::string> cachedEvaluationItems;
};

inline StatsigNames loadStatsigNames(const std::string& file) {
  StatsigNames names;
  const std::string text = readFile(file);
  const auto fields = json::parseFields(text);
  if (!fields) return names;
  names.stableIdItem = json::decodeString(fields->at("stableIdItem")).value_or("");
  names.stableIdValue = json::decodeString(fields->at("stableIdValue")).value_or("");
  json::Reader reader(fields->at("cachedEvaluationItems"));
  for (auto event = reader.next(); event && *event != json::Event::End; event = reader.next()) {
    if (*event == json::Event::String)
      names.cachedEvaluationItems.push_back(json::decodeString(reader.token()).value_or(""));
  }
  return names;
}

}  // namespace tavrine::test
