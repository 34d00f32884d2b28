/*
 * Rewrites the users and groups lists of the configuration file after a caller's change.
 * persist_users wraps a users-only change as a change of both lists, persist_identity_sections
 * takes the write lock, and persist_identity_sections_locked does the work. That function edits
 * copies of the running lists, hands two callbacks to rewrite_config_locked, and records the audit
 * entry once the rewrite has succeeded. write_rows puts one list into the open document and is
 * used for both.
 */
#include "api/routes/radur/identity_sections.h"

#include <mutex>
#include <string>

#include "api/auth/credential_tables.h"
#include "core/serde/serde.h"
#include "kernel/api/audit_port.h"
#include "kernel/api/kernel_ports.h"
#include "kernel/config/config_loader.h"

namespace corvexa::api::routes::radur {
namespace {

using Kind = system::ConfigWriteError::Kind;

// Puts `rows` under the root key `key`: an empty list as an empty inline
// array where the file had the key (and nothing where it had not),
// otherwise an array of tables. A row TOML cannot hold is named in
// the error as "serialize <noun> '<name>': <why>".
template <class Row>
std::expected<void, system::ConfigWriteError> write_rows(core::toml::Editor& editor, const std::string& key,
                                                 std::string_view noun, const std::vector<Row>& rows) {
  const std::vector<std::string> path = {key};
  if (rows.empty()) {
    // The removal doubles as the test for whether the file had the key: its result is false when
    // there was nothing to remove.
    auto removed = editor.remove(path);
    if (!removed) {
      return std::unexpected(system::ConfigWriteError{Kind::Internal, "serialize " + key + ": " + removed.error().message});
    }
    // A list the file never named stays unnamed: the operator's lines are
    // left exactly as they were.
    if (!*removed) return {};
    core::serde::Value empty = core::serde::Value::array();
    empty.set_inline(true);
    if (auto set = editor.set(path, empty); !set) {
      return std::unexpected(system::ConfigWriteError{Kind::Internal, "serialize " + key + ": " + set.error().message});
    }
    return {};
  }
  core::serde::Array tables;
  tables.reserve(rows.size());
  for (const Row& row : rows) tables.push_back(core::serde::to_toml_value(row));
  // The rows are passed without a move because the search below needs them again when this call
  // fails.
  if (auto set = editor.set(path, core::serde::Value::array(tables), {.tables_as_headers = true, .array_element = std::nullopt}); set) return {};
  // Name the row TOML cannot hold: each alone in an empty document.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto probe = core::toml::Editor::open(std::string());
    if (!probe) break;
    if (auto set = probe->set(path, core::serde::Value::array({tables[i]}), {.tables_as_headers = true, .array_element = std::nullopt}); !set) {
      return std::unexpected(system::ConfigWriteError{
          Kind::Internal, "serialize " + std::string(noun) + " '" + rows[i].name + "': " + set.error().message});
    }
  }
  return std::unexpected(system::ConfigWriteError{Kind::Internal, "serialize " + key + ": the rows could not be written"});
}

}  // namespace

std::expected<void, system::ConfigWriteError> persist_identity_sections_locked(const AppState& state,
                                                                           std::optional<core::Uuid> actor,
                                                                           std::string_view summary,
                                                                           const IdentityChange& change) {
  if (kernel::config_mode()) return std::unexpected(system::ConfigWriteError{Kind::Managed, {}});
  const auto& audit = state.kernel->ports().audit;
  // Checked before the file is touched, so a change is not written and then left without a port to
  // record it.
  if (!audit) return std::unexpected(system::ConfigWriteError{Kind::Internal, "kernel unavailable"});
  const auto running = state.kernel->config_ref();
  // Copies, so a change that fails halfway leaves the running configuration as it was.
  std::vector<types::UserConfig> users = running->users;
  std::vector<types::GroupConfig> groups = running->groups;
  if (auto changed = change(users, groups); !changed) return std::unexpected(std::move(changed.error()));

  // This callback and the next borrow locals by reference, so they must not be kept beyond this
  // call.
  const auto edit = [&](core::toml::Editor& editor) -> std::expected<void, system::ConfigWriteError> {
    if (auto written = write_rows(editor, "users", "user", users); !written) return written;
    return write_rows(editor, "groups", "group", groups);
  };
  const auto refresh_keys = [&](const types::KernelConfig& written) {
    // Built from the configuration just written, since the running one still holds the old users
    // until the reload.
    replace_user_key_rows(auth_snapshot_of(written, state.kernel->home_dir()), state.credentials);
  };
  if (auto rewritten = system::rewrite_config_locked(state, edit, refresh_keys); !rewritten) return rewritten;
  audit->record_audit("system", memory::AuditAction::ConfigChange, std::string(summary), "completed", actor, "api");
  return {};
}

std::expected<void, system::ConfigWriteError> persist_identity_sections(const AppState& state,
                                                                    std::optional<core::Uuid> actor,
                                                                    std::string_view summary,
                                                                    const IdentityChange& change) {
  // Held from the copying of the lists to the end of the write. Otherwise two changes could start
  // from the same lists and the later write would drop the earlier one's edit.
  std::unique_lock lock(state.config_write_lock);
  return persist_identity_sections_locked(state, actor, summary, change);
}

std::expected<void, system::ConfigWriteError> persist_users(const AppState& state, std::optional<core::Uuid> actor,
                                                    std::string_view summary, const UsersChange& change) {
  // The groups parameter is left unnamed because it is not edited here, yet the groups are still
  // written back with the users.
  return persist_identity_sections(state, actor, summary,
                                   [&](std::vector<types::UserConfig>& users, std::vector<types::GroupConfig>&) {
                                     return change(users);
                                   });
}

}  // namespace corvexa::api::routes::radur
