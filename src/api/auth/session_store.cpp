/*
 * Looks up, issues, revokes and saves dashboard sessions in a shared map keyed by token digest.
 * Each operation on a plain token hashes it first and then takes the table's lock. Issuing and
 * revoking hand the changed map to save_sessions before they let go of that lock, while the two
 * lookups never write the file.
 */
#include "api/auth/session_store.h"

#include <mutex>

#include "api/auth/credential_hash.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/serde/serde.h"

namespace corvexa::api {

namespace {

void purge_expired(SessionTable& sessions, std::int64_t now) {
  std::erase_if(sessions, [now](const auto& entry) { return is_token_expired(entry.second.created_at, now); });
}

}  // namespace

std::optional<SessionToken> take_live_session(Guarded<SessionTable>& table, std::string_view token,
                                              std::int64_t now) {
  const std::string key = hash_device_token(token);
  std::unique_lock lock(table.mutex);
  // Purging first means that whatever the find below meets is live. The purge is not saved, so
  // expired entries can stay in the file until the next save.
  purge_expired(table.value, now);
  const auto it = table.value.find(key);
  if (it == table.value.end()) return std::nullopt;
  return it->second;
}

std::optional<SessionToken> find_live_session(const Guarded<SessionTable>& table, std::string_view token,
                                              std::int64_t now) {
  const std::string key = hash_device_token(token);
  std::shared_lock lock(table.mutex);
  const auto it = table.value.find(key);
  // A shared lock does not allow erasing, so an expired entry is answered as missing and left in
  // place.
  if (it == table.value.end() || is_token_expired(it->second.created_at, now)) return std::nullopt;
  return it->second;
}

SessionToken issue_dashboard_session(Guarded<SessionTable>& table, const std::filesystem::path& home,
                                     std::optional<std::string> user_name, std::optional<std::string> user_role,
                                     std::int64_t now) {
  SessionToken session = generate_session_token(now);
  session.user_name = std::move(user_name);
  session.user_role = std::move(user_role);
  std::unique_lock lock(table.mutex);
  table.value.insert_or_assign(hash_device_token(session.token), session);
  save_sessions(table.value, home);
  return session;
}

std::size_t revoke_dashboard_sessions(Guarded<SessionTable>& table, const std::filesystem::path& home,
                                      const std::vector<std::string>& tokens) {
  std::unique_lock lock(table.mutex);
  std::size_t removed = 0;
  // erase answers 0 or 1 for a map key, so an unknown or repeated token adds nothing to the count.
  for (const auto& token : tokens) removed += table.value.erase(hash_device_token(token));
  if (removed > 0) save_sessions(table.value, home);
  return removed;
}

// Takes no lock itself: the callers here already hold the table exclusively, and locking again
// would deadlock.
void save_sessions(const SessionTable& table, const std::filesystem::path& home) {
  SessionTable stored;
  for (const auto& [key, session] : table) {
    SessionToken copy = session;
    copy.token.clear();
    // A key already in digest form is kept, since hashing it again would make the session
    // unfindable; any other key is hashed before it reaches the file.
    stored.insert_or_assign(is_digest_form(key) ? key : hash_device_token(key), std::move(copy));
  }
  const std::string text = core::serde::to_json(stored);
  const std::filesystem::path path = home / "data" / "sessions.json";
  if (auto written = core::atomic_write(path, text, core::FileMode::Secret); !written) {
    core::log::event(core::log::Level::Warn, "Failed to persist sessions: " + written.error().display());
  }
}

}  // namespace corvexa::api
