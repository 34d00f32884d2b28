#pragma once

// Google's Gemini CLI ("gemini --output-format json") as a model: the
// conversation as one prompt on standard input, the document's "response"
// as the reply, its per-model token statistics as the usage. Quota texts of
// a failed run are rate limits. The driver is read-only; calls run at once.

#include <optional>
#include <string>
#include <string_view>

#include "llm/cli/cli_common.h"
#include "llm/llm_driver.h"

namespace corvexa::llm::cli {

class GeminiCliDriver final : public LlmDriver {
 public:
  explicit GeminiCliDriver(CliSettings settings);

  CompletionResult complete(CompletionRequest request) override;
  DriverFamily family() const override { return DriverFamily::Gemini; }
  bool is_coding_radur() const override { return true; }

  static std::optional<std::string> model_flag(std::string_view model);
  // The error of a run that exited with `code` and `detail`.
  static LlmError exit_error(int code, const std::string& detail);
  static CompletionResult parse_document(std::string_view stdout_text);

 private:
  CliSettings settings_;
};

}  // namespace corvexa::llm::cli
