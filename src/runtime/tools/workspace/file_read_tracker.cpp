/*
 * Answers a repeated file read with a short notice by comparing a hash of the new content with the
 * one stored for the same session and path. Each session has its own records and read counter,
 * created on its first dedup call. The public methods lock the one mutex themselves, so none of
 * them may call another while holding it.
 */
#include "runtime/tools/workspace/file_read_tracker.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "core/digest.h"

namespace corvexa::runtime::tools::workspace {

std::string FileReadRegistry::dedup(const types::SessionId& session, const std::filesystem::path& path,
                                    std::string content) {
  enum class Outcome { First, Unchanged, Changed };
  Outcome outcome = Outcome::First;
  std::uint64_t earlier = 0;
  {
    const std::lock_guard lock(mutex_);
    SessionReadState& state = sessions_[session];
    // Only the digest is stored, so a record stays small however long the file is.
    std::string hash = core::sha256_hex(content);
    const std::uint64_t read = state.next_read;
    // The counter stops at its maximum instead of wrapping to 0, which would make new reads look
    // like the oldest.
    if (state.next_read != std::numeric_limits<std::uint64_t>::max()) ++state.next_read;
    const auto found = state.records.find(path);
    if (found == state.records.end()) {
      state.records.emplace(path, ReadRecord{std::move(hash), read});
    } else {
      earlier = found->second.read;
      // An unchanged read uses up a number but leaves the record alone, so the notice names the
      // read that stored the content. With reads 1 and 2 alike and 3 different, read 2 answers
      // "turn 1", and read 3 also names turn 1 before storing itself as 3.
      if (found->second.content_hash == hash) {
        outcome = Outcome::Unchanged;
      } else {
        outcome = Outcome::Changed;
        found->second = ReadRecord{std::move(hash), read};
      }
    }
    // A call adds at most one record, so a single removal brings 513 back to 512.
    if (state.records.size() > kMaxReadRecordsPerSession) {
      // The oldest read; among equal numbers the first path (map order).
      const auto oldest = std::min_element(state.records.begin(), state.records.end(),
                                           [](const auto& a, const auto& b) { return a.second.read < b.second.read; });
      state.records.erase(oldest);
    }
  }
  switch (outcome) {
    case Outcome::Unchanged:
      return fmt::format("[File already read — content unchanged since turn {}. See above for full content.]",
                         earlier);
    case Outcome::Changed:
      return fmt::format("[File updated since last read at turn {}]\n\n{}", earlier, content);
    case Outcome::First:
      break;
  }
  return content;
}

void FileReadRegistry::reset_session(const types::SessionId& session) {
  const std::lock_guard lock(mutex_);
  const auto found = sessions_.find(session);
  if (found == sessions_.end()) return;
  // The session's entry stays in the map, emptied; forget_session removes the entry itself.
  found->second.records.clear();
  found->second.next_read = 1;
}

void FileReadRegistry::forget_session(const types::SessionId& session) {
  const std::lock_guard lock(mutex_);
  sessions_.erase(session);
}

FileReadRegistry& file_read_registry() {
  // Built on the first call; C++ makes that initialisation safe when several threads arrive
  // together.
  static FileReadRegistry registry;
  return registry;
}

std::string maybe_dedup_file_read(bool enabled, const std::optional<types::SessionId>& session,
                                  const std::filesystem::path& path, std::string content) {
  if (!enabled || !session) return content;
  return file_read_registry().dedup(*session, path, std::move(content));
}

}  // namespace corvexa::runtime::tools::workspace
