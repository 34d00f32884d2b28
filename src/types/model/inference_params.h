#pragma once

// Limits on the sampling parameters of a model call: warnings about a
// requested value above a limit known for the model (never clamped), and the
// record of the parameters settled for one call. Plain values; the functions
// are pure and safe from any thread.

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "core/serde/describe.h"
#include "types/model/model_config.h"

namespace corvexa::types {

// Who reported a limit.
enum class LimitSource : std::uint8_t {
  Operator,  // the operator's per-model override
  Registry,  // the model's entry in the model catalogue
  Gateway,   // a gateway in front of the provider
};

constexpr auto serde_describe(serde::Tag<LimitSource>) {
  return serde::enumeration<LimitSource>("LimitSource", {{LimitSource::Operator, "operator"},
                                                         {LimitSource::Registry, "registry"},
                                                         {LimitSource::Gateway, "gateway"}});
}

// Which parameter a limit concerns.
enum class LimitField : std::uint8_t { MaxTokens, ContextWindow };

constexpr auto serde_describe(serde::Tag<LimitField>) {
  return serde::enumeration<LimitField>(
      "LimitField", {{LimitField::MaxTokens, "max_tokens"}, {LimitField::ContextWindow, "context_window"}});
}

// A limit known for a model, with who reported it.
struct KnownLimit {
  std::uint64_t value = 0;
  LimitSource source = LimitSource::Registry;

  // A raw limit of 0 means "no limit known": it gives none.
  static std::optional<KnownLimit> from_raw(std::uint64_t raw, LimitSource source) {
    if (raw == 0) return std::nullopt;
    return KnownLimit{raw, source};
  }

  friend bool operator==(const KnownLimit&, const KnownLimit&) = default;
};

// One requested value above a limit known for the model.
struct LimitWarning {
  std::uint64_t requested = 0;
  std::uint64_t limit = 0;
  LimitSource source = LimitSource::Registry;
  LimitField field = LimitField::MaxTokens;

  // The text shown to the user, such as "max_tokens 100000 exceeds the
  // max_tokens limit of 8192 reported by the registry; sending the requested
  // value unchanged — the provider may reject it".
  std::string message() const;

  friend bool operator==(const LimitWarning&, const LimitWarning&) = default;
};

// A warning when a limit is known and `requested` is strictly above it (a
// 32-bit max_tokens is widened); nothing otherwise.
std::optional<LimitWarning> check_limit(LimitField field, std::uint64_t requested,
                                        const std::optional<KnownLimit>& limit);

// The sampling parameters settled for one model call (see
// resolve_inference_params).
struct ResolvedInferenceParams {
  SettledSamplingParams sampling;
  std::optional<std::string> reasoning_effort;
  bool use_max_completion_tokens = false;
  bool force_max_tokens = false;

  friend bool operator==(const ResolvedInferenceParams&, const ResolvedInferenceParams&) = default;
};

// What a call sends when neither the agent, the operator nor the catalogue
// says otherwise.
inline constexpr std::uint32_t kDefaultMaxTokens = 32768;
inline constexpr float kDefaultTemperature = 0.7f;

// The operator's per-model overrides as the model catalogue keeps them under
// "<provider>:<model>": every value optional.
template <class O>
concept InferenceOverrides = requires(const O& o) {
  { o.max_tokens } -> std::convertible_to<std::optional<std::uint32_t>>;
  { o.temperature } -> std::convertible_to<std::optional<float>>;
  { o.top_p } -> std::convertible_to<std::optional<float>>;
  { o.frequency_penalty } -> std::convertible_to<std::optional<float>>;
  { o.presence_penalty } -> std::convertible_to<std::optional<float>>;
  { o.top_k } -> std::convertible_to<std::optional<std::uint32_t>>;
  { o.min_p } -> std::convertible_to<std::optional<float>>;
  { o.repeat_penalty } -> std::convertible_to<std::optional<float>>;
  { o.reasoning_effort } -> std::convertible_to<std::optional<std::string>>;
  { o.use_max_completion_tokens } -> std::convertible_to<std::optional<bool>>;
  { o.force_max_tokens } -> std::convertible_to<std::optional<bool>>;
};

// Settles the parameters of one call from the agent's `model` section, the
// operator's overrides for its provider and model (null when there are none)
// and the catalogue's effective maximum output tokens (absent when unknown).
// The agent's own values win; then the operator's; `max_tokens` falls back to
// the catalogue's maximum (when not 0 and within 32 bits), then
// kDefaultMaxTokens; `temperature` to kDefaultTemperature. The six optional
// sampling values take the agent's value, else the operator's, set or not.
// `reasoning_effort` and the two flags come from the operator alone. Nothing
// is compared with a limit or clamped.
template <InferenceOverrides O>
ResolvedInferenceParams resolve_inference_params(const ModelConfig& model, const O* overrides,
                                                 std::optional<std::uint64_t> catalogue_max_output_tokens) {
  const auto pick = [&](const auto& own, auto O::*operator_value) {
    return own ? own : (overrides != nullptr ? overrides->*operator_value : std::nullopt);
  };
  const SamplingParams& own = model.sampling;
  ResolvedInferenceParams r;
  auto& s = r.sampling;
  if (auto max_tokens = pick(own.max_tokens, &O::max_tokens)) {
    s.max_tokens = *max_tokens;
  } else if (catalogue_max_output_tokens && *catalogue_max_output_tokens != 0 &&
             *catalogue_max_output_tokens <= std::numeric_limits<std::uint32_t>::max()) {
    s.max_tokens = static_cast<std::uint32_t>(*catalogue_max_output_tokens);
  } else {
    s.max_tokens = kDefaultMaxTokens;
  }
  s.temperature = pick(own.temperature, &O::temperature).value_or(kDefaultTemperature);
  s.top_p = pick(own.top_p, &O::top_p);
  s.frequency_penalty = pick(own.frequency_penalty, &O::frequency_penalty);
  s.presence_penalty = pick(own.presence_penalty, &O::presence_penalty);
  s.top_k = pick(own.top_k, &O::top_k);
  s.min_p = pick(own.min_p, &O::min_p);
  s.repeat_penalty = pick(own.repeat_penalty, &O::repeat_penalty);
  if (overrides != nullptr) {
    r.reasoning_effort = overrides->reasoning_effort;
    r.use_max_completion_tokens = overrides->use_max_completion_tokens.value_or(false);
    r.force_max_tokens = overrides->force_max_tokens.value_or(false);
  }
  return r;
}

// Writes resolved parameters into a working copy of the agent's `model`
// section: `max_tokens` and `temperature` set, the six optional sampling
// values as resolved. Its `extra_params` lose "top_p", "frequency_penalty",
// "presence_penalty", "top_k", "min_p" and "repeat_penalty" (the named fields
// carry them); "reasoning_effort" is set to the resolved text or removed;
// "use_max_completion_tokens" and "force_max_tokens" are set to true when
// resolved true and otherwise left as they were.
void apply_resolved_inference_params(ModelConfig& model, const ResolvedInferenceParams& resolved);

// Both steps on the working copy the kernel prepares for one model call; the
// stored manifest keeps what the operator wrote.
template <InferenceOverrides O>
void apply_resolved_inference_params(ModelConfig& model, const O* overrides,
                                     std::optional<std::uint64_t> catalogue_max_output_tokens) {
  apply_resolved_inference_params(model, resolve_inference_params(model, overrides, catalogue_max_output_tokens));
}

}  // namespace corvexa::types
