#pragma once

// The file inbox: a text file dropped into the inbox folder becomes one user
// message to an agent (named by a "radur:" line at its top, else the
// configured default agent, else "assistant"). The watcher scans the folder
// at its period, takes each text file that has stopped changing, hands it
// to a dispatch job that runs the turn, and then takes the file out of the
// inbox: moved to "processed" under a time-stamped name or, when that
// fails, renamed in place to a quarantined name the scan skips.
//
// Threading: one InboxWatcher is scanned by one task; dispatch jobs run on
// other threads and report back only through complete().

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/time.h"
#include "kernel/registry/radur_registry.h"

namespace corvexa::kernel {

// Files larger than this stay in the inbox, reported at every scan.
inline constexpr std::uintmax_t kInboxMaxFileBytes = 1024 * 1024;
// A file written more recently than this may still be being written.
inline constexpr std::chrono::seconds kInboxSettleTime{2};

// Whether `name` is one quarantine_in_place gives: ".quarantined.", a
// "YYYYMMDD_HHMMSS" stamp and optionally "." and digits.
bool is_quarantined_name(std::string_view name);

// The agent a file's text addresses and the body sent to it.
struct InboxMessage {
  std::string radur;
  std::string body;
};
InboxMessage inbox_message_of(std::string_view text, const std::optional<std::string>& default_radur);

// "[INBOX FILE: name]", a line feed, the body.
std::string inbox_turn_text(std::string_view file_name, std::string_view body);

// Moves `path` into `processed` as stem_YYYYMMDD_HHMMSS.ext (a nanosecond
// and counter suffix when that is taken); the new path or why not.
std::expected<std::filesystem::path, std::string> move_to_processed_at(const std::filesystem::path& path,
                                                                       const std::filesystem::path& processed,
                                                                       core::Timestamp at);
// Renames `path` to name.quarantined.YYYYMMDD_HHMMSS (with a nanosecond
// suffix when taken) in its own folder.
std::expected<std::filesystem::path, std::string> quarantine_in_place(const std::filesystem::path& path);
// Moves, else quarantines; true when the file no longer has its name.
bool finalize_inbox_file(const std::filesystem::path& path, const std::filesystem::path& processed);

// One file handed to an agent.
struct InboxDispatch {
  std::filesystem::path path;
  std::string file_name;
  std::string radur_name;
  types::RadurId radur;
  std::string message;  // the turn's text
};

class InboxWatcher {
 public:
  // `dispatch` starts the turn of one file and must end by calling
  // complete() with the file's path and finalize_inbox_file's answer.
  InboxWatcher(std::filesystem::path dir, std::optional<std::string> default_radur,
               std::function<void(InboxDispatch)> dispatch);

  const std::filesystem::path& processed_dir() const { return processed_; }
  // Replaces the dispatch (for a dispatch that must refer to this watcher);
  // before the first scan only.
  void set_dispatch(std::function<void(InboxDispatch)> dispatch) { dispatch_ = std::move(dispatch); }

  // One scan at `now`.
  void scan(const RadurRegistry& registry, core::Timestamp now);
  // A dispatch job's report; callable from any thread.
  void complete(std::filesystem::path path, bool finalised);

  bool is_claimed(const std::filesystem::path& path) const { return claimed_.contains(path); }

 private:
  void drain_completions();
  void retry_pending();
  void finalize_now(const std::filesystem::path& path);
  void consider(const std::filesystem::directory_entry& entry, const RadurRegistry& registry, core::Timestamp now);

  std::filesystem::path dir_;
  std::filesystem::path processed_;
  std::optional<std::string> default_radur_;
  std::function<void(InboxDispatch)> dispatch_;
  std::set<std::filesystem::path> claimed_;  // never dispatched again while here
  std::set<std::filesystem::path> pending_;  // finalisation to retry; also claimed
  std::mutex completions_mutex_;
  std::vector<std::pair<std::filesystem::path, bool>> completions_;
};

}  // namespace corvexa::kernel
