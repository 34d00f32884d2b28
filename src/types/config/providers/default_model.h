#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/serde/describe.h"
#include "core/serde/value.h"

namespace corvexa::types {

// The `[default_model]` section: the model the daemon uses when nothing more
// specific is configured. Every key not named below is kept in `extra_keys`
// and written back among the section's own keys, so a misspelt key is never
// lost (and never refused). Plain data; copies are deep.
//
// The default-constructed record is the value of a missing section. A section
// that is present takes the same values for its missing keys, except
// `api_key_env`, which is then empty.
struct DefaultModelConfig {
  std::string provider = "ostrel";
  std::string model = "Qwen3.8-Flash";
  std::string api_key_env = "OSTREL_API_KEY";
  std::optional<std::string> base_url;
  // Inactivity timeout of command-line providers, in seconds.
  std::uint64_t message_timeout_secs = 300;
  // Every other key of the section, ordered by key; values as read (a TOML
  // date-time stays a date-time, a JSON null a null).
  std::map<std::string, serde::Value> extra_keys;
  std::vector<std::string> cli_profile_dirs;
  // Override of the model's effective context window, in tokens.
  std::optional<std::uint64_t> context_window;

  friend bool operator==(const DefaultModelConfig&, const DefaultModelConfig&) = default;
};

// The environment variable of the default provider's key in the default record.
inline constexpr std::string_view kDefaultModelKeyEnv = "OSTREL_API_KEY";

constexpr auto serde_describe(serde::Tag<DefaultModelConfig>) {
  using serde::field;
  using R = DefaultModelConfig;
  return serde::record<R>(
             "DefaultModelConfig",
             field("provider", &R::provider).describe(R"(Provider name (e.g., "anthropic", "openai").)"),
             field("model", &R::model).describe("Model identifier."),
             field("api_key_env", &R::api_key_env)
                 .default_with([] { return std::string(); })
                 .describe(R"(Environment variable name for the API key. Defaults to `"{PROVIDER}_API_KEY"` pattern when omitted.)"),
             field("base_url", &R::base_url).describe("Optional base URL override."),
             field("message_timeout_secs", &R::message_timeout_secs)
                 .describe("Message timeout in seconds for CLI-based providers (e.g. Claude Code). The timeout is "
                           "inactivity-based: the process is killed only after this many seconds of silence on "
                           "stdout, not wall-clock time."),
             serde::catch_all(&R::extra_keys),
             field("cli_profile_dirs", &R::cli_profile_dirs)
                 .omit_if_empty()
                 .describe("Claude Code CLI profile directories for token rotation. Each entry is a path to a "
                           "`.claude/` config dir (e.g. `~/.claude-profiles/account-2`). When multiple profiles are "
                           "configured, a TokenRotationDriver wraps them for automatic failover on rate limits."),
             field("context_window", &R::context_window)
                 .omit_if_none()
                 .describe("Optional override for the model's effective context window in tokens. Clamped by the "
                           "runtime to MAX_EFFECTIVE_CONTEXT_WINDOW."))
      .defaults_from_record()
      .describe("Default LLM model configuration.");
}

}  // namespace corvexa::types
