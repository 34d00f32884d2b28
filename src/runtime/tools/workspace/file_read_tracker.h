#pragma once

// The memory, per session, of which files were read and with what content, so
// that a second read of an unchanged file answers a one-line notice instead
// of the whole text again. The agent loop resets a session when it compacts
// or folds the history (the earlier texts are then gone from the context);
// the kernel forgets a session when it goes away. Nothing persists.
//
// Threading: one mutex guards all sessions; it is held only for one look-up
// and update (hashing included), never across a wait.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "types/identity/ids.h"

namespace corvexa::runtime::tools::workspace {

// Files remembered per session; the record of the oldest read goes first.
inline constexpr std::size_t kMaxReadRecordsPerSession = 512;

class FileReadRegistry {
 public:
  // The text to hand the model for a read of `path` that returned `content`:
  // the content itself on the first read, "[File already read — ...]" when
  // it is unchanged since the read that stored it, or "[File updated since
  // last read at turn N]" and the content when it changed. Read numbers
  // count per session from 1.
  std::string dedup(const types::SessionId& session, const std::filesystem::path& path, std::string content);
  // Empties the session's records and restarts its numbering at 1; a session
  // without state is left alone.
  void reset_session(const types::SessionId& session);
  // Removes the session's state.
  void forget_session(const types::SessionId& session);

 private:
  struct ReadRecord {
    std::string content_hash;
    std::uint64_t read = 0;
  };
  struct SessionReadState {
    std::map<std::filesystem::path, ReadRecord> records;  // ordered by path components
    std::uint64_t next_read = 1;
  };

  std::mutex mutex_;
  std::unordered_map<types::SessionId, SessionReadState> sessions_;  // guarded by mutex_
};

// The registry every turn of this process shares.
FileReadRegistry& file_read_registry();

// The shared registry's dedup when `enabled` (the kernel's
// deduplicate_file_reads switch) and a session is known; otherwise `content`
// unchanged, and no state is created.
std::string maybe_dedup_file_read(bool enabled, const std::optional<types::SessionId>& session,
                                  const std::filesystem::path& path, std::string content);

}  // namespace corvexa::runtime::tools::workspace
