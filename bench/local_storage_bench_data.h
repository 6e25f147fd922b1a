// Sample data of realistic size for the Local Storage benchmarks.
#pragma once

#include <string>

#include "json/json.h"

namespace tavrine::bench {

// A cached-evaluation record of about `bytes` bytes: many gates and configs
// beside the language layer, its switch still off. With `chinese` the configs'
// labels hold Chinese text, which the browser stores as UTF-16.
inline std::string largeRecord(std::size_t bytes, std::string_view stableId, bool chinese = false) {
  const std::string label = chinese ? "\xE4\xB8\xAD\xE6\x96\x87 <b>" : "caf\\u00e9 <b>";
  std::string gates;
  for (int i = 0; gates.size() < bytes / 2; ++i) {
    if (!gates.empty()) gates += ",";
    const std::string id = std::to_string(1000000 + i);
    gates += "\"" + id + R"(":{"name":")" + id + R"(","value":true,"rule_id":"default","id_type":"stableID",)" +
             R"("secondary_exposures":[{"gate":"segment:internal","gateValue":"false","ruleID":"default"}]})";
  }
  std::string configs;
  for (int i = 0; configs.size() < bytes / 2 - 200; ++i) {
    if (!configs.empty()) configs += ",";
    const std::string id = std::to_string(2000000 + i);
    configs += "\"" + id + R"(":{"name":")" + id + R"(","value":{"limit":12,"label":")" + label + R"("},"rule_id":"x"})";
  }
  const std::string document = R"({"feature_gates":{)" + gates + R"(},"dynamic_configs":{)" + configs +
                               R"(},"layer_configs":{"72216192":{"value":{"enable_i18n":false}}},"has_updates":true})";
  return R"({"source":"Network","receivedAt":1765843200456,"stableID":")" + std::string(stableId) +
         R"(","data":)" + json::quote(document) + "}";
}

}  // namespace tavrine::bench
