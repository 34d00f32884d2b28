#pragma once

// The eight sampling values of a model call, declared once: the agent's
// `model` section asks for them, the kernel settles them for one call, and
// the call carries them to a driver. Plain values.

#include <cstdint>
#include <optional>
#include <type_traits>

#include "core/serde/describe.h"
#include "types/model/sampling_lenient.h"

namespace corvexa::types {

// `Settled` false: every value may be unset (what an agent or operator asks
// for). `Settled` true: the output limit and the temperature are always set,
// the six others as asked (what one call sends).
template <bool Settled>
struct SamplingValues {
  template <class Number>
  using Set = std::conditional_t<Settled, Number, std::optional<Number>>;

  Set<std::uint32_t> max_tokens{};
  Set<float> temperature{};                // 0.0 to 2.0, lower is more deterministic
  std::optional<float> top_p;              // 0.0 to 1.0
  std::optional<float> frequency_penalty;  // -2.0 to 2.0
  std::optional<float> presence_penalty;   // -2.0 to 2.0
  std::optional<std::uint32_t> top_k;      // at least 1
  std::optional<float> min_p;              // 0.0 to 1.0
  std::optional<float> repeat_penalty;     // 0.01 to 2.0, 1.0 is off

  // The same values as asked-for ones (a settled value becomes a set one).
  SamplingValues<false> requested() const {
    return {max_tokens, temperature, top_p, frequency_penalty, presence_penalty, top_k, min_p, repeat_penalty};
  }

  // The values one call sends: the output limit and the temperature fall
  // back to the given ones when unset, the six others stay as asked.
  SamplingValues<true> settled(std::uint32_t default_max_tokens, float default_temperature) const
    requires(!Settled)
  {
    return {max_tokens.value_or(default_max_tokens), temperature.value_or(default_temperature), top_p,
            frequency_penalty, presence_penalty, top_k, min_p, repeat_penalty};
  }

  friend bool operator==(const SamplingValues&, const SamplingValues&) = default;
};

using SamplingParams = SamplingValues<false>;
using SettledSamplingParams = SamplingValues<true>;

// Records hold it with serde::embed, its keys standing among their own.
// Every value is left out when absent; `top_k`, `min_p` and `repeat_penalty`
// are read leniently (an unusable value is dropped with a warning).
constexpr auto serde_describe(serde::Tag<SamplingParams>) {
  using Params = SamplingParams;
  using serde::field;
  return serde::record<Params>("SamplingParams", field("max_tokens", &Params::max_tokens).omit_if_none(),
                          field("temperature", &Params::temperature).omit_if_none(),
                          field("top_p", &Params::top_p).omit_if_none(),
                          field("frequency_penalty", &Params::frequency_penalty).omit_if_none(),
                          field("presence_penalty", &Params::presence_penalty).omit_if_none(),
                          field("top_k", &Params::top_k).read_with(top_k_lenient).omit_if_none(),
                          field("min_p", &Params::min_p).read_with(f32_lenient).omit_if_none(),
                          field("repeat_penalty", &Params::repeat_penalty).read_with(f32_lenient).omit_if_none());
}

}  // namespace corvexa::types
