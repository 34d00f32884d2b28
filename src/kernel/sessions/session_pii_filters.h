#pragma once

// The PII filter of each session: one filter, and so one pseudonym map, per
// session for as long as its privacy patterns stay the same, so a value
// keeps its pseudonym from turn to turn of a conversation. At most
// kMaxSessionPiiFilters sessions are kept; the one used longest ago goes
// first (its next turn starts a fresh map). Safe from any thread.

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "types/identity/ids.h"

namespace corvexa::runtime::inputs {
class PiiFilter;
}


namespace corvexa::kernel::sessions {

inline constexpr std::size_t kMaxSessionPiiFilters = 4096;

class SessionPiiFilters {
 public:
  // The filter of `session`: the kept one when it was built from
  // `patterns`, else a new one built from them and kept in its place.
  std::shared_ptr<const runtime::inputs::PiiFilter> filter_for(const types::SessionId& session,
                                                       const std::vector<std::string>& patterns);
  // Forgets the filter of `session`, if any.
  void forget(const types::SessionId& session);
  std::size_t size() const;

 private:
  struct Entry {
    std::vector<std::string> patterns;
    std::shared_ptr<const runtime::inputs::PiiFilter> filter;
    std::list<types::SessionId>::iterator use;  // its place in recent_
  };
  mutable std::mutex mutex_;
  std::unordered_map<types::SessionId, Entry> entries_;  // guarded by mutex_
  std::list<types::SessionId> recent_;                    // guarded by mutex_; most recent first
};

}  // namespace corvexa::kernel::sessions
