#include "llm/cli/cli_common.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/env.h"
#include "core/serde/json_value.h"
#include "core/text.h"

namespace corvexa::llm::cli {

std::string_view role_label(types::Role role) {
  switch (role) {
    case types::Role::System:
      return "System";
    case types::Role::User:
      return "User";
    case types::Role::Assistant:
      return "Assistant";
  }
  return "User";
}

std::string render_text_prompt(const CompletionRequest& request) {
  std::vector<std::string> sections;
  if (request.system) sections.push_back("[System]\n" + *request.system);
  for (const types::Message& message : *request.messages) {
    std::string text = message.content.text_content();
    if (text.empty()) continue;
    sections.push_back("[" + std::string(role_label(message.role)) + "]\n" + text);
  }
  return join(sections, "\n\n");
}

std::map<std::string, std::string> tool_environment(std::span<const std::string_view> kept,
                                                    std::span<const std::string_view> own_prefixes,
                                                    bool scrub_secrets) {
  std::map<std::string, std::string> env = core::environment_snapshot();
  for (const std::string_view name : kProviderKeyVariables) {
    if (std::ranges::find(kept, name) == kept.end()) env.erase(std::string(name));
  }
  std::erase_if(env, [&](const auto& entry) {
    const std::string& name = entry.first;
    if (name.starts_with(core::kEnvPrefixPrimary) || name.starts_with(core::kEnvPrefixLegacy)) return true;
    if (!scrub_secrets) return false;
    for (const std::string_view prefix : own_prefixes) {
      if (name.starts_with(prefix)) return false;
    }
    const std::string upper = core::to_upper(name);
    return std::ranges::any_of(kSecretNameSuffixes, [&](std::string_view s) { return upper.ends_with(s); });
  });
  return env;
}

void apply_caller_trace_envs(std::map<std::string, std::string>& env, const CompletionRequest& request) {
  const auto set = [&](std::string_view name, const std::optional<std::string>& value) {
    if (value && !value->empty()) env[std::string(name)] = *value;
  };
  set("CORVEXA_RADUR_ID", request.radur_id);
  set("CORVEXA_SESSION_ID", request.session_id);
  set("CORVEXA_STEP_ID", request.step_id);
}

std::optional<std::string> model_after_prefix(std::string_view model, std::string_view prefix,
                                              std::string_view bare) {
  if (model.starts_with(prefix)) model.remove_prefix(prefix.size());
  const std::string_view trimmed = core::trim_white_space(model);
  // "default" is the model auto-detection gives a command-line provider: it
  // names no model of the tool, whose own default is then used.
  if (trimmed.empty() || trimmed == bare || trimmed == kAutoDetectedModel) return std::nullopt;
  return std::string(trimmed);
}

std::string join(const std::vector<std::string>& texts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += separator;
    out += texts[i];
  }
  return out;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool contains_any(std::string_view text, std::span<const std::string_view> needles) {
  return std::ranges::any_of(needles, [&](std::string_view n) { return text.find(n) != std::string_view::npos; });
}

std::uint64_t call_timeout_secs(const CompletionRequest& request, std::uint64_t driver_timeout_secs) {
  return request.timeout_secs.value_or(driver_timeout_secs);
}

std::string failure_detail(const CliOutput& output) {
  std::string err(core::trim_white_space(lossy_text(output.stderr_bytes)));
  if (!err.empty()) return err;
  return std::string(core::trim_white_space(lossy_text(output.stdout_bytes)));
}

CompletionResponse text_reply(std::string text, TokenUsage usage) {
  CompletionResponse response;
  response.content.push_back(types::ContentBlock{types::ContentBlock::Text{std::move(text), std::nullopt}});
  response.usage = usage;
  response.stop_reason = StopReason::EndTurn;
  return response;
}

LlmError runner_error(const CliProcessError& error, std::string_view tool, std::string_view not_found,
                      std::uint64_t timeout_secs) {
  switch (error.kind) {
    case CliProcessError::Kind::Spawn:
      return LlmError::http(fmt::format(fmt::runtime(not_found), error.message));
    case CliProcessError::Kind::Io:
      return LlmError::http(fmt::format("{} subprocess failed after starting: {}", tool, error.message));
    case CliProcessError::Kind::TimedOut:
      return timeout_error_with_partial(timeout_secs, tool, {});
    case CliProcessError::Kind::Cancelled:
      break;
  }
  return LlmError::http(std::string(kRequestCancelled));
}

std::optional<Json> parse_object(std::string_view text) {
  auto json = core::serde::parse_json_value(text);
  if (!json || !json->is_object()) return std::nullopt;
  return std::move(*json);
}

std::uint64_t count_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return 0;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number_unsigned()) {
    if (it != object.end() && it->is_number_integer() && it->get<std::int64_t>() >= 0) {
      return static_cast<std::uint64_t>(it->get<std::int64_t>());
    }
    return 0;
  }
  return it->get<std::uint64_t>();
}

}  // namespace corvexa::llm::cli
