#pragma once

// Lenient readers of sampling parameters: a value that is not usable is
// dropped with a warning in the log instead of failing the whole manifest,
// since a stray text in a sampling knob should not keep an agent from loading.

#include <cstdint>
#include <optional>

#include "core/json.h"
#include "core/serde/describe.h"

namespace corvexa::types {

// The warnings logged (level warn, with a field `value` holding the offending
// value as compact JSON).
inline constexpr std::string_view kIgnoringSamplingParameter = "ignoring sampling parameter: expected a number";
inline constexpr std::string_view kIgnoringTopKTooLarge = "ignoring top_k: larger than u32::MAX";
inline constexpr std::string_view kIgnoringTopKFraction = "ignoring top_k: not a whole number";
inline constexpr std::string_view kIgnoringTopKNotInteger = "ignoring top_k: expected an integer";

// A top_k from a JSON value; never fails. Null: absent. An integer, or a
// float without a fractional part at its integer value: below 1 absent
// without a warning, 1 to 4294967295 that number, above that absent with
// kIgnoringTopKTooLarge. A float with a fraction: absent with
// kIgnoringTopKFraction. Any other kind: absent with kIgnoringTopKNotInteger.
std::optional<std::uint32_t> top_k_from_value(const Json& value);

// Field readers for serde::Field::read_with, in every format. The value is
// first taken as a JSON value, in which a NaN or infinite float is null.
//
// f32_lenient: null gives absent; a number its 32-bit float; anything else
// absent with kIgnoringSamplingParameter. top_k_lenient: null absent, else
// top_k_from_value. Both fail only when the value cannot be taken as JSON at
// all (a MessagePack string that is not UTF-8), with the reader's own error.
bool f32_lenient(const serde::Value& v, std::optional<float>& out, serde::ReadContext& ctx);
bool top_k_lenient(const serde::Value& v, std::optional<std::uint32_t>& out, serde::ReadContext& ctx);

}  // namespace corvexa::types
