#include "kernel/registry/radur_registry.h"

#include <algorithm>
#include <mutex>

namespace corvexa::kernel {

void RadurRegistry::index_tags(const std::string& id, const std::vector<std::string>& tags) {
  for (const auto& tag : tags) {
    auto& ids = ids_by_tag_[tag];
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  }
}

void RadurRegistry::unindex_tags(const std::string& id, const std::vector<std::string>& tags) {
  for (const auto& tag : tags) {
    auto it = ids_by_tag_.find(tag);
    if (it == ids_by_tag_.end()) continue;
    std::erase(it->second, id);
    if (it->second.empty()) ids_by_tag_.erase(it);
  }
}

std::expected<void, types::CorvexaError> RadurRegistry::register_entry(types::RadurEntry entry) {
  {
    std::unique_lock guard(mutex_);
    const std::string id = entry.id.to_string();
    if (id_by_name_.contains(entry.name) || by_id_.contains(id)) {
      return std::unexpected(types::CorvexaError::radur_already_exists(entry.name));
    }
    id_by_name_.emplace(entry.name, id);
    index_tags(id, entry.tags);
    by_id_.emplace(id, std::make_shared<const types::RadurEntry>(std::move(entry)));
  }
  signal_change();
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

std::vector<RadurEntryPtr> RadurRegistry::find_by_tag(std::string_view tag) const {
  std::vector<RadurEntryPtr> out;
  std::shared_lock guard(mutex_);
  const auto ids = ids_by_tag_.find(std::string(tag));
  if (ids == ids_by_tag_.end()) return out;
  for (const auto& id : ids->second) {
    if (auto entry = by_id_.find(id); entry != by_id_.end()) out.push_back(entry->second);
  }
  return out;
}

bool RadurRegistry::update(const types::RadurId& id, const std::function<void(types::RadurEntry&)>& edit,
                           ChangeSignal signal) {
  {
    std::unique_lock guard(mutex_);
    const std::string key = id.to_string();
    auto it = by_id_.find(key);
    if (it == by_id_.end()) return false;
    auto copy = std::make_shared<types::RadurEntry>(*it->second);
    const std::string name = copy->name;
    const std::vector<std::string> old_manifest_tags = copy->manifest.tags;
    edit(*copy);
    copy->name = name;
    // An edit that sets the entry's tags itself is taken as it stands.
    if (copy->tags == it->second->tags && copy->manifest.tags != old_manifest_tags) copy->tags = copy->manifest.tags;
    if (copy->tags != it->second->tags) {
      // Only the tags that came or went move; one kept keeps its place.
      const auto missing_from = [](const std::vector<std::string>& tags, const std::vector<std::string>& other) {
        std::vector<std::string> out;
        for (const auto& tag : tags) {
          if (std::find(other.begin(), other.end(), tag) == other.end()) out.push_back(tag);
        }
        return out;
      };
      unindex_tags(key, missing_from(it->second->tags, copy->tags));
      index_tags(key, missing_from(copy->tags, it->second->tags));
    }
    it->second = std::move(copy);
  }
  if (signal == ChangeSignal::Send) signal_change();
  return true;
}

std::expected<void, types::CorvexaError> RadurRegistry::rename(const types::RadurId& id, std::string_view name) {
  {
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
  }
  signal_change();
  return {};
}

bool RadurRegistry::set_state(const types::RadurId& id, types::RadurState state) {
  return update(id, [&](types::RadurEntry& e) { e.state = state; });
}

RadurEntryPtr RadurRegistry::remove(const types::RadurId& id) {
  RadurEntryPtr entry;
  {
    std::unique_lock guard(mutex_);
    const std::string key = id.to_string();
    auto it = by_id_.find(key);
    if (it == by_id_.end()) return nullptr;
    entry = std::move(it->second);
    by_id_.erase(it);
    id_by_name_.erase(entry->name);
    unindex_tags(key, entry->tags);
  }
  signal_change();
  return entry;
}

}  // namespace corvexa::kernel
