#pragma once

// The records the user and group routes exchange, the views built from the
// configured `[[users]]` and `[[groups]]` rows, the field checks every user
// write runs in the same way, and the plain error answer of these routes.
// Pure apart from the avatar probe and clean-up; callable from any thread.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "api/http/message.h"
#include "api/routes/system/config_write_back.h"
#include "core/json.h"
#include "core/serde/describe.h"
#include "types/config/users/users.h"

namespace corvexa::api::routes::users {

// The longest user or group name, after trimming.
inline constexpr std::size_t kMaxNameChars = 128;
// The most entries a group's members and roles may hold.
inline constexpr std::size_t kMaxGroupMembers = 10000;
inline constexpr std::size_t kMaxGroupRoles = 256;
// The most rows one bulk import may carry.
inline constexpr std::size_t kMaxImportRows = 1000;
// The longest channel name of a per-channel tool rule, in bytes.
inline constexpr std::size_t kMaxChannelNameBytes = 64;

// A user to create or replace, and one row of a bulk import. Unknown keys
// are refused. The request's own `api_key_hash` presence is looked up apart
// (see api_key_hash_given): absent keeps a stored hash on replace.
struct UserUpsert {
  std::string name;
  std::string role = types::default_role();
  std::map<std::string, std::string> channel_bindings;
  std::optional<std::string> api_key_hash;
};

// A group to create or replace. Unknown keys are refused.
struct GroupUpsert {
  std::string name;
  std::string description;
  std::vector<std::string> members;
  std::vector<std::string> roles;
};

constexpr auto serde_describe(core::serde::Tag<UserUpsert>) {
  using core::serde::field;
  using R = UserUpsert;
  return core::serde::record<R>("UserUpsert", field("name", &R::name), field("role", &R::role).defaulted(),
                                field("channel_bindings", &R::channel_bindings).defaulted(),
                                field("api_key_hash", &R::api_key_hash))
      .deny_unknown_keys();
}

constexpr auto serde_describe(core::serde::Tag<GroupUpsert>) {
  using core::serde::field;
  using R = GroupUpsert;
  return core::serde::record<R>("GroupUpsert", field("name", &R::name),
                                field("description", &R::description).defaulted(),
                                field("members", &R::members).defaulted(), field("roles", &R::roles).defaulted())
      .deny_unknown_keys();
}

// True when the JSON object `row` carries the key "api_key_hash" (null
// included).
bool api_key_hash_given(const Json& row);

// The view of one configured user: no key hash and no policy contents, only
// presence flags; "has_avatar" probes `avatars_dir` for the user's file.
Json user_view(const types::UserConfig& user, const std::filesystem::path& avatars_dir);

// The view of one configured user's policy slice.
Json user_policy_view(const types::UserConfig& user);

// The view of one group; `user_names` are the configured user names.
Json group_view(const types::GroupConfig& group, const std::set<std::string>& user_names);

// The configured user names of `users`.
std::set<std::string> user_names(const std::vector<types::UserConfig>& users);

// {"status": "error", "error": <message>} with `status`.
HttpResponse err_response(unsigned status, std::string_view message);

// A user name trimmed of white space, or why it cannot be one: empty, longer
// than kMaxNameChars characters, or holding a control character.
std::expected<std::string, std::string> validate_name(std::string_view name);

// The role lower-cased and trimmed when it is one of the four roles, else
// the message quoting the text as received.
std::expected<std::string, std::string> validate_role(std::string_view role);

// Nothing for no key (absent, null, empty or blank), the trimmed hash when
// it is an Argon2 PHC string, else the message why not.
std::expected<std::optional<std::string>, std::string> validate_api_key_hash(const std::optional<std::string>& hash);

// Removes the stored avatar files of the user named `name` in `avatars_dir`,
// so that a later user of the same name does not inherit them; a file that
// survives is only warned about.
void clear_avatar_stem(const std::filesystem::path& avatars_dir, std::string_view name);

// The answer of the user routes to a failed identity write: 400, 404 and 409
// as err_response with the message, 423 for a managed configuration, and
// 500 "Internal server error" (the message only logged) for the rest.
HttpResponse user_write_error(const system::ConfigWriteError& error);

// The answer of the group routes to a failed identity write: the uniform
// error body with the status and message; internal failures are logged and
// answered "Internal server error".
HttpResponse group_write_error(const system::ConfigWriteError& error);

// The path parameter `name` of `request`, percent-decoded, neither trimmed
// nor checked.
std::string path_name(const HttpRequest& request, std::string_view name);

// The caller's user id for audit entries; none without an authenticated
// caller.
std::optional<core::Uuid> actor_of(const HttpRequest& request);

}  // namespace corvexa::api::routes::users
