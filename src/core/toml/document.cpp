/*
 * Finds and appends the keys of one table, scanning the entries while they are few and using a
 * hash index from name to position once they are many. The index stores positions because growing
 * the vector moves the entries.
 */
#include "core/toml/document.h"

namespace corvexa::core::toml {

namespace {
constexpr std::size_t kIndexFrom = 16;
}

Entry* Table::find(std::string_view key) {
  return const_cast<Entry*>(static_cast<const Table*>(this)->find(key));
}

const Entry* Table::find(std::string_view key) const {
  if (index_) {
    auto it = index_->find(key);
    return it == index_->end() ? nullptr : &entries[it->second];
  }
  for (const auto& e : entries) {
    if (e.key.name == key) return &e;
  }
  return nullptr;
}

Entry& Table::add(Entry entry) {
  entries.push_back(std::move(entry));
  // The 17th entry indexes all entries at once; later ones add only themselves.
  if (!index_ && entries.size() > kIndexFrom) {
    index_ = std::make_unique<Index>();
    for (std::uint32_t i = 0; i < entries.size(); ++i) index_->emplace(entries[i].key.name, i);
  } else if (index_) {
    index_->emplace(entries.back().key.name, static_cast<std::uint32_t>(entries.size() - 1));
  }
  return entries.back();
}

}  // namespace corvexa::core::toml
