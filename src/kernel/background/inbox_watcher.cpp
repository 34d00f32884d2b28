#include "kernel/background/inbox_watcher.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <limits>
#include <system_error>

#include "core/fs_capped.h"
#include "core/log.h"
#include "core/text.h"
#include "kernel/background/inbox_status.h"

namespace corvexa::kernel {

namespace fs = std::filesystem;
using core::log::Level;

namespace {

constexpr std::string_view kQuarantineMark = ".quarantined.";

std::string stamp_of(core::Timestamp at) {
  return fmt::format("{:%Y%m%d_%H%M%S}", std::chrono::floor<std::chrono::seconds>(at));
}

std::int64_t nanos_of(core::Timestamp at) { return at.time_since_epoch().count(); }

bool all_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](unsigned char c) { return std::isdigit(c) != 0; });
}

// Exists, or why the question failed.
std::expected<bool, std::string> entry_exists(const fs::path& path) {
  std::error_code code;
  const bool there = fs::exists(fs::symlink_status(path, code));
  if (code && code != std::errc::no_such_file_or_directory) return std::unexpected(code.message());
  return there;
}

std::expected<fs::path, std::string> rename_to(const fs::path& from, const fs::path& to) {
  std::error_code code;
  fs::rename(from, to, code);
  if (code) return std::unexpected(code.message());
  return to;
}

}  // namespace

bool is_quarantined_name(std::string_view name) {
  const std::size_t mark = name.rfind(kQuarantineMark);
  if (mark == std::string_view::npos) return false;
  const std::string_view rest = name.substr(mark + kQuarantineMark.size());
  const std::size_t dot = rest.find('.');
  const std::string_view stamp = rest.substr(0, dot);
  if (stamp.size() != 15 || stamp[8] != '_' || !all_digits(stamp.substr(0, 8)) || !all_digits(stamp.substr(9))) {
    return false;
  }
  return dot == std::string_view::npos || all_digits(rest.substr(dot + 1));
}

InboxMessage inbox_message_of(std::string_view text, const std::optional<std::string>& default_radur) {
  std::string_view first = text.substr(0, text.find('\n'));
  if (first.ends_with('\r')) first.remove_suffix(1);
  first = core::trim_white_space(first);
  if (first.size() >= 6 && (first.starts_with("radur:") || first.starts_with("Radur:") || first.starts_with("RADUR:"))) {
    InboxMessage out{std::string(core::trim_white_space(first.substr(6))), {}};
    const std::size_t newline = text.find('\n');
    std::string body;
    if (newline != std::string_view::npos) {
      std::string_view rest = text.substr(newline + 1);
      while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        body.append(line);
        body.push_back('\n');
        if (end == std::string_view::npos) break;
        rest = rest.substr(end + 1);
      }
    }
    out.body = std::string(core::trim_white_space(body));
    return out;
  }
  return InboxMessage{default_radur.value_or("assistant"), std::string(text)};
}

std::string inbox_turn_text(std::string_view file_name, std::string_view body) {
  return fmt::format("[INBOX FILE: {}]\n{}", file_name, body);
}

std::expected<fs::path, std::string> move_to_processed_at(const fs::path& path, const fs::path& processed,
                                                          core::Timestamp at) {
  const std::string stem = path.stem().string();
  const std::string extension = path.extension().string();
  const std::string stamp = stamp_of(at);
  fs::path target = processed / fmt::format("{}_{}{}", stem, stamp, extension);
  auto taken = entry_exists(target);
  if (!taken) return std::unexpected(taken.error());
  for (std::uint64_t counter = 0; *taken; ++counter) {
    if (counter > std::numeric_limits<std::uint32_t>::max()) {
      return std::unexpected(std::string("exhausted processed-file collision suffixes"));
    }
    target = processed / fmt::format("{}_{}.{}.{}{}", stem, stamp, nanos_of(at), counter, extension);
    taken = entry_exists(target);
    if (!taken) return std::unexpected(taken.error());
  }
  auto moved = rename_to(path, target);
  if (moved) core::log::event(Level::Debug, "Inbox: moved file to processed", {{"from", path.string()}, {"to", target.string()}});
  return moved;
}

std::expected<fs::path, std::string> quarantine_in_place(const fs::path& path) {
  const std::string name = path.has_filename() ? path.filename().string() : std::string("inbox_file");
  fs::path target = path.parent_path() / (name + std::string(kQuarantineMark) + stamp_of(core::now_utc()));
  auto taken = entry_exists(target);
  if (!taken) return std::unexpected(taken.error());
  if (*taken) {
    target = fs::path(target.string() + "." + std::to_string(nanos_of(core::now_utc())));
    taken = entry_exists(target);
    if (!taken) return std::unexpected(taken.error());
    if (*taken) return std::unexpected("quarantine target already exists: " + target.string());
  }
  auto renamed = rename_to(path, target);
  if (renamed) {
    core::log::event(Level::Warn, "Inbox: quarantined file in place to break spin loop",
                     {{"from", path.string()}, {"to", target.string()}});
  }
  return renamed;
}

