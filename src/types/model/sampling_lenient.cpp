/*
 * Turns loosely typed configuration values into optional sampling numbers. Both field readers
 * first convert their input to JSON and return false only if that step fails; from then on a bad
 * value just leaves the output absent. The top_k path branches on how the number is stored,
 * because each representation needs its own range checks before narrowing to 32 bits.
 */
#include "types/model/sampling_lenient.h"

#include <cmath>
#include <limits>

#include "core/log.h"
#include "core/serde/json_value.h"

namespace corvexa::types {
namespace {

void warn_ignored(std::string_view message, const Json& value) {
  core::log::event(core::log::Level::Warn, message, {{"value", dump_json(value)}});
}

template <class T>
std::optional<T> ignored(std::string_view message, const Json& value) {
  warn_ignored(message, value);
  return std::nullopt;
}

}  // namespace

std::optional<std::uint32_t> top_k_from_value(const Json& value) {
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  if (value.is_null()) return std::nullopt;
  // Tested before is_number_integer, which also accepts unsigned values: read as int64, one above
  // 2^63-1 would turn negative and be dropped without the warning.
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n == 0) return std::nullopt;
    if (n > kMax) return ignored<std::uint32_t>(kIgnoringTopKTooLarge, value);
    return static_cast<std::uint32_t>(n);
  }
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    if (n < 1) return std::nullopt;
    if (static_cast<std::uint64_t>(n) > kMax) return ignored<std::uint32_t>(kIgnoringTopKTooLarge, value);
    return static_cast<std::uint32_t>(n);
  }
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    // Runs before the lower bound, so 0.5 is logged while 0.0 and -3.0 are dropped silently.
    if (d != std::trunc(d)) return ignored<std::uint32_t>(kIgnoringTopKFraction, value);
    if (d < 1) return std::nullopt;
    // Must precede the cast, since converting an out-of-range double to uint32 is undefined
    // behaviour.
    if (d > static_cast<double>(kMax)) return ignored<std::uint32_t>(kIgnoringTopKTooLarge, value);
    return static_cast<std::uint32_t>(d);
  }
  return ignored<std::uint32_t>(kIgnoringTopKNotInteger, value);
}

bool f32_lenient(const serde::Value& v, std::optional<float>& out, serde::ReadContext& ctx) {
  Json value;
  if (!serde::detail::read_json_value(v, value, ctx)) return false;
  if (value.is_null()) {
    out.reset();
  } else if (value.is_number()) {
    out = value.get<float>();
  } else {
    out = ignored<float>(kIgnoringSamplingParameter, value);
  }
  return true;
}

bool top_k_lenient(const serde::Value& v, std::optional<std::uint32_t>& out, serde::ReadContext& ctx) {
  Json value;
  if (!serde::detail::read_json_value(v, value, ctx)) return false;
  out = top_k_from_value(value);
  return true;
}

}  // namespace corvexa::types
