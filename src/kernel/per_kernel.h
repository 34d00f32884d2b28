#pragma once

// One value per live kernel, kept beside the kernel rather than in it, for
// components that boot builds and turns read. Entries are keyed by the
// kernel's ownership, so a kernel made later at the same address never sees
// an earlier one's value, and entries of kernels that are gone are dropped
// on the next write.
// Threading: any thread; one lock per holder.

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace corvexa::kernel {

class CorvexaKernel;

template <class T>
class PerKernel {
 public:
  using Owner = std::weak_ptr<const CorvexaKernel>;

  // Replaces the owner's value; null removes it.
  void set(const Owner& owner, std::shared_ptr<T> value) {
    const std::lock_guard guard(lock_);
    std::erase_if(held_, [&](const Held& h) { return h.owner.expired() || same_owner(h.owner, owner); });
    if (value) held_.push_back(Held{owner, std::move(value)});
  }

  // The owner's value; null when none is held.
  std::shared_ptr<T> get(const Owner& owner) const {
    const std::lock_guard guard(lock_);
    for (const Held& h : held_) {
      if (!h.owner.expired() && same_owner(h.owner, owner)) return h.value;
    }
    return nullptr;
  }

 private:
  struct Held {
    Owner owner;
    std::shared_ptr<T> value;
  };

  static bool same_owner(const Owner& a, const Owner& b) { return !a.owner_before(b) && !b.owner_before(a); }

  mutable std::mutex lock_;
  std::vector<Held> held_;  // guarded by lock_
};

}  // namespace corvexa::kernel
