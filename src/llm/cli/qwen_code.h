#pragma once

// The Qwen Code CLI ("qwen --output-format json|stream-json") as a model:
// the conversation as one prompt on standard input (inline images as "@"
// references to staged files), its JSON document, event array, event lines
// or plain text as the reply. Raw JSON of a shape it does not know never
// reaches the conversation. The driver is read-only; calls run at once.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "llm/cli/cli_common.h"
#include "llm/llm_driver.h"

namespace corvexa::llm::cli {

struct QwenPreparedPrompt {
  std::string prompt;
  std::vector<std::filesystem::path> extra_dirs;
  std::optional<std::filesystem::path> image_dir;

  QwenPreparedPrompt() = default;
  QwenPreparedPrompt(QwenPreparedPrompt&& other) noexcept;
  QwenPreparedPrompt& operator=(QwenPreparedPrompt&&) = delete;
  ~QwenPreparedPrompt();
};

// Reply text, usage and the model a finished "json" run names.
struct QwenOutput {
  std::string text;
  TokenUsage usage;
  std::optional<std::string> model;
};

class QwenCodeDriver final : public LlmDriver {
 public:
  explicit QwenCodeDriver(CliSettings settings);

  CompletionResult complete(CompletionRequest request) override;
  CompletionResult stream(CompletionRequest request, StreamSender events) override;
  DriverFamily family() const override { return DriverFamily::OpenAI; }
  bool is_coding_radur() const override { return true; }

  static QwenPreparedPrompt build_prompt(const CompletionRequest& request);
  static std::vector<std::string> build_args(bool skip_permissions, std::string_view model, bool streaming);
  static QwenOutput extract_text_from_qwen_output(std::string_view stdout_text);
  static LlmError exit_error(int code, const std::string& detail);
  // The trimmed "--version" output of `program`, none when it does not run.
  static std::optional<std::string> try_cli(const std::string& program);
  static std::optional<std::filesystem::path> home_dir();

 private:
  CliCommand command_for(const CompletionRequest& request, const QwenPreparedPrompt& prepared, bool streaming) const;

  CliSettings settings_;
};

}  // namespace corvexa::llm::cli
