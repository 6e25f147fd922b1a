#include "codex_config/conversation.h"

#include <cstdint>
#include <string>
#include <vector>

#include "codex_config/line_reader.h"
#include "codex_config/messages.h"
#include "common/deadline.h"
#include "platform/process.h"

namespace tavrine::codex_config {
namespace {

constexpr std::string_view kLoopbackProxy = "http://127.0.0.1:1";

std::vector<std::string> childEnvironment(std::string_view codexHome) {
  const std::string proxy(kLoopbackProxy);
  return {"CODEX_HOME=" + std::string(codexHome),
          "HTTP_PROXY=" + proxy,
          "HTTPS_PROXY=" + proxy,
          "ALL_PROXY=" + proxy,
          "NO_PROXY=",
          "http_proxy=" + proxy,
          "https_proxy=" + proxy,
          "all_proxy=" + proxy,
          "no_proxy="};
}

std::unexpected<Error> conversationError() { return fail(std::string(kConversationError)); }

// The running conversation: the child, the reader on its output, the request
// counter and the deadline. Ending it closes the input, cancels the deadline,
// kills whatever still runs and waits.
class Conversation {
 public:
  Conversation(platform::Child child, std::chrono::steady_clock::time_point deadline)
      : child_(std::move(child)),
        reader_([this](std::span<char> buffer) { return child_.read(buffer); }),
        deadline_(deadline, [this] { child_.kill(); }) {}

  Conversation(const Conversation&) = delete;
  Conversation& operator=(const Conversation&) = delete;

  ~Conversation() {
    child_.closeInput();
    deadline_.cancel();
    child_.kill();
    child_.wait();
  }

  Result<void> request(std::string_view method, std::optional<std::string_view> params, const ResultTarget& target) {
    const bool notification = method == "initialized";
    std::optional<std::int64_t> id;
    if (!notification) id = ++counter_;
    if (!child_.write(messages::request(id, method, params) + "\n")) return conversationError();
    if (notification) return {};
    for (;;) {
      auto line = reader_.next();
      if (!line || !*line) return conversationError();
      auto response = messages::parseResponse(**line);
      if (!response || response->id != *id) continue;  // notifications, noise, other messages
      if (!response->result || response->hasError) return conversationError();
      if (target && !target(*response->result)) return conversationError();
      return {};
    }
  }

 private:
  platform::Child child_;
  LineReader reader_;
  std::int64_t counter_ = 0;
  Deadline deadline_;
};

}  // namespace

Result<void> withCodexConfig(std::string_view codexExecutable, std::string_view codexHome, const Action& action) {
  return withCodexConfig(codexExecutable, codexHome, action, ConversationOptions{});
}

Result<void> withCodexConfig(std::string_view codexExecutable, std::string_view codexHome, const Action& action,
                             const ConversationOptions& options) {
  const auto deadline = std::chrono::steady_clock::now() + options.deadline;
  auto child = platform::Child::start({.program = std::string(codexExecutable),
                                       .arguments = {"app-server"},
                                       .workingDirectory = std::string(codexHome),
                                       .environment = childEnvironment(codexHome)});
  if (!child) return conversationError();
  Conversation conversation(std::move(*child), deadline);
  const RequestFunction request = [&conversation](std::string_view method, std::optional<std::string_view> params,
                                                  const ResultTarget& target) {
    return conversation.request(method, params, target);
  };
  if (!request("initialize", messages::initializeParams(), {}) || !request("initialized", std::nullopt, {}))
    return conversationError();
  return action(request);
}

}  // namespace tavrine::codex_config
