// Limit warnings and the settling of sampling parameters before a model call.

#include "types/model/inference_params.h"

#include <gtest/gtest.h>

namespace corvexa::types {
namespace {

TEST(LimitWarning, TextsAndThreshold) {
  // A warning needs a request strictly above a known limit. Equal values (8192 and 8192), an
  // absent limit and a raw limit of 0, which from_raw turns into none, stay silent. The text names
  // the field, both numbers and the source of the limit.
  const struct {
    LimitField field;
    std::uint64_t requested;
    std::optional<KnownLimit> limit;
    std::optional<std::string> text;
  } cases[] = {
      {LimitField::MaxTokens, 100000, KnownLimit{8192, LimitSource::Registry},
       "max_tokens 100000 exceeds the max_tokens limit of 8192 reported by the registry; sending the requested "
       "value unchanged — the provider may reject it"},
      {LimitField::ContextWindow, 200000, KnownLimit{128000, LimitSource::Registry},
       "context_window 200000 exceeds the context_window limit of 128000 reported by the registry; sending the "
       "requested value unchanged — the provider may reject it"},
      {LimitField::ContextWindow, 200000, KnownLimit{128000, LimitSource::Operator},
       "context_window 200000 exceeds the context_window limit of 128000 reported by the operator; sending the "
       "requested value unchanged — the provider may reject it"},
      {LimitField::MaxTokens, 9, KnownLimit{8, LimitSource::Gateway},
       "max_tokens 9 exceeds the max_tokens limit of 8 reported by the gateway; sending the requested value "
       "unchanged — the provider may reject it"},
      {LimitField::MaxTokens, 8192, KnownLimit{8192, LimitSource::Registry}, std::nullopt},
      {LimitField::MaxTokens, 100, std::nullopt, std::nullopt},
      {LimitField::MaxTokens, 100, KnownLimit::from_raw(0, LimitSource::Registry), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto warning = check_limit(c.field, c.requested, c.limit);
    // This has to stop the test on a mismatch, because the lines below dereference both the
    // expected text and the limit.
    ASSERT_EQ(warning.has_value(), c.text.has_value()) << c.requested;
    if (!warning) continue;
    EXPECT_EQ(warning->message(), *c.text);
    EXPECT_EQ(warning->requested, c.requested);
    EXPECT_EQ(warning->limit, c.limit->value);
    EXPECT_EQ(warning->source, c.limit->source);
    EXPECT_EQ(warning->field, c.field);
  }
  EXPECT_EQ(KnownLimit::from_raw(5, LimitSource::Operator), (KnownLimit{5, LimitSource::Operator}));
}

// The fields of the catalogue's per-model overrides that the resolution reads.
struct Overrides {
  // The functions under test accept a pointer to this local type, so they depend on the member
  // names rather than on one fixed class. Each member is optional, which keeps "not set" apart
  // from zero or false.
  std::optional<float> temperature;
  std::optional<float> top_p;
  std::optional<float> frequency_penalty;
  std::optional<float> presence_penalty;
  std::optional<float> min_p;
  std::optional<float> repeat_penalty;
  std::optional<std::uint32_t> max_tokens;
  std::optional<std::uint32_t> top_k;
  std::optional<std::string> reasoning_effort;
  std::optional<bool> use_max_completion_tokens;
  std::optional<bool> force_max_tokens;
};

// The pointer is null but typed, so the functions still learn which override type is meant.
const Overrides* kNoOverrides = nullptr;

TEST(ResolveInferenceParams, MaxTokensNeverClampedAndFallsBackInOrder) {
  ModelConfig own;
  own.sampling.max_tokens = 100;
  Overrides op;
  op.max_tokens = 4000;
  // The agent's 100 wins over the operator's 4000 and also stays above the catalogue's 50, as no
  // source caps another.
  EXPECT_EQ(resolve_inference_params(own, &op, 50).sampling.max_tokens, 100u);

  const ModelConfig plain;
  EXPECT_EQ(resolve_inference_params(plain, &op, 8192).sampling.max_tokens, 4000u);
  const struct {
    std::optional<std::uint64_t> catalogue;
    // The catalogue value is used only if it is above zero and fits 32 bits. 4294967295 is the
    // largest that fits and is kept, while 5000000000 gives the default of 32768 instead of being
    // cut down to its low bits.
    std::uint32_t expected;
  } cases[] = {{8192, 8192}, {0, 32768}, {std::nullopt, 32768}, {5'000'000'000, 32768}, {4294967295, 4294967295}};
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_inference_params(plain, kNoOverrides, c.catalogue).sampling.max_tokens, c.expected);
  }
}

TEST(ResolveInferenceParams, TemperatureAndOptionalSamplingValues) {
  ModelConfig own;
  own.sampling.top_p = 0.9f;
  own.sampling.top_k = 40;
  // 0.7 is the temperature when neither the agent nor the operator sets one.
  EXPECT_EQ(resolve_inference_params(own, kNoOverrides, std::nullopt).sampling.temperature, 0.7f);

  Overrides op;
  op.temperature = 0.2f;
  op.top_p = 0.5f;
  op.min_p = 0.05f;
  op.repeat_penalty = 1.1f;
  const auto r = resolve_inference_params(own, &op, std::nullopt);
  // The agent left its temperature alone, so the operator's 0.2 applies; once the agent sets 1.5
  // further down, that value wins.
  EXPECT_EQ(r.sampling.temperature, 0.2f);
  EXPECT_EQ(r.sampling.top_p, 0.9f);  // the agent's own value wins
  EXPECT_EQ(r.sampling.top_k, 40u);
  EXPECT_EQ(r.sampling.min_p, 0.05f);
  EXPECT_EQ(r.sampling.repeat_penalty, 1.1f);
  EXPECT_EQ(r.sampling.frequency_penalty, std::nullopt);
  EXPECT_EQ(r.reasoning_effort, std::nullopt);
  EXPECT_FALSE(r.use_max_completion_tokens || r.force_max_tokens);

  own.sampling.temperature = 1.5f;
  EXPECT_EQ(resolve_inference_params(own, &op, std::nullopt).sampling.temperature, 1.5f);
}

TEST(ApplyResolvedInferenceParams, WithoutOverridesKeepsTheAgentsValuesAndCleansExtraParams) {
  ModelConfig m;
  m.sampling.top_p = 0.9f;
  // Keys that have a typed setting are removed even where that setting is empty. The 5 given for
  // top_k is dropped and not moved into the sampling values, which is why top_k stays unset below.
  // Keys without one, such as seed, pass through.
  m.extra_params = {{"top_k", 5}, {"top_p", 0.1}, {"reasoning_effort", "high"}, {"seed", 42},
                    {"use_max_completion_tokens", false}};
  apply_resolved_inference_params(m, kNoOverrides, std::nullopt);
  EXPECT_EQ(m.sampling.max_tokens, 32768u);
  EXPECT_EQ(m.sampling.temperature, 0.7f);
  EXPECT_EQ(m.sampling.top_p, 0.9f);
  EXPECT_EQ(m.sampling.top_k, std::nullopt);
  EXPECT_EQ(m.extra_params, (std::map<std::string, Json>{{"seed", 42}, {"use_max_completion_tokens", false}}));
}

TEST(ApplyResolvedInferenceParams, OperatorFlagsAndReasoningEffort) {
  Overrides op;
  op.reasoning_effort = "low";
  op.use_max_completion_tokens = true;
  // A flag set to false writes nothing, so the agent's own force_max_tokens entry survives
  // unchanged.
  op.force_max_tokens = false;
  op.top_k = 20;

  ModelConfig m;
  // Of these three, reasoning_effort is replaced by the operator's low, force_max_tokens is kept,
  // and min_p is dropped without reaching the sampling values.
  m.extra_params = {{"reasoning_effort", "high"}, {"force_max_tokens", "kept"}, {"min_p", 0.3}};
  apply_resolved_inference_params(m, &op, 1024);
  EXPECT_EQ(m.sampling.max_tokens, 1024u);
  EXPECT_EQ(m.sampling.top_k, 20u);
  EXPECT_EQ(m.sampling.min_p, std::nullopt);
  EXPECT_EQ(m.extra_params, (std::map<std::string, Json>{{"force_max_tokens", "kept"},
                                                         {"reasoning_effort", "low"},
                                                         {"use_max_completion_tokens", true}}));

  // The same overrides are used again with the flags swapped, so each flag is seen both written
  // and left out.
  op.use_max_completion_tokens = std::nullopt;
  op.force_max_tokens = true;
  op.reasoning_effort = std::nullopt;
  ModelConfig n;
  n.extra_params = {{"reasoning_effort", "high"}};
  apply_resolved_inference_params(n, &op, std::nullopt);
  // The agent's reasoning_effort is removed even though the operator offers no replacement.
  EXPECT_EQ(n.extra_params, (std::map<std::string, Json>{{"force_max_tokens", true}}));
}

}  // namespace
}  // namespace corvexa::types
