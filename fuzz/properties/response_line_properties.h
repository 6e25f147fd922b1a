// Invariants of the app-server line protocol on any bytes: the line reader
// cuts a stream into the same lines whatever sizes its reads come in; a line
// decodes as a response exactly when it is a JSON object with an integer
// "id", and the decoded members are the line's own; a request built with any
// valid JSON as parameters is a valid message carrying them compacted.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codex_config/line_reader.h"
#include "codex_config/messages.h"
#include "json/json.h"
#include "properties/violation.h"

namespace tavrine::fuzzing {
namespace response_detail {

// The lines of `stream` as the protocol defines them.
inline std::vector<std::string> expectedLines(std::string_view stream) {
  std::vector<std::string> lines;
  while (!stream.empty()) {
    const std::size_t lf = stream.find('\n');
    std::string_view line = stream.substr(0, lf);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    if (lf == std::string_view::npos) break;
    stream.remove_prefix(lf + 1);
  }
  return lines;
}

// The lines a LineReader hands out when the stream arrives in pieces of
// pseudo-random sizes (1 to 64 bytes, from a generator seeded with `seed`).
inline Result<std::vector<std::string>> readLines(std::string_view stream, std::uint32_t seed) {
  std::size_t at = 0;
  codex_config::LineReader reader([&](std::span<char> buffer) -> Result<std::size_t> {
    seed = seed * 1664525u + 1013904223u;
    const std::size_t n = std::min({buffer.size(), stream.size() - at, std::size_t{1} + (seed >> 26)});
    std::memcpy(buffer.data(), stream.data() + at, n);
    at += n;
    return n;
  });
  std::vector<std::string> lines;
  for (;;) {
    auto line = reader.next();
    if (!line) return std::unexpected(line.error());
    if (!*line) break;
    lines.emplace_back(**line);
  }
  if (auto after = reader.next(); !after || *after) return fail("the reader went on after the end");
  return lines;
}

inline Violation checkResponse(std::string_view line) {
  const auto response = codex_config::messages::parseResponse(line);
  const auto fields = json::parseFields(line);
  std::optional<std::int64_t> id;
  if (fields)
    if (const auto it = fields->find("id"); it != fields->end())
      if (auto number = json::parseInt64(it->second)) id = *number;
  if (response.has_value() != id.has_value())
    return std::string(response ? "a line without an integer id decoded as a response" : "a response was not decoded");
  if (!response) return std::nullopt;
  if (response->id != *id) return std::string("the response id differs from the line's");
  const auto result = fields->find("result");
  if (response->result.has_value() != (result != fields->end()) || (result != fields->end() && *response->result != result->second))
    return std::string("the response result differs from the line's");
  if (response->hasError != fields->contains("error")) return std::string("the response error flag differs from the line's");
  return std::nullopt;
}

inline Violation checkRequest(std::string_view params) {
  if (!json::validate(params)) return std::nullopt;
  const std::string message = codex_config::messages::request(7, "config/read", params);
  auto fields = json::parseFields(message);
  if (!fields) return "a request is not a JSON object: " + shown(message);
  if (message.find('\n') != std::string::npos) return std::string("a request spans more than one line");
  if (fields->at("id") != "7" || fields->at("method") != "\"config/read\"" || fields->at("params") != json::compact(params))
    return "a request does not carry its members: " + shown(message);
  return std::nullopt;
}

}  // namespace response_detail

inline Violation checkResponseLine(std::string_view bytes) {
  using namespace response_detail;
  const std::vector<std::string> expected = expectedLines(bytes);
  for (const std::uint32_t seed : {1u, static_cast<std::uint32_t>(bytes.size()) * 2654435761u}) {
    auto lines = readLines(bytes, seed);
    if (!lines) return "the line reader failed: " + lines.error().text;
    if (*lines != expected) return "the line reader cut the stream differently, seed " + std::to_string(seed);
  }
  for (const std::string& line : expected)
    if (auto v = checkResponse(line)) return v;
  if (auto v = checkResponse(bytes)) return v;
  return checkRequest(bytes);
}

}  // namespace tavrine::fuzzing
