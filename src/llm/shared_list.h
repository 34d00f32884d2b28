#pragma once

// A list whose copies share one immutable vector until one of them is
// changed, when that copy takes its own. Copying is one reference-count bump,
// which keeps per-attempt copies of a completion request cheap however long
// its history. Reading a list from several threads is safe; one SharedList
// object is not meant to be changed while another thread uses it.

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace corvexa::llm {

template <class T>
class SharedList {
 public:
  SharedList() = default;
  SharedList(std::vector<T> items)  // NOLINT: implicit from a vector
      : items_(std::make_shared<std::vector<T>>(std::move(items))) {}
  SharedList(std::initializer_list<T> items) : SharedList(std::vector<T>(items)) {}

  const std::vector<T>& get() const { return items_ ? *items_ : no_items(); }
  const std::vector<T>& operator*() const { return get(); }
  const std::vector<T>* operator->() const { return &get(); }

  auto begin() const { return get().begin(); }
  auto end() const { return get().end(); }
  std::size_t size() const { return get().size(); }
  bool empty() const { return get().empty(); }
  const T& operator[](std::size_t i) const { return get()[i]; }

  // The vector for changing: copied first when another list shares it.
  std::vector<T>& mutate() {
    if (!items_ || items_.use_count() > 1) items_ = std::make_shared<std::vector<T>>(get());
    return *items_;
  }

  // Whether both lists hold the very same vector (not merely equal ones).
  bool shares_with(const SharedList& other) const { return items_ && items_ == other.items_; }

  friend bool operator==(const SharedList& a, const SharedList& b) { return a.get() == b.get(); }

 private:
  static const std::vector<T>& no_items() {
    static const std::vector<T> kEmpty;
    return kEmpty;
  }

  // Never changed through while shared: mutate() copies first.
  std::shared_ptr<std::vector<T>> items_;
};

}  // namespace corvexa::llm
