#pragma once

// An operator's per-model corrections (sampling values, request-shape flags,
// capability flags and limits), kept apart from the catalogue entries in
// `data/model_overrides.json` under keys "provider:model". A plain value.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/serde/describe.h"
#include "types/model/sampling_lenient.h"

namespace corvexa::types {

enum class ModelType : std::uint8_t { Chat, Speech, Embedding };

constexpr auto serde_describe(serde::Tag<ModelType>) {
  return serde::enumeration<ModelType>(
      "ModelType", {{ModelType::Chat, "chat"}, {ModelType::Speech, "speech"}, {ModelType::Embedding, "embedding"}});
}

// Every field is optional: null or absent is unset, and unset fields are
// left out when written. `top_k`, `min_p` and `repeat_penalty` are read
// leniently (an unusable value is unset, with a warning); the rest fail the
// record on a wrong value.
struct ModelOverrides {
  std::optional<ModelType> model_type;
  std::optional<float> temperature;
  std::optional<float> top_p;
  std::optional<std::uint32_t> max_tokens;
  std::optional<float> frequency_penalty;
  std::optional<float> presence_penalty;
  std::optional<std::uint32_t> top_k;
  std::optional<float> min_p;
  std::optional<float> repeat_penalty;
  std::optional<std::string> reasoning_effort;
  std::optional<bool> use_max_completion_tokens;
  std::optional<bool> no_system_role;
  std::optional<bool> force_max_tokens;
  std::optional<bool> supports_tools;
  std::optional<bool> supports_vision;
  std::optional<bool> supports_streaming;
  std::optional<bool> supports_thinking;
  std::optional<std::uint64_t> context_window;
  std::optional<std::uint64_t> max_output_tokens;

  // True when every field is unset (the default record).
  bool is_empty() const { return *this == ModelOverrides{}; }

  friend bool operator==(const ModelOverrides&, const ModelOverrides&) = default;
};

constexpr auto serde_describe(serde::Tag<ModelOverrides>) {
  using serde::field;
  using R = ModelOverrides;
  return serde::record<R>(
             "ModelOverrides", field("model_type", &R::model_type).omit_if_none(),
             field("temperature", &R::temperature).omit_if_none(), field("top_p", &R::top_p).omit_if_none(),
             field("max_tokens", &R::max_tokens).omit_if_none(),
             field("frequency_penalty", &R::frequency_penalty).omit_if_none(),
             field("presence_penalty", &R::presence_penalty).omit_if_none(),
             field("top_k", &R::top_k).read_with(top_k_lenient).omit_if_none(),
             field("min_p", &R::min_p).read_with(f32_lenient).omit_if_none(),
             field("repeat_penalty", &R::repeat_penalty).read_with(f32_lenient).omit_if_none(),
             field("reasoning_effort", &R::reasoning_effort).omit_if_none(),
             field("use_max_completion_tokens", &R::use_max_completion_tokens).omit_if_none(),
             field("no_system_role", &R::no_system_role).omit_if_none(),
             field("force_max_tokens", &R::force_max_tokens).omit_if_none(),
             field("supports_tools", &R::supports_tools).omit_if_none(),
             field("supports_vision", &R::supports_vision).omit_if_none(),
             field("supports_streaming", &R::supports_streaming).omit_if_none(),
             field("supports_thinking", &R::supports_thinking).omit_if_none(),
             field("context_window", &R::context_window).omit_if_none(),
             field("max_output_tokens", &R::max_output_tokens).omit_if_none())
      .named_only_form();
}

// Model key ("provider:model") to its overrides.
using ModelOverridesMap = std::map<std::string, ModelOverrides>;

// Stores `overrides` under `key`, replacing any earlier entry whole; an
// empty record removes the key instead.
void set_overrides(ModelOverridesMap& map, std::string key, ModelOverrides overrides);

}  // namespace corvexa::types
