#pragma once

// A model call of `messages` (and a system prompt) for driver tests.
// Header-only, for suites that link the llm layer.

#include <optional>
#include <string>
#include <vector>

#include "llm/completion.h"

namespace corvexa::testing {

inline llm::CompletionRequest completion_request(std::vector<types::Message> messages,
                                                 std::optional<std::string> system = {},
                                                 std::string model = "default") {
  llm::CompletionRequest request;
  request.model = std::move(model);
  request.system = std::move(system);
  request.messages = llm::SharedList<types::Message>(std::move(messages));
  return request;
}

}  // namespace corvexa::testing
