/*
 * Serves the user rows of the configuration over HTTP. Reads take the running configuration from
 * config_ref and render its rows as JSON. Writes parse and check the body first, then pass a
 * callback to radur::persist_identity_sections_locked or radur::persist_users; the callback edits
 * the vectors it is handed, and an error it returns becomes the HTTP answer through
 * user_write_error. Handlers that call the locked form take state.config_write_lock themselves and
 * keep it until they return, so the avatar work after the write is under the same lock. Existence
 * and conflict checks that decide a write sit inside the callback, where the rows being changed
 * are in view.
 */
#include "api/routes/users/user_routes.h"

#include <algorithm>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "api/auth/credential_hash.h"
#include "api/errors/api_error.h"
#include "api/http/error_body.h"
#include "api/http/json_body.h"
#include "api/routes/radur/identity_sections.h"
#include "api/routes/users/user_policy.h"
#include "api/routes/users/user_records.h"
#include "core/digest.h"
#include "core/log.h"
#include "core/random.h"
#include "core/text.h"
#include "kernel/api/audit_port.h"
#include "kernel/api/kernel_ports.h"
#include "memory/channel_identity_store.h"
#include "types/identity/avatar_files.h"
#include "types/identity/ids.h"

namespace corvexa::api::routes::users {
namespace {

using Kind = system::ConfigWriteError::Kind;
using WriteResult = std::expected<void, system::ConfigWriteError>;

// Random bytes of a rotated API key (shown as twice as many hex digits).
constexpr std::size_t kApiKeyBytes = 32;

// Wraps a kind and a message as the error side of a WriteResult, so a persist callback can turn a
// change down with a single return.
std::unexpected<system::ConfigWriteError> refuse(Kind kind, std::string message) {
  return std::unexpected(system::ConfigWriteError{kind, std::move(message)});
}

std::string not_found_text(std::string_view name) { return fmt::format("user '{}' not found", name); }

// Asks the running configuration at each call instead of keeping a path. The write handlers call
// it after their write has succeeded.
std::filesystem::path avatars_dir(const AppState& state) {
  return state.kernel->config_ref()->effective_user_avatars_dir();
}

// The first row named `name` byte for byte, or the end.
std::vector<types::UserConfig>::iterator find_user(std::vector<types::UserConfig>& users, std::string_view name) {
  return std::find_if(users.begin(), users.end(), [&](const types::UserConfig& user) { return user.name == name; });
}

// A user row from a create or replace body, checked as every user write
// checks it. `keep_hash` says the body left "api_key_hash" out.
struct CheckedUpsert {
  std::string name;
  std::string role;
  std::map<std::string, std::string> channel_bindings;
  // Empty both for a null hash and for one that was left out; keep_hash is what tells the two
  // apart.
  std::optional<std::string> api_key_hash;
  bool keep_hash = false;
};

// The checks run in the order name, role, hash and stop at the first failure, so a body with a bad
// name and a bad role reports the name alone. The row carries the values the validators return,
// not the raw text of the body.
std::expected<CheckedUpsert, std::string> check_upsert(const UserUpsert& body, bool hash_given) {
  auto name = validate_name(body.name);
  if (!name) return std::unexpected(std::move(name.error()));
  auto role = validate_role(body.role);
  if (!role) return std::unexpected(std::move(role.error()));
  // With hash_given false the validator sees no hash at all, and the flag comes back inverted as
  // keep_hash, so an update knows to leave the stored one alone.
  auto hash = validate_api_key_hash(hash_given ? body.api_key_hash : std::nullopt);
  if (!hash) return std::unexpected(std::move(hash.error()));
  return CheckedUpsert{std::move(*name), std::move(*role), body.channel_bindings, std::move(*hash), !hash_given};
}

// Builds a row for a user that does not exist yet, so keep_hash plays no part: there is no earlier
// hash to keep. Fields not set here stay as UserConfig initialises them.
types::UserConfig new_row(const CheckedUpsert& checked) {
  types::UserConfig row;
  row.name = checked.name;
  row.role = checked.role;
  row.channel_bindings = checked.channel_bindings;
  row.api_key_hash = checked.api_key_hash;
  return row;
}

// The body read as a UserUpsert, with whether it named "api_key_hash".
std::expected<std::pair<UserUpsert, bool>, HttpResponse> read_upsert(const HttpRequest& request) {
  auto body = read_json_body<UserUpsert>(request);
  if (!body) return std::unexpected(std::move(body.error()));
  // The request is read a second time as a plain tree because the optional in UserUpsert is empty
  // for a null hash and for a missing key alike, while the tree still shows whether the key was
  // there.
  auto tree = read_json_tree(request);
  if (!tree) return std::unexpected(std::move(tree.error()));
  return std::make_pair(std::move(*body), api_key_hash_given(*tree));
}

HttpResponse list_users(const AppState& state) {
  // Holding one configuration for the whole loop makes the rows and the avatar directory belong to
  // the same state, even if a write replaces the running configuration meanwhile.
  const auto config = state.kernel->config_ref();
  const auto dir = config->effective_user_avatars_dir();
  Json out = Json::array();
  for (const auto& user : config->users) out.push_back(user_view(user, dir));
  return json_response(out);
}

// Serves both the user view and the policy view; `policy` picks which one. The name has to match
// byte for byte, and a name without a row gives 404.
HttpResponse get_user(const AppState& state, const HttpRequest& request, bool policy) {
  const std::string name = path_name(request, "name");
  const auto config = state.kernel->config_ref();
  for (const auto& user : config->users) {
    if (user.name != name) continue;
    return json_response(policy ? user_policy_view(user) : user_view(user, config->effective_user_avatars_dir()));
  }
  return err_response(404, not_found_text(name));
}

HttpResponse create_user(const AppState& state, const HttpRequest& request) {
  auto body = read_upsert(request);
  if (!body) return std::move(body.error());
  // A create passes true whatever the body held, since a new user has no stored hash to fall back
  // on: a missing hash means the row starts without one.
  auto checked = check_upsert(body->first, true);
  if (!checked) return err_response(400, checked.error());
  const types::UserConfig row = new_row(*checked);
  const std::string conflict = fmt::format("user '{}' already exists", row.name);
  {
    // An early look without the write lock, so a plain duplicate is answered 409 without waiting
    // for other writers. It does not settle the matter, because another request may add the same
    // name before the lock is taken.
    const auto config = state.kernel->config_ref();
    if (std::any_of(config->users.begin(), config->users.end(), [&](const auto& u) { return u.name == row.name; })) {
      return err_response(409, conflict);
    }
  }
  std::unique_lock lock(state.config_write_lock);
  auto written = radur::persist_identity_sections_locked(
      state, actor_of(request), "users updated",
      [&](std::vector<types::UserConfig>& users, std::vector<types::GroupConfig>&) -> WriteResult {
        // The deciding check: the lock is held here, so no other handler that takes it can add the
        // name between this line and the push_back.
        if (find_user(users, row.name) != users.end()) return refuse(Kind::Conflict, conflict);
        users.push_back(row);
        return {};
      });
  if (!written) return user_write_error(written.error());
  const auto dir = avatars_dir(state);
  // Avatar files are found by a stem derived from the name, so pictures left by an earlier user of
  // this name would otherwise show up on the new one.
  clear_avatar_stem(dir, row.name);
  return json_response(user_view(row, dir), 201);
}

// Moves the avatar files of `from` to the stem of `to`, after clearing
// whatever `to` already had; stops at the first rename that fails for any
// reason but a missing file.
std::expected<void, std::string> move_user_avatar(const std::filesystem::path& dir, std::string_view from,
                                                  std::string_view to) {
  const std::string old_stem = types::avatar_id(from);
  const std::string new_stem = types::avatar_id(to);
  // Clears the target stem under each known extension before moving anything. If the target had a
  // file with one extension and the moved picture has another, the rename would not overwrite it
  // and both would remain. A failed removal is only logged, and the move still goes ahead.
  for (const std::string_view extension : types::kAvatarExtensions) {
    const auto path = dir / (new_stem + "." + std::string(extension));
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
      core::log::event(core::log::Level::Warn,
                       "stale avatar under the rename target survived the clear; it may shadow the moved picture",
                       {{"path", path.string()}, {"error", ec.message()}});
    }
  }
  for (const std::string_view extension : types::kAvatarExtensions) {
    const std::string suffix = "." + std::string(extension);
    std::error_code ec;
    std::filesystem::rename(dir / (old_stem + suffix), dir / (new_stem + suffix), ec);
    // A missing source is normal, as a user need not have a file for each extension. Another error
    // ends the loop at once, and files renamed in earlier rounds stay under the new stem.
    if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(ec.message());
  }
  return {};
}

// Replaces the row named `from` by `checked` in `users` (keeping its other
// fields) and, on a rename, moves its group memberships.
WriteResult apply_update(std::vector<types::UserConfig>& users, std::vector<types::GroupConfig>& groups,
                         std::string_view from, const CheckedUpsert& checked, types::UserConfig& result) {
  const auto row = find_user(users, from);
  if (row == users.end()) return refuse(Kind::NotFound, not_found_text(from));
  // Both refusals come before the first assignment, so a missing row or a taken name leaves
  // `users` and `groups` as they were. Without a rename the conflict search is skipped, since it
  // would find the row itself.
  const bool renamed = checked.name != from;
  if (renamed && find_user(users, checked.name) != users.end()) {
    return refuse(Kind::Conflict, fmt::format("another user named '{}' already exists", checked.name));
  }
  // `from` must not be a view into this row, because the assignment would change the text it
  // refers to and the group loop below still needs the old name. The caller passes its own string.
  row->name = checked.name;
  row->role = checked.role;
  row->channel_bindings = checked.channel_bindings;
  if (!checked.keep_hash) row->api_key_hash = checked.api_key_hash;
  // Copied out because the handler builds its answer after the callback has ended, when the vector
  // may be gone.
  result = *row;
  // Groups list their members by name, so they need no change while the name stays the same.
  if (!renamed) return {};
  for (auto& group : groups) {
    if (!group.has_member(from)) continue;
    // Example: renaming ann to bea in [ann, bob, cat] first gives [bob, cat], then [bob, cat,
    // bea], and the sort makes it [bea, bob, cat]. If the group already listed bea, the check
    // below stops a second entry.
    std::erase(group.members, std::string(from));
    if (!group.has_member(checked.name)) group.members.push_back(checked.name);
    std::stable_sort(group.members.begin(), group.members.end());
  }
  return {};
}

HttpResponse update_user(const AppState& state, const HttpRequest& request) {
  const std::string from = path_name(request, "name");
  auto body = read_upsert(request);
  if (!body) return std::move(body.error());
  auto checked = check_upsert(body->first, body->second);
  if (!checked) return err_response(400, checked.error());
  types::UserConfig updated;
  // Taken after the body has been checked, so a bad request never waits for it. It is held until
  // the handler returns, which keeps the avatar move in step with the rename.
  std::unique_lock lock(state.config_write_lock);
  auto written = radur::persist_identity_sections_locked(
      state, actor_of(request), "users updated",
      [&](std::vector<types::UserConfig>& users, std::vector<types::GroupConfig>& groups) {
        return apply_update(users, groups, from, *checked, updated);
      });
  if (!written) return user_write_error(written.error());
  const auto dir = avatars_dir(state);
  if (checked->name != from) {
    // The rename is already saved at this point and is not rolled back. If the move fails, the
    // client gets an error whose text says that the user has the new name but needs a new picture.
    if (auto moved = move_user_avatar(dir, from, checked->name); !moved) {
      return to_response(internal_scrub_text(fmt::format(
          "user '{}' was renamed to '{}', but its avatar could not be moved to the new stem: {}; the image must be "
          "re-uploaded under the new name",
          from, checked->name, moved.error())));
    }
  }
  return json_response(user_view(updated, dir));
}

HttpResponse delete_user(const AppState& state, const HttpRequest& request) {
  const std::string name = path_name(request, "name");
  std::unique_lock lock(state.config_write_lock);
  auto written = radur::persist_identity_sections_locked(
      state, actor_of(request), "users updated",
      [&](std::vector<types::UserConfig>& users, std::vector<types::GroupConfig>& groups) -> WriteResult {
        // Removes each row with this name, not just the first as find_user would, and the count
        // tells a missing user from a deleted one.
        const auto removed = std::erase_if(users, [&](const types::UserConfig& user) { return user.name == name; });
        if (removed == 0) return refuse(Kind::NotFound, not_found_text(name));
        // Memberships go in the same write as the row. A name left in a group would give its
        // membership to a later user of that name.
        for (auto& group : groups) std::erase(group.members, name);
        return {};
      });
  if (!written) return user_write_error(written.error());
  clear_avatar_stem(avatars_dir(state), name);
  // A later user of the same name would inherit the approved chat identities.
  if (auto pool = state.kernel->connection_pool()) {
    const memory::ChannelIdentityStore identities(std::move(pool));
    if (auto swept = identities.delete_for_user(types::UserId::from_name(name).to_string()); !swept) {
      core::log::event(core::log::Level::Warn, "user deleted but its channel-identity bindings could not be swept",
                       {{"user", name}, {"error", swept.error().display()}});
    }
  }
  HttpResponse out;
  out.status = 204;
  return out;
}

HttpResponse rotate_user_key(const AppState& state, const HttpRequest& request) {
  const std::string name = path_name(request, "name");
  // The key is made and hashed before the write starts, so a hashing failure returns with the
  // configuration unchanged. The cost is that a key is also made for a name that turns out not to
  // exist.
  const std::string key = core::random_token(kApiKeyBytes);
  auto hash = hash_password(key);
  if (!hash) return to_response(internal_scrub_text("hash failed: " + hash.error()));
  std::optional<std::string> previous;
  auto written = radur::persist_users(state, actor_of(request), "users updated",
                                      [&](std::vector<types::UserConfig>& users) -> WriteResult {
                                        const auto row = find_user(users, name);
                                        if (row == users.end()) return refuse(Kind::NotFound, not_found_text(name));
                                        // Saved before it is overwritten, since the audit text
                                        // below needs a fingerprint of the old hash.
                                        previous = row->api_key_hash;
                                        row->api_key_hash = *hash;
                                        return {};
                                      });
  if (!written) return user_write_error(written.error());
  std::size_t swapped = 0;
  // Counts the rows under this name in the key table as it stands after the write; this is the
  // number returned as "sessions_invalidated". Without a table it stays 0.
  if (state.credentials.user_api_keys) {
    const auto rows = state.credentials.user_api_keys->snapshot();
    swapped = static_cast<std::size_t>(
        std::count_if(rows.begin(), rows.end(), [&](const ApiUserAuth& row) { return row.name == name; }));
  }
  // The first eight hex digits of the SHA-256 of the old stored hash: enough to match audit
  // entries with each other without writing the hash itself to the log. A user who had no key yet
  // shows "none".
  const std::string fingerprint = previous ? core::sha256_hex(*previous).substr(0, 8) : std::string("none");
  const std::string actor = request.user ? request.user->name : std::string("system");
  if (const auto& audit = state.kernel->ports().audit) {
    audit->record_audit("system", memory::AuditAction::RoleChange,
                        fmt::format("api_key rotated by {} for user {} (old: {})", actor, name, fingerprint),
                        "completed", actor_of(request), "api");
  }
  Json out = Json::object();
  out["status"] = "ok";
  // The row keeps the hash alone, so the key cannot be read back later from the configuration; the
  // caller has to store it from this answer.
  out["new_api_key"] = key;
  out["sessions_invalidated"] = swapped;
  return json_response(out);
}

HttpResponse update_user_identity(const AppState& state, const HttpRequest& request) {
  const std::string name = path_name(request, "name");
  auto tree = read_json_tree(request);
  if (!tree) return std::move(tree.error());
  if (!tree->is_object()) return json_shape_refusal("invalid type: expected struct UserIdentityUpdate");
  // Three cases: outer empty means the key was absent and the row keeps its emoji; outer set with
  // inner empty means null was sent and the emoji is removed; both set means a new value. A body
  // of {} therefore passes and returns the user with the emoji unchanged.
  std::optional<std::optional<std::string>> emoji;  // outer: the key was given
  for (const auto& [key, value] : tree->items()) {
    if (key != "emoji") return json_shape_refusal(fmt::format("unknown field `{}`, expected `emoji`", key));
    if (!value.is_null() && !value.is_string()) return json_shape_refusal("invalid type for `emoji`, expected a string");
    // The conditional has the type std::optional<std::string>, so a null value sets the outer
    // optional and leaves the inner one empty. Assigning a bare std::nullopt would empty the outer
    // one, and null would then read as if the key were absent.
    emoji = value.is_string() ? std::optional<std::string>(value.get<std::string>()) : std::nullopt;
  }
  if (emoji) {
    auto checked = types::validate_emoji(*emoji);
    if (!checked) return err_response(400, checked.error());
    emoji = std::move(*checked);
  }
  types::UserConfig updated;
  auto written = radur::persist_users(state, actor_of(request), "user identity updated",
                                      [&](std::vector<types::UserConfig>& users) -> WriteResult {
                                        const auto row = find_user(users, name);
                                        if (row == users.end()) return refuse(Kind::NotFound, not_found_text(name));
                                        if (emoji) row->emoji = *emoji;
                                        updated = *row;
                                        return {};
                                      });
  if (!written) return user_write_error(written.error());
  return json_response(user_view(updated, avatars_dir(state)));
}

HttpResponse update_user_policy(const AppState& state, const HttpRequest& request) {
  const std::string name = path_name(request, "name");
  auto tree = read_json_tree(request);
  if (!tree) return std::move(tree.error());
  // A malformed patch ends here with 400, before a write is begun.
  auto patch = read_policy_patch(*tree);
  if (!patch) return err_response(400, patch.error());
  types::UserConfig updated;
  auto written = radur::persist_users(state, actor_of(request), "users updated",
                                      [&](std::vector<types::UserConfig>& users) -> WriteResult {
                                        const auto row = find_user(users, name);
                                        if (row == users.end()) return refuse(Kind::NotFound, not_found_text(name));
                                        // The patch goes onto the row as found inside the
                                        // callback, not onto a copy read earlier, so changes saved
                                        // in the meantime are not overwritten with old values.
                                        apply_policy_patch(*patch, *row);
                                        updated = *row;
                                        return {};
                                      });
  if (!written) return user_write_error(written.error());
  return json_response(user_policy_view(updated));
}

// One import row after its checks: its checked form, or the message.
struct ImportRow {
  // The name as the body gave it, kept because a row that failed its checks has no checked name to
  // report.
  std::string name;
  std::expected<CheckedUpsert, std::string> checked;
};

// Handles two levels of failure. A wrong shape, an unknown field or too many rows refuses the
// whole request; a well-formed row that fails check_upsert is kept with its message and reported
// as failed, while the others go on.
HttpResponse import_users(const AppState& state, const HttpRequest& request) {
  auto tree = read_json_tree(request);
  if (!tree) return std::move(tree.error());
  if (!tree->is_object()) return json_shape_refusal("invalid type: expected struct BulkImportRequest");
  std::vector<ImportRow> rows;
  bool dry_run = false;
  for (const auto& [key, value] : tree->items()) {
    if (key == "dry_run") {
      if (!value.is_boolean()) return json_shape_refusal("invalid type for `dry_run`, expected a boolean");
      dry_run = value.get<bool>();
    } else if (key == "rows") {
      if (!value.is_array()) return json_shape_refusal("invalid type for `rows`, expected a sequence");
      // Tested before the loop, so an oversized array is turned down without parsing or checking
      // its rows.
      if (value.size() > kMaxImportRows) {
        return err_response(400, fmt::format("bulk array size {} exceeds maximum {}", value.size(), kMaxImportRows));
      }
      for (const Json& row : value) {
        auto upsert = core::serde::from_json_value<UserUpsert>(row);
        if (!upsert) return json_shape_refusal(upsert.error().display());
        rows.push_back({upsert->name, check_upsert(*upsert, api_key_hash_given(row))});
      }
    } else {
      return json_shape_refusal(fmt::format("unknown field `{}`, expected `rows` or `dry_run`", key));
    }
  }
  // Catches an empty array as well as a body without "rows".
  if (rows.empty()) return err_response(400, "bulk array is empty");

  // Classifies every row against `users`, applying it there (a dry run
  // hands a copy), counting as it goes.
  Json results = Json::array();
  std::size_t created = 0, updated = 0, failed = 0;
  const auto classify = [&](std::vector<types::UserConfig>& users) {
    // Starting from empty results and zero counts makes each run stand alone, whichever vector it
    // is given.
    results = Json::array();
    created = updated = failed = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      Json out = Json::object();
      out["index"] = i;
      out["name"] = rows[i].checked ? rows[i].checked->name : rows[i].name;
      if (!rows[i].checked) {
        ++failed;
        out["status"] = "failed";
        out["error"] = rows[i].checked.error();
        results.push_back(std::move(out));
        continue;
      }
      const CheckedUpsert& row = *rows[i].checked;
      // The search covers rows added earlier in the same import. With two rows named ann and no
      // such user before, the first is counted as created and the second as updated, and the
      // second one's values win.
      const auto existing = find_user(users, row.name);
      if (existing == users.end()) {
        ++created;
        out["status"] = "created";
        // push_back may move the vector's storage and leave `existing` invalid, so it must not be
        // used after this in the branch.
        users.push_back(new_row(row));
      } else {
        ++updated;
        out["status"] = "updated";
        // Only role, bindings and, if given, the hash are replaced; the user's other fields
        // survive an import. The name needs no write because find_user matched it exactly.
        existing->role = row.role;
        existing->channel_bindings = row.channel_bindings;
        if (!row.keep_hash) existing->api_key_hash = row.api_key_hash;
      }
      out["error"] = nullptr;
      results.push_back(std::move(out));
    }
  };
  if (dry_run) {
    // A dry run works on its own copy and takes no lock, so nothing is saved. Its counts describe
    // the configuration of this moment, and a real import later may come out differently.
    std::vector<types::UserConfig> users = state.kernel->config_ref()->users;
    classify(users);
  } else {
    std::vector<std::string> fresh;
    std::unique_lock lock(state.config_write_lock);
    auto written = radur::persist_identity_sections_locked(
        state, actor_of(request), "users updated",
        [&](std::vector<types::UserConfig>& users, std::vector<types::GroupConfig>&) -> WriteResult {
          // The names are noted before classify changes the vector; the difference afterwards
          // gives the users this import created. They alone get their avatar stem cleared below,
          // so updated users keep their pictures.
          const auto before = user_names(users);
          classify(users);
          for (const auto& user : users) {
            if (!before.contains(user.name)) fresh.push_back(user.name);
          }
          return {};
        });
    if (!written) return user_write_error(written.error());
    const auto dir = avatars_dir(state);
    for (const auto& name : fresh) clear_avatar_stem(dir, name);
  }
  // Failed rows do not change the status of the answer; a client has to read "failed" or the rows.
  // The three counts add up to the number of rows sent.
  Json out = Json::object();
  out["created"] = created;
  out["updated"] = updated;
  out["failed"] = failed;
  out["dry_run"] = dry_run;
  out["rows"] = std::move(results);
  return json_response(out);
}

}  // namespace

// The handlers stored in the table copy the shared pointer, so the state lives as long as they do.
// get_user is bound by hand because its extra flag does not fit the common signature, and
// list_users because it takes no request.
void register_user_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  const auto add = [&](std::string_view path, Method method, HttpResponse (*handler)(const AppState&, const HttpRequest&)) {
    table.add(path, method, [state, handler](HttpRequest& request) { return handler(*state, request); });
  };
  table.add("/users", Method::Get, [state](HttpRequest&) { return list_users(*state); });
  add("/users", Method::Post, create_user);
  table.add("/users/{name}", Method::Get, [state](HttpRequest& request) { return get_user(*state, request, false); });
  add("/users/{name}", Method::Put, update_user);
  add("/users/{name}", Method::Delete, delete_user);
  table.add("/users/{name}/policy", Method::Get,
            [state](HttpRequest& request) { return get_user(*state, request, true); });
  add("/users/{name}/policy", Method::Put, update_user_policy);
  add("/users/{name}/rotate-key", Method::Post, rotate_user_key);
  add("/users/{name}/identity", Method::Patch, update_user_identity);
  add("/users/import", Method::Post, import_users);
}

}  // namespace corvexa::api::routes::users
