#pragma once

// Hash maps with text keys, written in ascending byte order of their keys.
//
// A std::unordered_map iterates in an order that changes from run to run; a
// record that holds one still has to be written the same way every time, in
// every format. serialize_sorted_map writes such a map with its entries sorted
// by key (byte-wise on the UTF-8 bytes: a prefix before its extensions, upper
// case before lower case, no locale), and the codec of
// std::unordered_map<std::string, V> writes through it, so a record member of
// that type needs no rule of its own. Readers take the entries in any order; a
// key given twice keeps the later value.

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/serde/codec.h"

namespace corvexa::core::serde {

// Writes `map` as one map value on `sink`, entries in ascending key order, each
// value through its own codec (its nested hash maps sorted the same way). Sorts
// pointers to the entries; the map itself is neither changed nor copied.
template <class V, class H, class Eq, class A>
void serialize_sorted_map(const std::unordered_map<std::string, V, H, Eq, A>& map, Sink& sink) {
  using Entry = typename std::unordered_map<std::string, V, H, Eq, A>::value_type;
  std::vector<const Entry*> entries;
  entries.reserve(map.size());
  for (const auto& entry : map) entries.push_back(&entry);
  // std::string compares its characters as unsigned char: byte order.
  std::sort(entries.begin(), entries.end(), [](const Entry* a, const Entry* b) { return a->first < b->first; });
  sink.begin_map(entries.size());
  for (const Entry* entry : entries) {
    sink.string(entry->first);
    Codec<V>::write(entry->second, sink);
  }
  sink.end_map();
}

template <class V, class H, class Eq, class A>
struct Codec<std::unordered_map<std::string, V, H, Eq, A>>
    : detail::StringMapCodec<std::unordered_map<std::string, V, H, Eq, A>, V> {
  static void write(const std::unordered_map<std::string, V, H, Eq, A>& v, Sink& sink) {
    serialize_sorted_map(v, sink);
  }
};

}  // namespace corvexa::core::serde

// Records across the code base name the codec as serde::.
namespace corvexa {
namespace serde = core::serde;
}  // namespace corvexa
