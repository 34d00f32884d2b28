/*
 * Builds warnings for values above a known limit and writes settled parameters into a model
 * configuration. Warnings only describe the excess; the requested value is not changed. When
 * parameters are applied, the named fields are replaced first, then the free-form extras are
 * brought in line with them.
 */
#include "types/model/inference_params.h"

#include <array>

#include <fmt/core.h>

#include "core/serde/codec.h"

namespace corvexa::types {
namespace {

// Parameters that the named fields carry: an `extra_params` entry of the same
// name would send a second, stale value.
constexpr std::array<std::string_view, 6> kNamedSamplingKeys{"top_p", "frequency_penalty", "presence_penalty",
                                                            "top_k", "min_p", "repeat_penalty"};
constexpr std::string_view kReasoningEffortKey = "reasoning_effort";
constexpr std::string_view kUseMaxCompletionTokensKey = "use_max_completion_tokens";
constexpr std::string_view kForceMaxTokensKey = "force_max_tokens";

}  // namespace

std::string LimitWarning::message() const {
  const std::string_view name = serde::name_of(field);
  return fmt::format(
      "{} {} exceeds the {} limit of {} reported by the {}; sending the requested value unchanged — the provider "
      "may reject it",
      name, requested, name, limit, serde::name_of(source));
}

std::optional<LimitWarning> check_limit(LimitField field, std::uint64_t requested,
                                        const std::optional<KnownLimit>& limit) {
  // A value equal to the limit passes: with a limit of 8192, 8192 gives nothing and 8193 a
  // warning.
  if (!limit || requested <= limit->value) return std::nullopt;
  return LimitWarning{requested, limit->value, limit->source, field};
}

}  // namespace corvexa::types

namespace corvexa::types {

void apply_resolved_inference_params(ModelConfig& model, const ResolvedInferenceParams& resolved) {
  model.sampling = resolved.sampling.requested();

  auto& extra = model.extra_params;
  // Erased even when the resolved value is absent, so a leftover extra cannot stand in for an
  // unset parameter.
  for (const std::string_view key : kNamedSamplingKeys) extra.erase(std::string(key));
  if (resolved.reasoning_effort) {
    extra.insert_or_assign(std::string(kReasoningEffortKey), Json(*resolved.reasoning_effort));
  } else {
    // Without this an effort already in the extras would survive although none was resolved.
    extra.erase(std::string(kReasoningEffortKey));
  }
  // Only true is written; a resolved false leaves an existing entry untouched.
  if (resolved.use_max_completion_tokens) extra.insert_or_assign(std::string(kUseMaxCompletionTokensKey), Json(true));
  if (resolved.force_max_tokens) extra.insert_or_assign(std::string(kForceMaxTokensKey), Json(true));
}

}  // namespace corvexa::types
