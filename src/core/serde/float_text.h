#pragma once

#include <cstddef>
#include <string>

namespace corvexa::core::serde {

// Room enough for any text the functions below write.
inline constexpr std::size_t kFloatTextCapacity = 32;

// Writes the shortest decimal text that reads back as the same value, laid out
// as JSON writers commonly do: plain notation with at least one fraction digit
// ("1.0", "0.1", "123.45", "1e16" is the first power of ten in scientific form,
// "0.00001" the last small one), otherwise scientific without "+" or leading
// zeros ("1e20", "1.5e-7"). `out` must hold kFloatTextCapacity chars; returns
// the length. The value must be finite.
std::size_t format_double_json(char* out, double value);
// The same for a 32-bit float, with the shortest digits of the float (0.7f is
// "0.7"); plain notation for 1e-6 <= |v| < 1e13.
std::size_t format_float_json(char* out, float value);

// Shortest digits in plain notation, never scientific, with ".0" added to a
// whole value ("1.0", "100000000000000000000.0", "0.0000001"); the infinities
// and not-a-number as "inf", "-inf", "NaN". This is how error texts outside JSON
// show a float.
std::string format_double_plain(double value);

}  // namespace corvexa::core::serde

// Records across the code base name the codec as serde::.
namespace corvexa {
namespace serde = core::serde;
}  // namespace corvexa
