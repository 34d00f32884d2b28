#include "llm/cli/cli_drivers.h"

#include <array>
#include <filesystem>
#include <memory>

#include "core/env.h"
#include "core/text.h"
#include "llm/cli/claude_code.h"
#include "llm/cli/codewhale.h"
#include "llm/cli/codex_cli.h"
#include "llm/cli/gemini_cli.h"
#include "llm/cli/qwen_code.h"
#include "llm/openai/provider_table.h"

namespace corvexa::llm::cli {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kAnthropicHosts[] = {"api.anthropic.com"};
constexpr std::string_view kGeminiHosts[] = {"generativelanguage.googleapis.com", "aiplatform.googleapis.com"};
constexpr std::string_view kOpenAiHosts[] = {"api.openai.com"};
constexpr std::string_view kClaudePrograms[] = {"claude", "/opt/homebrew/bin/claude", "/usr/local/bin/claude",
                                                "/usr/bin/claude"};
constexpr std::chrono::seconds kWhichTimeout{10};
constexpr std::string_view kQwenSystemDirs[] = {"/usr/local/bin", "/usr/bin", "/opt/homebrew/bin"};

bool version_runs(std::string_view program) { return QwenCodeDriver::try_cli(std::string(program)).has_value(); }

bool any_exists(const fs::path& dir, std::initializer_list<std::string_view> names) {
  std::error_code ec;
  for (const std::string_view name : names) {
    if (fs::exists(dir / name, ec)) return true;
  }
  return false;
}

std::optional<fs::path> home() { return QwenCodeDriver::home_dir(); }

// The first line "which" prints for `program`, when it finds one.
std::optional<std::string> which(std::string_view program) {
  CliCommand command;
  command.program = "which";
  command.args = {std::string(program)};
  command.env = core::child_environment();
  auto run = run_cli_to_end(std::move(command), std::nullopt, kWhichTimeout, {});
  if (!run || !run->exit.success()) return std::nullopt;
  const std::string text = lossy_text(run->stdout_bytes);
  const std::string_view first = core::trim_white_space(std::string_view(text).substr(0, text.find('\n')));
  if (first.empty()) return std::nullopt;
  return std::string(first);
}

bool qwen_available() {
  if (version_runs("qwen")) return true;
  if (auto found = which("qwen"); found && version_runs(*found)) return true;
  const auto dir = home();
  if (dir) {
    for (const fs::path& candidate : {*dir / ".local" / "bin" / "qwen", *dir / ".cargo" / "bin" / "qwen"}) {
      if (version_runs(candidate.native())) return true;
    }
  }
  for (const std::string_view system_dir : kQwenSystemDirs) {
    if (version_runs(std::string(system_dir) + "/qwen")) return true;
  }
  return dir && any_exists(*dir / ".qwen", {"oauth_creds.json", "credentials.json", ".credentials.json", "auth.json"});
}

}  // namespace

DriverResult make_command_line_driver(const CliDriverInputs& inputs) {
  CliSettings settings{inputs.executable, inputs.message_timeout_secs, inputs.skip_permissions,
                       inputs.emit_caller_trace_headers};
  switch (inputs.tool) {
    case CliTool::ClaudeCode:
      return std::make_shared<ClaudeCodeDriver>(std::move(settings), std::nullopt, inputs.mcp_bridge);
    case CliTool::QwenCode:
      return std::make_shared<QwenCodeDriver>(std::move(settings));
    case CliTool::GeminiCli:
      return std::make_shared<GeminiCliDriver>(std::move(settings));
    case CliTool::CodexCli:
      return std::make_shared<CodexCliDriver>(std::move(settings));
    case CliTool::CodeWhale:
      return std::make_shared<CodeWhaleDriver>(std::move(settings));
  }
  return std::unexpected(LlmError::api(0, "Unknown command-line driver"));
}

bool cli_provider_available(std::string_view provider) {
  const auto dir = home();
  if (provider == "claude-code") {
    if (openai::is_proxied_via_env("ANTHROPIC_BASE_URL", "ANTHROPIC_API_URL", kAnthropicHosts)) return false;
    for (const std::string_view program : kClaudePrograms) {
      if (version_runs(program)) return true;
    }
    return dir && claude_credentials_in_dir(*dir / ".claude");
  }
  if (provider == "gemini-cli") {
    if (openai::is_proxied_via_env("GEMINI_API_BASE", "GOOGLE_AI_BASE_URL", kGeminiHosts)) return false;
    if (version_runs("gemini")) return true;
    return dir && any_exists(*dir / ".gemini", {"oauth_creds.json", "credentials.json", ".credentials.json"});
  }
  if (provider == "codex-cli") {
    if (openai::is_proxied_via_env("OPENAI_BASE_URL", "OPENAI_API_BASE", kOpenAiHosts)) return false;
    if (version_runs("codex")) return true;
    if (auto codex_home = core::env_get("CODEX_HOME")) return any_exists(fs::path(*codex_home), {"auth.json"});
    return dir && any_exists(*dir / ".codex", {"auth.json"});
  }
  if (provider == "codewhale") {
    if (version_runs("codewhale")) return true;
    return dir && any_exists(*dir / ".codewhale", {"config.toml", "auth.json"});
  }
  if (provider == "qwen-code") return qwen_available();
  return false;
}

}  // namespace corvexa::llm::cli
