#pragma once

// The binding rules that route channel messages to agents, kept most
// specific first: a peer counts 8, a guild 4, a non-empty role list 2, an
// account 2, a channel 1. Rules of equal weight keep their insertion order.
//
// Threading: one mutex, held only for a copy, an insertion with its sort,
// or a removal.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace corvexa::kernel {

inline constexpr std::size_t kRadurBindingsMax = 10'000;

struct BindingMatchRule {
  std::optional<std::string> channel;
  std::optional<std::string> account_id;
  std::optional<std::string> peer_id;
  std::optional<std::string> guild_id;
  std::vector<std::string> roles;
  friend bool operator==(const BindingMatchRule&, const BindingMatchRule&) = default;
};

struct RadurBinding {
  std::string radur;  // the target agent, by name or id
  BindingMatchRule match_rule;
  friend bool operator==(const RadurBinding&, const RadurBinding&) = default;
};

std::uint32_t binding_specificity(const BindingMatchRule& rule);

class RadurBindings {
 public:
  std::vector<RadurBinding> list() const;
  // False (nothing added) when kRadurBindingsMax rules are held.
  bool add(RadurBinding binding);
  // The removed rule; none when `index` is at or past the end.
  std::optional<RadurBinding> remove(std::size_t index);

 private:
  mutable std::mutex mutex_;
  std::vector<RadurBinding> bindings_;  // guarded by mutex_
};

}  // namespace corvexa::kernel
