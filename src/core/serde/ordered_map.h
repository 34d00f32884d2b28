#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvexa::core::serde {

// A string-keyed map that keeps its keys in insertion order: the record
// field type for maps whose written order must follow the order they were
// built or read in. Setting an existing key replaces its value in place.
// Lookups are linear; it is meant for the small maps records carry. A plain
// value, not thread-safe.
template <class T>
class OrderedMap {
 public:
  using value_type = std::pair<std::string, T>;
  using iterator = typename std::vector<value_type>::iterator;
  using const_iterator = typename std::vector<value_type>::const_iterator;

  OrderedMap() = default;
  OrderedMap(std::initializer_list<value_type> init) {
    for (const auto& [k, v] : init) insert_or_assign(k, v);
  }

  // The value under `key`, inserted (default) at the end when absent.
  T& operator[](std::string_view key) {
    if (T* v = find(key)) return *v;
    entries_.emplace_back(std::string(key), T{});
    return entries_.back().second;
  }
  void insert_or_assign(std::string key, T value) {
    if (T* v = find(key)) {
      *v = std::move(value);
    } else {
      entries_.emplace_back(std::move(key), std::move(value));
    }
  }
  // The value under `key`, or nullptr.
  T* find(std::string_view key) {
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const value_type& e) { return e.first == key; });
    return it == entries_.end() ? nullptr : &it->second;
  }
  const T* find(std::string_view key) const { return const_cast<OrderedMap*>(this)->find(key); }
  bool erase(std::string_view key) {
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const value_type& e) { return e.first == key; });
    if (it == entries_.end()) return false;
    entries_.erase(it);
    return true;
  }

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  void clear() { entries_.clear(); }
  void reserve(std::size_t n) { entries_.reserve(n); }
  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }

  friend bool operator==(const OrderedMap&, const OrderedMap&) = default;

 private:
  std::vector<value_type> entries_;
};

}  // namespace corvexa::core::serde

// Records across the code base name the codec as serde::.
namespace corvexa {
namespace serde = core::serde;
}  // namespace corvexa
