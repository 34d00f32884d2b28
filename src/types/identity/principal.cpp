/*
 * Turns operator-written names into owner ids and picks the owner a turn acts for. `from_spec`
 * splits the text and hands the name to `user` or `group`, which derive the id;
 * `resolve_acting_principal` goes through `from_spec` when no caller id is given. The latch in
 * `warn_once_unowned` is the one piece of state kept between calls.
 */
#include "types/identity/principal.h"

#include <mutex>

#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"
#include "types/identity/ids.h"

namespace corvexa::types {

std::string PrincipalSpecError::display() const {
  if (kind == Kind::Empty) return "principal spec is empty";
  return fmt::format("unknown principal kind `{}`: expected `user:<name>` or `group:<name>`", kind_word);
}

Principal Principal::user(std::string_view name) { return {PrincipalKind::User, UserId::from_name(name).uuid()}; }

Principal Principal::group(std::string_view name) {
  // The namespace is hashed together with the name, so changing its bytes would give every group a
  // new id that no longer equals stored ones.
  return {PrincipalKind::Group, core::Uuid::new_v5(kGroupNamespace, name)};
}

std::expected<Principal, PrincipalSpecError> Principal::from_spec(std::string_view spec) {
  const std::string_view trimmed = core::trim_white_space(spec);
  if (trimmed.empty()) return std::unexpected(PrincipalSpecError{});
  // Splitting at the first colon turns `group:a:b` into kind word `group` and name `a:b`.
  const std::size_t colon = trimmed.find(':');
  if (colon == std::string_view::npos) return user(trimmed);
  const std::string_view name = core::trim_white_space(trimmed.substr(colon + 1));
  // The name is checked before the kind word, so `team:` reports Empty, while `:bob` reports
  // UnknownKind with an empty word.
  if (name.empty()) return std::unexpected(PrincipalSpecError{});
  const std::string_view word = core::trim_white_space(trimmed.substr(0, colon));
  if (word == "user") return user(name);
  if (word == "group") return group(name);
  return std::unexpected(PrincipalSpecError{PrincipalSpecError::Kind::UnknownKind, std::string(word)});
}

std::string Principal::canonical() const {
  // Holds the id and not the name: `from_spec` would take this id as a name and derive another id
  // from it.
  return fmt::format("{}:{}", kind == PrincipalKind::User ? "user" : "group", id.to_string());
}

std::optional<Principal> resolve_acting_principal(const std::optional<core::Uuid>& caller_user_id,
                                                  const std::optional<std::string>& manifest_owner,
                                                  const std::optional<Principal>& default_owner) {
  // The caller's id is used as it is, without hashing, and the manifest's spec is not even parsed.
  if (caller_user_id) return Principal{PrincipalKind::User, *caller_user_id};
  if (manifest_owner) {
    auto parsed = Principal::from_spec(*manifest_owner);
    if (parsed) return *parsed;
    core::log::event(core::log::Level::Warn, kInvalidOwnerWarning,
                     {{"manifest_owner", *manifest_owner}, {"error", parsed.error().display()}});
  }
  return default_owner;
}

void warn_once_unowned(std::string_view artifact_kind) {
  // One latch serves every artifact kind: after a warning for a workflow, a cron job logs nothing.
  static std::once_flag latch;
  std::call_once(latch, [&] {
    core::log::event(
        core::log::Level::Warn,
        "An artifact was created with no owner: the turn had no authenticated caller, the agent's `radur.toml` "
        "declares no `owner`, and `config.toml` declares no `default_owner`. Unowned artifacts are visible to "
        "everyone and attributable to nobody. Set `default_owner` in config.toml, or `owner` on the agents that run "
        "unattended, to attribute them. Logged once per daemon start; subsequent occurrences are at DEBUG.",
        {{"first_artifact_kind", artifact_kind}});
  });
}

}  // namespace corvexa::types
