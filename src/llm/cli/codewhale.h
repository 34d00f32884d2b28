#pragma once

// The CodeWhale CLI ("codewhale exec --json PROMPT") as a model: the whole
// conversation as its last argument, the JSON summary it prints as the
// reply, or its plain output when it prints no summary. The driver is
// read-only; calls run at once.

#include <optional>
#include <string>
#include <string_view>

#include "llm/cli/cli_common.h"
#include "llm/llm_driver.h"

namespace corvexa::llm::cli {

class CodeWhaleDriver final : public LlmDriver {
 public:
  explicit CodeWhaleDriver(CliSettings settings);

  CompletionResult complete(CompletionRequest request) override;
  DriverFamily family() const override { return DriverFamily::OpenAI; }
  bool is_coding_radur() const override { return true; }

  static std::optional<std::string> model_flag(std::string_view model);
  static LlmError exit_error(int code, const std::string& detail);
  // The reply of a successful run's trimmed standard output.
  static CompletionResult read_summary(std::string_view stdout_text);

 private:
  CliSettings settings_;
};

}  // namespace corvexa::llm::cli
