#pragma once

// Lenient readers of list and map fields, for `field(...).read_with(...)`.
//
// A value of the wrong kind for the whole field reads as the empty (or absent)
// value without an error, so that a hand-written file with a stray `tools =
// "*"` still loads; a value of the right kind is read strictly, and a wrong
// element or entry inside it fails the read as usual. (`Field::lenient()`
// differs: it swallows every error, the inner ones too.) Pair each with
// `.defaulted()` (or an optional member) for the absent key:
//
//   field("network", &Caps::network).read_with(serde::vec_lenient<std::string>).defaulted()

#include <optional>
#include <vector>

#include "core/serde/codec.h"

namespace corvexa::serde {

// An array gives its elements; any other value an empty list.
template <class T>
bool vec_lenient(const Value& v, std::vector<T>& out, ReadContext& ctx) {
  if (!v.is_array()) {
    out.clear();
    return true;
  }
  return Codec<std::vector<T>>::read(v, out, ctx);
}

// An array gives a present list (an empty array a present, empty list); any
// other value, null included, gives absent.
template <class T>
bool opt_vec_lenient(const Value& v, std::optional<std::vector<T>>& out, ReadContext& ctx) {
  if (!v.is_array()) {
    out.reset();
    return true;
  }
  return Codec<std::vector<T>>::read(v, out.emplace(), ctx);
}

// A map gives its entries, read by the map type's codec; any other value an
// empty map.
template <class M>
bool map_lenient(const Value& v, M& out, ReadContext& ctx) {
  if (!v.is_map()) {
    out.clear();
    return true;
  }
  return Codec<M>::read(v, out, ctx);
}

}  // namespace corvexa::serde
