// The configuration requests that both actions send, on top of a conversation's
// request function.
#pragma once

#include <string_view>

#include "codex_config/config_read_result.h"
#include "codex_config/conversation.h"
#include "codex_config/messages.h"

namespace tavrine::codex_config {

// "config/read" with the layers, decoded strictly.
Result<CodexDiscoveryConfig> readConfig(const RequestFunction& request);

// "config/batchWrite" into `layer` at its version: the locale edit, and the
// discovery edit unless the layer already has the feature switched on.
Result<void> writeBatch(const RequestFunction& request, const ConfigLayer& layer);

// "config/value/write" of one edit into the file at `configPath`.
Result<void> writeByPath(const RequestFunction& request, messages::Edit edit, std::string_view configPath);

}  // namespace tavrine::codex_config
