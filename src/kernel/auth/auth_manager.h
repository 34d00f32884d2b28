#pragma once

// AuthManager: the kernel's table of configured users (`[[users]]`) as one
// immutable snapshot, and the answers the tool gate asks of it: which user
// a channel sender is, and what that user's own tool policy says about one
// call. A reload builds a new snapshot and swaps it in whole.
//
// Threading: every operation may be called from any thread; readers load the
// snapshot without locking and keep it alive while they use it.

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "runtime/handle/approval_gate.h"
#include "types/config/users/users.h"
#include "types/identity/ids.h"
#include "types/identity/user_role.h"
#include "types/policy/tool_policy.h"
#include "types/policy/user_policy.h"

namespace corvexa::kernel {

// One configured user as the decisions read it (absent sections empty).
struct UserIdentity {
  types::UserId id;
  std::string name;
  types::UserRole role = types::UserRole::User;
  types::UserToolPolicy tool_policy;
  types::UserToolCategories tool_categories;
  std::map<std::string, types::ChannelToolPolicy> channel_tool_rules;
};

struct AuthSnapshot {
  std::unordered_map<types::UserId, UserIdentity> users;
  // "<channel>:<platform id>" to the user bound to it.
  std::unordered_map<std::string, types::UserId> channel_index;
  std::vector<types::ToolGroup> tool_groups;
};

// Builds the snapshot from the configured rows, in order: a later row with
// an earlier row's name replaces it, and a later binding of the same
// channel identity wins. A role that does not read is "user".
AuthSnapshot build_snapshot(const std::vector<types::UserConfig>& users, const std::vector<types::ToolGroup>& groups);

// The web-UI sender id read as a user id, when such a user is configured.
std::optional<types::UserId> resolve_webui_sender(const AuthSnapshot& snapshot, std::string_view sender_id);
// The user a channel identity is bound to; none when unbound.
std::optional<types::UserId> binding_user(const AuthSnapshot& snapshot, std::string_view channel,
                                          std::string_view platform_id);

// The channel of the dashboard's own chat, whose sender ids are user ids.
inline constexpr std::string_view kWebUiChannel = "webui";

// The user behind a chat identity: the user its channel binding names,
// else, on the web UI's own channel ("webui"), the sender id read as a
// configured user's id; none otherwise. A sender id on any other channel is
// never read as a user id, so an outside platform id cannot pass for one.
std::optional<types::UserId> identify_sender(const AuthSnapshot& snapshot, std::string_view channel,
                                             std::string_view platform_id);

// What `user`'s own policy says about calling `tool` (through `channel`,
// when the call came through one): Allow when no users are configured or
// the user is not among them; otherwise deny lists, the user's allow list,
// the channel rule, the denied and allowed groups, then the role (admins
// and owners are allowed, others need an approval). Names and patterns are
// compared with ASCII letters folded. Never fails.
runtime::handle::UserToolDecision resolve_decision_for_snapshot(const AuthSnapshot& snapshot, const types::UserId& user,
                                                        std::string_view tool, const std::optional<std::string>& channel);

class AuthManager {
 public:
  AuthManager(const std::vector<types::UserConfig>& users, const std::vector<types::ToolGroup>& groups);

  std::shared_ptr<const AuthSnapshot> snapshot() const { return snapshot_.load(); }
  void replace(const std::vector<types::UserConfig>& users, const std::vector<types::ToolGroup>& groups);

 private:
  std::atomic<std::shared_ptr<const AuthSnapshot>> snapshot_;
};

}  // namespace corvexa::kernel
