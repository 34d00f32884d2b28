/*
 * Holds the helpers that the user and group routes share: field checks, JSON views, error answers
 * and avatar clean-up. The validate functions return the normalised text to store, or a message
 * that a route can pass to err_response. The views are built afresh from configuration rows on
 * each call and reduce secrets to presence flags. Failed configuration writes go through
 * user_write_error or group_write_error, which keep internal messages out of the answer. Nothing
 * here takes a lock.
 */
#include "api/routes/users/user_records.h"

#include <algorithm>
#include <array>
#include <system_error>

#include "api/auth/credential_hash.h"
#include "api/errors/api_error.h"
#include "api/http/error_body.h"
#include "api/http/json_body.h"
#include "api/server/api_files.h"
#include "core/log.h"
#include "core/serde/serde.h"
#include "core/text.h"
#include "core/text_cut.h"
#include "types/identity/avatar_files.h"
#include "types/identity/ids.h"

namespace corvexa::api::routes::users {
namespace {

// Lower case, because validate_role lowers its input before comparing. The order is also the one
// its message shows.
constexpr std::array<std::string_view, 4> kRoles = {"owner", "admin", "user", "viewer"};

// True when `text` holds a C0 or C1 control character (U+0000..U+001F,
// U+007F..U+009F); the C1 ones are encoded as 0xC2 0x80..0x9F.
bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    // 0xC2 also starts harmless characters, so the next byte decides: 0xC2 0x9F is a control
    // character, 0xC2 0xA0 is not. A 0xC2 at the very end has no next byte and is passed over.
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

// Null tells a record that was never set from one that is set but empty.
template <class T>
Json record_or_null(const std::optional<T>& value) {
  return value ? core::serde::to_json_value(*value) : Json(nullptr);
}

}  // namespace

// A decoded UserUpsert has an empty api_key_hash for both a missing key and a null one, so the raw
// row has to be asked.
bool api_key_hash_given(const Json& row) { return row.is_object() && row.contains("api_key_hash"); }

Json user_view(const types::UserConfig& user, const std::filesystem::path& avatars_dir) {
  Json out = Json::object();
  out["name"] = user.name;
  out["role"] = user.role;
  out["channel_bindings"] = core::serde::to_json_value(user.channel_bindings);
  out["has_api_key"] = user.has_api_key();
  // Memory access is left out of this flag because it has its own below.
  out["has_policy"] = user.tool_policy.has_value() || user.tool_categories.has_value() || !user.channel_tool_rules.empty();
  out["has_memory_access"] = user.memory_access.has_value();
  out["has_budget"] = user.budget.has_value();
  out["emoji"] = user.emoji ? Json(*user.emoji) : Json(nullptr);
  // This looks at the file system on every call, so listing many users costs one probe for each.
  out["has_avatar"] = types::find_avatar(avatars_dir, types::avatar_id(user.name)).has_value();
  return out;
}

// The keys are the ones read_policy_patch accepts. An unset record shows as null, which clears
// when sent back, so returning this view unchanged alters nothing.
Json user_policy_view(const types::UserConfig& user) {
  Json out = Json::object();
  out["tool_policy"] = record_or_null(user.tool_policy);
  out["tool_categories"] = record_or_null(user.tool_categories);
  out["memory_access"] = record_or_null(user.memory_access);
  out["channel_tool_rules"] = core::serde::to_json_value(user.channel_tool_rules);
  return out;
}

// Members are matched by exact name and duplicates are kept. Members {"ann", "bob", "bob"} with
// only "ann" configured give a member_count of 3 and unknown_members ["bob", "bob"].
Json group_view(const types::GroupConfig& group, const std::set<std::string>& names) {
  Json unknown = Json::array();
  for (const auto& member : group.members) {
    if (!names.contains(member)) unknown.push_back(member);
  }
  Json out = Json::object();
  out["name"] = group.name;
  out["description"] = group.description;
  out["members"] = group.members;
  out["roles"] = group.roles;
  out["member_count"] = group.members.size();
  out["unknown_members"] = std::move(unknown);
  return out;
}

std::set<std::string> user_names(const std::vector<types::UserConfig>& users) {
  std::set<std::string> names;
  for (const auto& user : users) names.insert(user.name);
  return names;
}

HttpResponse err_response(unsigned status, std::string_view message) {
  Json body = Json::object();
  body["status"] = "error";
  body["error"] = std::string(message);
  return json_response(body, status);
}

std::expected<std::string, std::string> validate_name(std::string_view name) {
  const std::string_view trimmed = core::trim_white_space(name);
  if (trimmed.empty()) return std::unexpected(std::string("name must not be empty"));
  // Counts characters, not bytes, and does so after trimming: 128 two-byte letters pass although
  // they take 256 bytes.
  if (core::char_count(trimmed) > kMaxNameChars) {
    return std::unexpected("name too long (max " + std::to_string(kMaxNameChars) + " chars)");
  }
  if (has_control_character(trimmed)) return std::unexpected(std::string("name must not contain control characters"));
  return std::string(trimmed);
}

std::expected<std::string, std::string> validate_role(std::string_view role) {
  // " Admin " becomes "admin" and is accepted in that form, so callers should store the returned
  // text and not their input.
  const std::string lowered = core::to_lower(core::trim_white_space(role));
  if (std::find(kRoles.begin(), kRoles.end(), lowered) != kRoles.end()) return lowered;
  std::string message = "invalid role '" + std::string(role) + "' \u2014 expected one of: ";
  for (std::size_t i = 0; i < kRoles.size(); ++i) {
    if (i > 0) message += ", ";
    message += kRoles[i];
  }
  return std::unexpected(std::move(message));
}

std::expected<std::optional<std::string>, std::string> validate_api_key_hash(const std::optional<std::string>& hash) {
  // This is a success that holds no hash, not an error; callers must test the outer result before
  // the inner optional.
  if (!hash) return std::nullopt;
  const std::string_view trimmed = core::trim_white_space(*hash);
  if (trimmed.empty()) return std::nullopt;
  if (auto checked = check_phc_string(trimmed); !checked) {
    return std::unexpected("api_key_hash is not a valid Argon2 PHC string: " + checked.error() +
                           " (expected `$argon2id$v=19$m=\u2026,t=\u2026,p=\u2026$<salt>$<hash>`)");
  }
  return std::string(trimmed);
}

void clear_avatar_stem(const std::filesystem::path& avatars_dir, std::string_view name) {
  const std::string stem = types::avatar_id(name);
  // The stored file's type is not known here, so each extension is tried, and a failure on one
  // does not stop the rest.
  for (const std::string_view extension : types::kAvatarExtensions) {
    const std::filesystem::path path = avatars_dir / (stem + "." + std::string(extension));
    std::error_code ec;
    // The error_code overload reports failure without throwing, so the clean-up cannot abort the
    // caller's request. A file that does not exist is the normal case and stays silent.
    std::filesystem::remove(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
      core::log::event(core::log::Level::Warn,
                       "stored avatar survived the sweep; a later holder of this name would inherit it",
                       {{"user", std::string(name)}, {"path", path.string()}, {"error", ec.message()}});
    }
  }
}

HttpResponse user_write_error(const system::ConfigWriteError& error) {
  using Kind = system::ConfigWriteError::Kind;
  switch (error.kind) {
    case Kind::Invalid: return err_response(400, error.message);
    case Kind::NotFound: return err_response(404, error.message);
    case Kind::Conflict: return err_response(409, error.message);
    // Uses the shared answer, as the group routes do, instead of the plain error body of the other
    // kinds.
    case Kind::Managed: return system::config_write_error_answer(error);
    case Kind::Internal: break;
  }
  return to_response(internal_scrub_text(error.message));
}

HttpResponse group_write_error(const system::ConfigWriteError& error) {
  // Internal errors are caught before the shared answer, so their message does not reach the
  // client.
  if (error.kind == system::ConfigWriteError::Kind::Internal) return to_response(internal_scrub_text(error.message));
  return system::config_write_error_answer(error);
}

std::string path_name(const HttpRequest& request, std::string_view name) {
  // A missing parameter becomes an empty string, which validate_provider and validate_name refuse.
  // Decoding turns "ann%20lee" into "ann lee", the form in which names are configured.
  return percent_decode(request.param(name).value_or(""));
}

std::optional<core::Uuid> actor_of(const HttpRequest& request) {
  return request.user ? std::optional<core::Uuid>(request.user->user_id.uuid()) : std::nullopt;
}

}  // namespace corvexa::api::routes::users