bool finalize_inbox_file(const fs::path& path, const fs::path& processed) {
  auto moved = move_to_processed_at(path, processed, core::now_utc());
  if (moved) return true;
  core::log::event(Level::Warn, "Inbox: failed to move file to processed dir, attempting quarantine rename",
                   {{"path", path.string()}, {"error", moved.error()}});
  auto quarantined = quarantine_in_place(path);
  if (quarantined) return true;
  core::log::event(Level::Warn, "Inbox: quarantine rename also failed; deferring finalization",
                   {{"path", path.string()}, {"error", quarantined.error()}});
  return false;
}

InboxWatcher::InboxWatcher(fs::path dir, std::optional<std::string> default_radur,
                           std::function<void(InboxDispatch)> dispatch)
    : dir_(std::move(dir)),
      processed_(dir_ / kInboxProcessedFolder),
      default_radur_(std::move(default_radur)),
      dispatch_(std::move(dispatch)) {}

void InboxWatcher::complete(fs::path path, bool finalised) {
  std::lock_guard lock(completions_mutex_);
  completions_.emplace_back(std::move(path), finalised);
}

void InboxWatcher::drain_completions() {
  std::vector<std::pair<fs::path, bool>> done;
  {
    std::lock_guard lock(completions_mutex_);
    done.swap(completions_);
  }
  for (auto& [path, finalised] : done) {
    if (finalised) {
      claimed_.erase(path);
    } else {
      pending_.insert(path);
    }
  }
}

void InboxWatcher::retry_pending() {
  const std::set<fs::path> snapshot = pending_;
  for (const fs::path& path : snapshot) {
    auto there = entry_exists(path);
    if (!there) {
      core::log::event(Level::Warn, "Inbox: failed to inspect pending finalization",
                       {{"path", path.string()}, {"error", there.error()}});
      continue;
    }
    if (!*there || finalize_inbox_file(path, processed_)) {
      pending_.erase(path);
      claimed_.erase(path);
    }
  }
}

void InboxWatcher::finalize_now(const fs::path& path) {
  if (finalize_inbox_file(path, processed_)) return;
  claimed_.insert(path);
  pending_.insert(path);
}

void InboxWatcher::consider(const fs::directory_entry& entry, const RadurRegistry& registry, core::Timestamp now) {
  const fs::path& path = entry.path();
  std::error_code code;
  const fs::file_status own = entry.symlink_status(code);
  if (code) {
    core::log::event(Level::Debug, "Inbox: failed to inspect directory entry",
                     {{"path", path.string()}, {"error", code.message()}});
    return;
  }
  if (fs::is_directory(own) || claimed_.contains(path)) return;
  const std::string name = path.filename().string();
  if (is_quarantined_name(name) || name.starts_with('.')) return;
  const fs::file_status target = fs::status(path, code);
  if (code) return;
  const auto modified = fs::last_write_time(path, code);
  if (code) return;
  const auto written = std::chrono::file_clock::to_sys(modified);
  if (written <= now && now - written < kInboxSettleTime) {
    core::log::event(Level::Debug, "Inbox: file modified recently, deferring until writes settle",
                     {{"path", path.string()}});
    return;
  }
  const std::uintmax_t size = fs::is_regular_file(target) ? fs::file_size(path, code) : 0;
  if (code) return;
  if (size > kInboxMaxFileBytes) {
    core::log::event(Level::Warn, "Inbox: skipping file (exceeds 1 MB limit)", {{"path", path.string()}, {"size", size}});
    return;
  }
  if (!is_text_file(path)) {
    core::log::event(Level::Debug, "Inbox: skipping non-text file", {{"path", path.string()}});
    return;
  }
  auto text = core::read_file_capped(path, kInboxMaxFileBytes);
  std::optional<std::string> unreadable;
  if (!text) {
    unreadable = text.error().display();
  } else if (!core::is_valid_utf8(*text)) {
    unreadable = "stream did not contain valid UTF-8";
  }
  if (unreadable) {
    core::log::event(Level::Debug, "Inbox: skipping unreadable file", {{"path", path.string()}, {"error", *unreadable}});
    return;
  }
  if (core::is_blank(*text)) {
    finalize_now(path);
    return;
  }
  InboxMessage message = inbox_message_of(*text, default_radur_);
  const auto agent = registry.find_by_name(message.radur);
  if (!agent) {
    core::log::event(Level::Warn, "Inbox: target agent not found in registry",
                     {{"path", path.string()}, {"radur", message.radur}});
    finalize_now(path);
    return;
  }
  claimed_.insert(path);
  dispatch_(InboxDispatch{path, name, message.radur, agent->id, inbox_turn_text(name, message.body)});
}

void InboxWatcher::scan(const RadurRegistry& registry, core::Timestamp now) {
  drain_completions();
  retry_pending();
  std::error_code code;
  fs::directory_iterator it(dir_, code);
  if (code) {
    core::log::event(Level::Warn, "Inbox: failed to read directory", {{"error", code.message()}});
    return;
  }
  for (const fs::directory_iterator end; it != end; it.increment(code)) {
    if (code) return;
    consider(*it, registry, now);
  }
}

}  // namespace corvexa::kernel
