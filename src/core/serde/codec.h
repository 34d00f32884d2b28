#pragma once

// The generic reader and writer of every type the records hold.
//
// Codec<T> has two static functions:
//   bool read(const Value& v, T& out, ReadContext& ctx);  // false: ctx holds the error
//   void write(const T& v, Sink& sink);
// `out` starts as a value-initialised T (or the member as the enclosing
// record's initializer left it); readers replace its content, never append.
//
// Built in: bool, the integer types (range-checked: "invalid value: integer
// `-1`, expected u32"), float and double (integers accepted), std::string,
// std::filesystem::path (a string),
// std::optional (null is absent), std::vector, std::set, std::map<std::string, T>,
// OrderedMap<T>, Value (any value as is), Timestamp (RFC 3339 text), types with
// `to_string()` and a static `parse(std::string_view)` (such as a UUID), and
// every type declared with `serde_describe` (records, enumerations, unions;
// see describe.h). Json has its codec in json_codec.h.
//
// The codecs live by concern: codec_common.h (what they share),
// record_codec.h, enum_codec.h, union_codec.h and builtin_codecs.h. Callers
// include this header.

#include "core/serde/builtin_codecs.h"
#include "core/serde/codec_common.h"
#include "core/serde/enum_codec.h"
#include "core/serde/record_codec.h"
#include "core/serde/union_codec.h"


// Records across the code base name the codec as serde::.
namespace corvexa {
namespace serde = core::serde;
}  // namespace corvexa
