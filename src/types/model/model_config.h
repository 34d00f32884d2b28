#pragma once

// The `model` section of an agent manifest: which provider and model the
// agent talks to, its system prompt, where its key and endpoint come from, the
// sampling parameters and limits it pins for itself, whether per-message
// profile routing may move it, and every further provider parameter.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/serde/describe.h"
#include "types/model/router_override.h"
#include "types/model/sampling_params.h"

namespace corvexa::types {

// Whether per-message profile routing may replace the agent's own model
// (only with the profile router enabled, and within `router_override`).
enum class ModelMode : std::uint8_t { Fixed, Flexible };

constexpr auto serde_describe(serde::Tag<ModelMode>) {
  return serde::enumeration<ModelMode>("ModelMode", {{ModelMode::Fixed, "fixed"}, {ModelMode::Flexible, "flexible"}});
}

// "Fixed" or "Flexible": the name in diagnostic text.
std::string_view display_name(ModelMode mode);

inline constexpr std::string_view kDefaultModelProvider = "default";
inline constexpr std::string_view kDefaultModelName = "default";
inline constexpr std::string_view kDefaultSystemPrompt = "You are a helpful AI agent.";

// A plain value that owns all its text and its map; copying it copies
// everything. The default value is the default section: mode fixed, provider
// and model "default", kDefaultSystemPrompt, nothing else. No range is checked:
// the documented ranges of the sampling values belong to the configuration API.
struct ModelConfig {
  ModelMode mode = ModelMode::Fixed;
  std::optional<RadurRouterOverride> router_override;
  std::string provider{kDefaultModelProvider};
  std::string model{kDefaultModelName};
  SamplingParams sampling;  // its keys stand among the section's own
  std::string system_prompt{kDefaultSystemPrompt};
  // Name of the variable holding the provider's key. Use it only through
  // permitted_api_key_env().
  std::optional<std::string> api_key_env;
  std::optional<std::string> base_url;     // replaces the provider's endpoint
  std::optional<std::uint64_t> context_window;     // a limit, not a preference
  std::optional<std::uint64_t> max_output_tokens;  // a limit, not a preference
  // Every further key of the section, in ascending byte order of the key. Its
  // keys are never the names of the fields above nor "name" (they would be
  // written twice): code that adds entries keeps to that.
  std::map<std::string, Json> extra_params;

  // The variable to read the provider's key from: `api_key_env` when present
  // and not one of the program's own variables (is_reserved_env_name), else
  // nothing. The view points into this record. Read the variable by exactly
  // this name (core::env_get).
  std::optional<std::string_view> permitted_api_key_env() const;

  friend bool operator==(const ModelConfig&, const ModelConfig&) = default;
};

// Read from a map only (there is no positional form; an array fails with
// "invalid type: sequence, expected struct ModelConfig") and always written as
// a map. A missing key takes the default; "name" is read as `model`; a key
// that is no field lands in `extra_params`, whose entries are written after
// the fields. `min_p`, `repeat_penalty` and `top_k` are read leniently.
// `api_key_env` and `base_url` are written as null when absent (TOML leaves
// them out); the other optional fields are left out when absent.
constexpr auto serde_describe(serde::Tag<ModelConfig>) {
  using M = ModelConfig;
  using serde::field;
  return serde::record<M>("ModelConfig", field("mode", &M::mode),
                          field("router_override", &M::router_override).omit_if_none(),
                          field("provider", &M::provider), field("model", &M::model).alias("name"),
                          serde::embed(&M::sampling),
                          field("system_prompt", &M::system_prompt), field("api_key_env", &M::api_key_env),
                          field("base_url", &M::base_url),
                          field("context_window", &M::context_window).omit_if_none(),
                          field("max_output_tokens", &M::max_output_tokens).omit_if_none(),
                          serde::catch_all(&M::extra_params))
      .defaults_from_record()
      .named_only_form();
}

}  // namespace corvexa::types
