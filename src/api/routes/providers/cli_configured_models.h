#pragma once

// Models a user picked inside the settings of a local coding-agent tool
// (Codex CLI, Claude Code, Gemini CLI, Qwen Code), so that the model list and
// detail show them even when the catalogue does not know them. Reads at most
// four small files and a few environment variables on every call; nothing is
// cached or written, and an unreadable or malformed source yields nothing for
// its tool alone.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "types/config/providers/default_model.h"

namespace corvexa::api::routes::providers {

// The largest tool settings file read; a larger one counts as unreadable.
inline constexpr std::size_t kMaxCliSettingsFileBytes = 1024 * 1024;

struct CliConfiguredModel {
  std::string provider;      // "codex-cli", "claude-code", "gemini-cli", "qwen-code"
  std::string display_name;  // the tool's name
  std::string model;         // trimmed, never empty
};

// The Claude Code profile folder the default model names: the first of its
// `cli_profile_dirs` when its provider is "claude-code" (or "claude_code"),
// a leading "~/" resolved under the user's home; none otherwise.
std::optional<std::filesystem::path> claude_code_profile_config_dir(const types::DefaultModelConfig& default_model);

// The models the four tools name, at most one each, in the order above.
std::vector<CliConfiguredModel> read_cli_configured_models(const std::optional<std::filesystem::path>& claude_dir);

// The trimmed, non-empty string at "model"."name" of a settings file's JSON.
std::optional<std::string> parse_gemini_style_settings_model(std::string_view text);

// The model row of a tool-configured model ("source": "cli_config", fixed
// placeholder limits and prices); none when the catalogue has the model, or
// when only available models are listed and this one is not.
std::optional<Json> synthesized_cli_model_row(const CliConfiguredModel& model, bool exists_in_catalog,
                                              bool available, bool only_available);

}  // namespace corvexa::api::routes::providers
