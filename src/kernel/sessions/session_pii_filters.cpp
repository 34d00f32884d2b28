/*
 * Keeps one filter per session for reuse, dropping the least recently used when full. Each map
 * entry holds its place in the recency list, so both containers must change together under the
 * mutex.
 */
#include "kernel/sessions/session_pii_filters.h"

#include "runtime/inputs/pii_filter.h"

namespace corvexa::kernel::sessions {

std::shared_ptr<const runtime::inputs::PiiFilter> SessionPiiFilters::filter_for(const types::SessionId& session,
                                                                        const std::vector<std::string>& patterns) {
  std::lock_guard lock(mutex_);
  if (auto found = entries_.find(session); found != entries_.end()) {
    // Splicing moves the node without invalidating the stored iterator.
    recent_.splice(recent_.begin(), recent_, found->second.use);
    if (found->second.patterns == patterns) return found->second.filter;
    // Changed patterns replace the filter in place; holders of the old one keep it through their
    // shared pointer.
    found->second.patterns = patterns;
    found->second.filter = std::make_shared<const runtime::inputs::PiiFilter>(patterns);
    return found->second.filter;
  }
  // Evicts before inserting, so the map never exceeds the limit.
  if (entries_.size() >= kMaxSessionPiiFilters) {
    entries_.erase(recent_.back());
    recent_.pop_back();
  }
  recent_.push_front(session);
  auto filter = std::make_shared<const runtime::inputs::PiiFilter>(patterns);
  entries_.emplace(session, Entry{patterns, filter, recent_.begin()});
  return filter;
}

void SessionPiiFilters::forget(const types::SessionId& session) {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(session);
  if (found == entries_.end()) return;
  recent_.erase(found->second.use);
  entries_.erase(found);
}

std::size_t SessionPiiFilters::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace corvexa::kernel::sessions
