#include "kernel/registry/radur_registry.h"

#include <algorithm>
#include <mutex>

namespace corvexa::kernel {

std::expected<void, types::CorvexaError> RadurRegistry::register_entry(types::RadurEntry entry) {
  std::unique_lock guard(mutex_);
  const std::string id = entry.id.to_string();
  if (id_by_name_.contains(entry.name) || by_id_.contains(id)) {
    return std::unexpected(types::CorvexaError::radur_already_exists(entry.name));
  }
  id_by_name_.emplace(entry.name, id);
  by_id_.emplace(id, std::make_shared<const types::RadurEntry>(std::move(entry)));
  return {};
}

RadurEntryPtr RadurRegistry::get(const types::RadurId& id) const {
  std::shared_lock guard(mutex_);
  auto it = by_id_.find(id.to_string());
  return it == by_id_.end() ? nullptr : it->second;
}

RadurEntryPtr RadurRegistry::find_by_name(std::string_view name) const {
  std::shared_lock guard(mutex_);
  auto it = id_by_name_.find(std::string(name));
  if (it == id_by_name_.end()) return nullptr;
  auto entry = by_id_.find(it->second);
  return entry == by_id_.end() ? nullptr : entry->second;
}

std::vector<RadurEntryPtr> RadurRegistry::list() const {
  std::vector<RadurEntryPtr> out;
  {
    std::shared_lock guard(mutex_);
    out.reserve(by_id_.size());
    for (const auto& [id, entry] : by_id_) out.push_back(entry);
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a->name < b->name; });
  return out;
}

std::size_t RadurRegistry::count() const {
  std::shared_lock guard(mutex_);
  return by_id_.size();
}

bool RadurRegistry::update(const types::RadurId& id, const std::function<void(types::RadurEntry&)>& edit) {
  std::unique_lock guard(mutex_);
  auto it = by_id_.find(id.to_string());
  if (it == by_id_.end()) return false;
  auto copy = std::make_shared<types::RadurEntry>(*it->second);
  const std::string name = copy->name;
  edit(*copy);
  copy->name = name;
  it->second = std::move(copy);
  return true;
}

std::expected<void, types::CorvexaError> RadurRegistry::rename(const types::RadurId& id, std::string_view name) {
  std::unique_lock guard(mutex_);
  const std::string key = id.to_string();
  auto it = by_id_.find(key);
  if (it == by_id_.end()) return std::unexpected(types::CorvexaError::radur_not_found(key));
  const auto holder = id_by_name_.find(std::string(name));
  if (holder != id_by_name_.end() && holder->second != key) {
    return std::unexpected(types::CorvexaError::radur_already_exists(std::string(name)));
  }
  auto copy = std::make_shared<types::RadurEntry>(*it->second);
  id_by_name_.erase(copy->name);
  copy->name = std::string(name);
  copy->manifest.name = std::string(name);
  id_by_name_.emplace(copy->name, key);
  it->second = std::move(copy);
  return {};
}

bool RadurRegistry::set_state(const types::RadurId& id, types::RadurState state) {
  return update(id, [&](types::RadurEntry& e) { e.state = state; });
}

RadurEntryPtr RadurRegistry::remove(const types::RadurId& id) {
  std::unique_lock guard(mutex_);
  auto it = by_id_.find(id.to_string());
  if (it == by_id_.end()) return nullptr;
  RadurEntryPtr entry = std::move(it->second);
  by_id_.erase(it);
  id_by_name_.erase(entry->name);
  return entry;
}

}  // namespace corvexa::kernel
