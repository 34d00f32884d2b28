#include "kernel/handle/radur_bindings.h"

#include <algorithm>

namespace corvexa::kernel {

std::uint32_t binding_specificity(const BindingMatchRule& rule) {
  std::uint32_t weight = 0;
  if (rule.peer_id) weight += 8;
  if (rule.guild_id) weight += 4;
  if (!rule.roles.empty()) weight += 2;
  if (rule.account_id) weight += 2;
  if (rule.channel) weight += 1;
  return weight;
}

std::vector<RadurBinding> RadurBindings::list() const {
  std::lock_guard guard(mutex_);
  return bindings_;
}

bool RadurBindings::add(RadurBinding binding) {
  std::lock_guard guard(mutex_);
  if (bindings_.size() >= kRadurBindingsMax) return false;
  bindings_.push_back(std::move(binding));
  std::ranges::stable_sort(bindings_, [](const RadurBinding& a, const RadurBinding& b) {
    return binding_specificity(a.match_rule) > binding_specificity(b.match_rule);
  });
  return true;
}

std::optional<RadurBinding> RadurBindings::remove(std::size_t index) {
  std::lock_guard guard(mutex_);
  if (index >= bindings_.size()) return std::nullopt;
  auto removed = std::move(bindings_[index]);
  bindings_.erase(bindings_.begin() + static_cast<std::ptrdiff_t>(index));
  return removed;
}

}  // namespace corvexa::kernel
