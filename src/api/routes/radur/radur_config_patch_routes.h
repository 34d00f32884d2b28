#pragma once

// PATCH "/agents/{id}/config": changes a live agent's settings in place
// (name, description, system prompt, appearance, personality, model and
// provider, the provider's key variable and endpoint, its sampling and limit
// pins, fallback models and web-search mode). Every key is optional; an
// absent one keeps its setting, and for the pins null clears the pin. The
// changes go through the kernel's setters, so the agent's next turn uses
// them, and are saved to the stored row and "radur.toml". The answer warns
// where a pinned limit exceeds what the model is known to take.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/routes/handler_table.h"
#include "api/server/app_state.h"
#include "core/serde/describe.h"
#include "types/identity/radur.h"
#include "types/manifest/model/fallback_model.h"

namespace corvexa::api::routes::radur {

// Byte limits of the texts a patch may set.
inline constexpr std::size_t kMaxPatchNameBytes = 256;
inline constexpr std::size_t kMaxPatchDescriptionBytes = 4096;
inline constexpr std::size_t kMaxPatchPromptBytes = 65536;

// The body; unknown keys are refused. Which pins were sent as null is read
// from the body apart.
struct PatchRadurConfigRequest {
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::string> system_prompt;
  std::optional<std::string> emoji;
  std::optional<std::string> avatar_url;
  std::optional<std::string> color;
  std::optional<std::string> archetype;
  std::optional<std::string> vibe;
  std::optional<std::string> greeting_style;
  std::optional<std::string> model;
  std::optional<std::string> provider;
  std::optional<std::string> api_key_env;
  std::optional<std::string> base_url;
  std::optional<std::uint32_t> max_tokens;
  std::optional<float> temperature;
  std::optional<float> top_p;
  std::optional<float> frequency_penalty;
  std::optional<float> presence_penalty;
  std::optional<std::uint32_t> top_k;
  std::optional<float> min_p;
  std::optional<float> repeat_penalty;
  std::optional<std::uint64_t> context_window;
  std::optional<std::uint64_t> max_output_tokens;
  std::optional<std::vector<types::FallbackModel>> fallback_models;
  std::optional<types::WebSearchAugmentationMode> web_search_augmentation;
};

constexpr auto serde_describe(core::serde::Tag<PatchRadurConfigRequest>) {
  using core::serde::field;
  using R = PatchRadurConfigRequest;
  return core::serde::record<R>(
             "PatchRadurConfigRequest", field("name", &R::name), field("description", &R::description),
             field("system_prompt", &R::system_prompt), field("emoji", &R::emoji), field("avatar_url", &R::avatar_url),
             field("color", &R::color), field("archetype", &R::archetype), field("vibe", &R::vibe),
             field("greeting_style", &R::greeting_style), field("model", &R::model), field("provider", &R::provider),
             field("api_key_env", &R::api_key_env), field("base_url", &R::base_url),
             field("max_tokens", &R::max_tokens), field("temperature", &R::temperature), field("top_p", &R::top_p),
             field("frequency_penalty", &R::frequency_penalty), field("presence_penalty", &R::presence_penalty),
             field("top_k", &R::top_k), field("min_p", &R::min_p), field("repeat_penalty", &R::repeat_penalty),
             field("context_window", &R::context_window), field("max_output_tokens", &R::max_output_tokens),
             field("fallback_models", &R::fallback_models),
             field("web_search_augmentation", &R::web_search_augmentation))
      .deny_unknown_keys();
}

void register_radur_config_patch_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::radur
