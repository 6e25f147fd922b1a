// The app-server's line protocol as plain data: outgoing requests and their
// parameters are built here, incoming responses decoded here, and nowhere else.
// Objects are written compact with their members in name order.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tavrine::codex_config::messages {

// One message line without its line feed: "id" (absent for a notification),
// "method", and "params" (raw JSON, absent when not given).
std::string request(std::optional<std::int64_t> id, std::string_view method, std::optional<std::string_view> params);

// The members of a response that the conversation uses.
struct Response {
  std::int64_t id = 0;
  std::optional<std::string> result;  // raw JSON text
  bool hasError = false;              // an "error" member with any value, null included
};

// The response carried by `line`, or nothing when the line is not a JSON object
// or its "id" is absent or not an integer.
std::optional<Response> parseResponse(std::string_view line);

// Parameters of the handshake and the configuration requests.
std::string initializeParams();
std::string readParams();

enum class Edit { Locale, Discovery };
std::string batchWriteParams(std::span<const Edit> edits, std::string_view expectedVersion);
std::string valueWriteParams(Edit edit, std::string_view filePath);

}  // namespace tavrine::codex_config::messages
