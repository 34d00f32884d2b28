#pragma once

// The body of PUT "/users/{name}/policy": which of a user's four policy
// fields to keep, clear or replace, read and checked in full before
// anything is locked or written. Pure; any thread.

#include <expected>
#include <map>
#include <optional>
#include <string>

#include "core/json.h"
#include "types/config/users/users.h"

namespace corvexa::api::routes::users {

// One key of the body: absent (keep), null (clear) or a new value.
template <class T>
struct PolicyField {
  bool given = false;  // the key was present and not null
  bool cleared = false;  // the key was null
  T value{};
};

struct PolicyPatch {
  PolicyField<types::UserToolPolicy> tool_policy;
  PolicyField<types::UserToolCategories> tool_categories;
  PolicyField<types::UserMemoryAccess> memory_access;
  // A null map keeps the stored rules, like an absent one.
  PolicyField<std::map<std::string, types::ChannelToolPolicy>> channel_tool_rules;
};

// The patch `body` asks for, or the message of its first fault: not an
// object, an unknown key, a value that does not read as its record, or a
// list or channel name that fails its check.
std::expected<PolicyPatch, std::string> read_policy_patch(const Json& body);

// Applies `patch` to `user`: given fields replace, cleared ones go.
void apply_policy_patch(const PolicyPatch& patch, types::UserConfig& user);

}  // namespace corvexa::api::routes::users
