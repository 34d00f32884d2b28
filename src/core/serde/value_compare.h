#pragma once

// Equality of value trees where a writer may rightly differ from the tree it
// wrote, looser than Value's operator==: every NaN equals every NaN (a NaN
// never equals itself, and a text form need not keep its payload), and,
// where the format gives tables no order of their own, a map equals another
// that holds the same entries in any order. Sections of a configuration kept
// as read compare so, and the round-trip checks of the readers do.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "core/serde/value.h"

namespace corvexa::core::serde {

enum class MapOrder {
  Kept,  // maps compare entry by entry, in order (MessagePack, JSON)
  Any,   // maps with string keys, each once, compare as sets (TOML tables)
};

inline bool same_value(const Value& a, const Value& b, MapOrder order) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::Float:
      return (std::isnan(a.as_float()) && std::isnan(b.as_float())) || a.as_float() == b.as_float();
    case Kind::Array: {
      const auto& x = a.as_array();
      const auto& y = b.as_array();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!same_value(x[i], y[i], order)) return false;
      }
      return true;
    }
    case Kind::Map: {
      const auto& x = a.as_map();
      const auto& y = b.as_map();
      if (x.size() != y.size()) return false;
      std::vector<const Map::value_type*> xs, ys;
      for (std::size_t i = 0; i < x.size(); ++i) {
        xs.push_back(&x[i]);
        ys.push_back(&y[i]);
      }
      if (order == MapOrder::Any) {
        const auto by_key = [](const auto* l, const auto* r) { return l->first.as_string() < r->first.as_string(); };
        std::sort(xs.begin(), xs.end(), by_key);
        std::sort(ys.begin(), ys.end(), by_key);
      }
      for (std::size_t i = 0; i < xs.size(); ++i) {
        if (!same_value(xs[i]->first, ys[i]->first, order) || !same_value(xs[i]->second, ys[i]->second, order)) {
          return false;
        }
      }
      return true;
    }
    default: return a == b;
  }
}

}  // namespace corvexa::core::serde
