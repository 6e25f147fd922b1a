// A conversation with the Codex app-server: the Codex executable is started
// as "app-server" with its proxy settings pointed at port 1 of the loopback
// address, the two sides speak one JSON message per line over the child's
// standard input and output, and after the opening handshake an action sends
// its requests through a request function. The whole conversation is bounded
// by a deadline; the child never outlives it.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

#include "common/error.h"

namespace tavrine::codex_config {

// Every failure inside a conversation (start, write, read, time-out, a
// response with an error, a result that does not decode) carries this text.
inline constexpr std::string_view kConversationError = "无法读取或写入官方 Codex 的本机配置。";

// Decodes a response's raw "result" into the caller's record.
using ResultTarget = std::function<Result<void>(std::string_view result)>;

// request(method, params or none, target or none): sends one request and waits
// for its response; "initialized" is sent as a notification and not answered.
// Valid only while the action runs.
using RequestFunction = std::function<Result<void>(std::string_view method, std::optional<std::string_view> params,
                                                   const ResultTarget& target)>;

using Action = std::function<Result<void>(const RequestFunction& request)>;

// The whole conversation's time limit, from just before the child starts.
// scripts/codex_check/codex_verdict.py reads it from this line: keep its form.
inline constexpr std::chrono::milliseconds kConversationDeadline{25000};

struct ConversationOptions {
  std::chrono::steady_clock::duration deadline = kConversationDeadline;
};

// Runs `action` inside a conversation with the app-server of `codexExecutable`,
// working in and configured for `codexHome`. Returns the action's result
// unchanged, or kConversationError when the conversation itself fails.
Result<void> withCodexConfig(std::string_view codexExecutable, std::string_view codexHome, const Action& action);
Result<void> withCodexConfig(std::string_view codexExecutable, std::string_view codexHome, const Action& action,
                             const ConversationOptions& options);

}  // namespace tavrine::codex_config
