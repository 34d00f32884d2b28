#pragma once

// The Codex CLI ("codex exec --json") as a model: the conversation as one
// prompt on standard input, the last completed agent message of its JSON
// event lines as the reply. The driver is read-only; calls run at once.

#include <optional>
#include <string>
#include <string_view>

#include "llm/cli/cli_common.h"
#include "llm/llm_driver.h"

namespace corvexa::llm::cli {

class CodexCliDriver final : public LlmDriver {
 public:
  explicit CodexCliDriver(CliSettings settings);

  CompletionResult complete(CompletionRequest request) override;
  DriverFamily family() const override { return DriverFamily::OpenAI; }
  bool is_coding_radur() const override { return true; }

  static std::optional<std::string> model_flag(std::string_view model);
  std::vector<std::string> command_args(const std::optional<std::string>& model) const;
  // The reply of a successful run's standard output.
  static CompletionResult parse_events(std::string_view stdout_text);
  // The model the tool names on its standard error ("model: NAME").
  static std::optional<std::string> resolved_model(std::string_view stderr_text);

 private:
  CliSettings settings_;
};

}  // namespace corvexa::llm::cli
