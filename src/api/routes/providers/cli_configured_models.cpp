#include "api/routes/providers/cli_configured_models.h"

#include "core/env.h"
#include "core/fs_capped.h"
#include "core/serde/json_text.h"
#include "core/text.h"
#include "core/toml/to_value.h"

namespace corvexa::api::routes::providers {

namespace {

namespace fs = std::filesystem;
namespace serde = core::serde;

std::optional<fs::path> user_home() {
  if (auto home = core::env_get("HOME"); home && !home->empty()) return fs::path(*home);
  return std::nullopt;
}

std::optional<std::string> trimmed_text(const serde::Value* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  std::string trimmed(core::trim_white_space(value->as_string()));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

const serde::Value* member(const serde::Value& value, std::string_view key) {
  return value.is_map() ? serde::find(value.as_map(), key) : nullptr;
}

std::optional<std::string> model_variable(std::string_view name) {
  const auto value = core::env_get(name);
  if (!value) return std::nullopt;
  std::string trimmed(core::trim_white_space(*value));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::optional<std::string> file_text(const fs::path& file) {
  auto text = core::read_file_capped(file, kMaxCliSettingsFileBytes);
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::optional<serde::Value> json_file(const fs::path& file) {
  const auto text = file_text(file);
  if (!text) return std::nullopt;
  auto value = serde::parse_json(*text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

std::optional<std::string> codex_model() {
  std::optional<fs::path> dir;
  if (auto codex_home = core::env_get("CODEX_HOME")) dir = fs::path(*codex_home);
  else if (auto home = user_home()) dir = *home / ".codex";
  if (!dir) return std::nullopt;
  const auto text = file_text(*dir / "config.toml");
  if (!text) return std::nullopt;
  const auto root = core::toml::parse_to_value(*text);
  if (!root) return std::nullopt;
  return trimmed_text(member(*root, "model"));
}

std::optional<std::string> claude_model(const std::optional<fs::path>& claude_dir) {
  if (auto from_env = model_variable("ANTHROPIC_MODEL")) return from_env;
  std::optional<fs::path> dir = claude_dir;
  if (!dir) {
    if (auto config_dir = core::env_get("CLAUDE_CONFIG_DIR")) dir = fs::path(*config_dir);
    else if (auto home = user_home()) dir = *home / ".claude";
  }
  if (!dir) return std::nullopt;
  const auto settings = json_file(*dir / "settings.json");
  if (!settings || !settings->is_map()) return std::nullopt;
  if (auto model = trimmed_text(member(*settings, "model"))) return model;
  const serde::Value* env = member(*settings, "env");
  return env != nullptr ? trimmed_text(member(*env, "ANTHROPIC_MODEL")) : std::nullopt;
}

std::optional<std::string> gemini_style_model(std::string_view folder) {
  const auto home = user_home();
  if (!home) return std::nullopt;
  const auto text = file_text(*home / folder / "settings.json");
  return text ? parse_gemini_style_settings_model(*text) : std::nullopt;
}

}  // namespace

std::optional<fs::path> claude_code_profile_config_dir(const types::DefaultModelConfig& default_model) {
  if (default_model.provider != "claude_code" && default_model.provider != "claude-code") return std::nullopt;
  if (default_model.cli_profile_dirs.empty()) return std::nullopt;
  const std::string& first = default_model.cli_profile_dirs.front();
  if (first.size() >= 2 && first.starts_with("~/")) {
    if (auto home = user_home()) return *home / first.substr(2);
  }
  return fs::path(first);
}

std::optional<std::string> parse_gemini_style_settings_model(std::string_view text) {
  const auto root = serde::parse_json(text);
  if (!root) return std::nullopt;
  const serde::Value* model = member(*root, "model");
  return model != nullptr ? trimmed_text(member(*model, "name")) : std::nullopt;
}

std::vector<CliConfiguredModel> read_cli_configured_models(const std::optional<fs::path>& claude_dir) {
  std::vector<CliConfiguredModel> found;
  const auto add = [&found](const char* provider, const char* display_name, std::optional<std::string> model) {
    if (model) found.push_back({provider, display_name, std::move(*model)});
  };
  add("codex-cli", "Codex CLI", codex_model());
  add("claude-code", "Claude Code", claude_model(claude_dir));
  add("gemini-cli", "Gemini CLI", model_variable("GEMINI_MODEL").or_else([] { return gemini_style_model(".gemini"); }));
  add("qwen-code", "Qwen Code", gemini_style_model(".qwen"));
  return found;
}

std::optional<Json> synthesized_cli_model_row(const CliConfiguredModel& model, bool exists_in_catalog,
                                              bool available, bool only_available) {
  if (exists_in_catalog || (only_available && !available)) return std::nullopt;
  Json row = Json::object();
  row["id"] = model.provider + "/" + model.model;
  row["display_name"] = model.model + " (" + model.display_name + ")";
  row["provider"] = model.provider;
  row["tier"] = "custom";
  row["modality"] = "text";
  row["context_window"] = 0;
  row["max_output_tokens"] = 0;
  row["input_cost_per_m"] = 0.0;
  row["output_cost_per_m"] = 0.0;
  row["pricing_known"] = true;
  row["limits_known"] = false;
  row["image_input_cost_per_m"] = nullptr;
  row["image_output_cost_per_m"] = nullptr;
  row["supports_tools"] = true;
  row["supports_vision"] = false;
  row["supports_streaming"] = true;
  row["supports_thinking"] = false;
  row["capabilities_catalog"] = Json{{"supports_tools", true},
                                     {"supports_vision", false},
                                     {"supports_streaming", true},
                                     {"supports_thinking", false}};
  row["limits_catalog"] = Json{{"context_window", 0}, {"max_output_tokens", 0}};
  row["aliases"] = Json::array();
  row["available"] = available;
  row["source"] = "cli_config";
  return row;
}

}  // namespace corvexa::api::routes::providers
