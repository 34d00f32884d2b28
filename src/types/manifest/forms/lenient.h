#pragma once

// Lenient readers for record fields that people write by hand in shapes other
// than the declared one (a single text where a list belongs, a word where a
// whole policy table belongs). Each is a field hook:
//
//   field("tags", &RadurManifest::tags).defaulted().read_with(vec_lenient<std::string>)
//
// A missing key never reaches a hook: the field's own default applies. The
// hooks decide only what a present value means; writers are unaffected.

#include <optional>
#include <string_view>
#include <vector>

#include "core/serde/codec.h"
#include "types/tool/exec_policy.h"

namespace corvexa::types {

// The expectation texts of the lenient readers' errors.
inline constexpr std::string_view kVecLenientExpecting = "a sequence (or any value, which will default to empty Vec)";
inline constexpr std::string_view kOptionVecLenientExpecting = "a sequence or absent/null (which becomes None)";
inline constexpr std::string_view kMapLenientExpecting = "a map (or any value, which will default to empty HashMap)";
inline constexpr std::string_view kExecPolicyLenientExpecting =
    "a string shorthand (\"allow\", \"deny\", \"full\", \"allowlist\") or an ExecPolicy table";

// A sequence gives its elements, each read strictly (one that fails fails the
// read); any other single value (a map, a text, a number, a boolean, a
// date-time, a null) gives an empty list. Binary data fails.
template <class T>
bool vec_lenient(const serde::Value& v, std::vector<T>& out, serde::ReadContext& ctx) {
  if (v.is_array()) return serde::Codec<std::vector<T>>::read(v, out, ctx);
  if (v.kind() == serde::Kind::Binary) return ctx.invalid_type(v, kVecLenientExpecting);
  out.clear();
  return true;
}

// A sequence gives a present list (also when empty), read as vec_lenient
// does; any other single value, a null included, leaves the field absent, so a
// lone text is not a list of one. Binary data fails.
template <class T>
bool option_vec_lenient(const serde::Value& v, std::optional<std::vector<T>>& out, serde::ReadContext& ctx) {
  if (v.is_array()) return serde::Codec<std::vector<T>>::read(v, out.emplace(), ctx);
  if (v.kind() == serde::Kind::Binary) return ctx.invalid_type(v, kOptionVecLenientExpecting);
  out.reset();
  return true;
}

// A map gives its entries, each value read strictly (a later key replaces an
// earlier one); any other single value (a sequence, a text, a number, a
// boolean, a date-time, a null) gives an empty map. Binary data fails. `M` is
// a string-keyed map type (std::map<std::string, V>, OrderedMap<V>).
template <class M>
bool map_lenient(const serde::Value& v, M& out, serde::ReadContext& ctx) {
  if (v.is_map()) return serde::Codec<M>::read(v, out, ctx);
  if (v.kind() == serde::Kind::Binary) return ctx.invalid_type(v, kMapLenientExpecting);
  out = M{};
  return true;
}

// A manifest's own execution policy: a null leaves it absent; a table (map)
// is the full policy record; a text (or a TOML date-time's text) is the
// shorthand of parse_exec_policy_shorthand. A sequence, a number, a boolean
// or binary data fails with the reader's invalid-type error expecting
// kExecPolicyLenientExpecting.
bool exec_policy_lenient(const serde::Value& v, std::optional<ExecPolicy>& out, serde::ReadContext& ctx);

}  // namespace corvexa::types
