#pragma once

// The approval gate's policy answers for one tool call, as pure functions of
// the live approval policy and the user snapshot: whether a channel rule
// denies the tool, whether the call needs a person's approval, and what the
// sender's own tool policy says. They run on every tool call: the allow path
// allocates nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/auth/auth_manager.h"
#include "runtime/handle/approval_gate.h"
#include "types/policy/approval_policy.h"

namespace corvexa::kernel {

// Tools an unrecognised sender may call without further question.
inline constexpr std::string_view kGuestTools[] = {"file_read", "file_list", "code_search", "glob",
                                                   "grep",      "list_agents", "list_skills"};

// Below High on the risk table.
bool is_low_risk_tool(std::string_view tool_name);

// A trusted sender's low-risk tool, else a channel rule (allowed: no; denied:
// yes), else the `require_approval` list.
bool gate_requires_approval(const types::ApprovalPolicy& policy, std::string_view tool_name,
                            const std::optional<std::string>& sender_id, const std::optional<std::string>& channel);

// True when a channel rule denies the tool on `channel` (a trusted sender's
// low-risk tool is never denied).
bool gate_denies_tool(const types::ApprovalPolicy& policy, std::string_view tool_name,
                      const std::optional<std::string>& sender_id, const std::optional<std::string>& channel);

// The sender's own tool policy: Allow when skipped, on the "autonomous" and
// "cron" channels, or with no users configured; the decision of the user the
// sender maps to (a web-UI user id, else a channel binding); for a sender
// that maps to nobody, Allow when unbound senders are allowed or the tool is
// a guest tool, else GuestGateDefault with "tool '<tool>' is not allowed for
// unrecognised senders".
runtime::handle::UserToolDecision gate_user_decision(const AuthSnapshot& snapshot, std::string_view tool_name,
                                             const std::optional<std::string>& sender_id,
                                             const std::optional<std::string>& channel, bool skip_user_policy,
                                             bool allow_unbound_sender);

// The wait of a parked request: at least 300 seconds from the web UI, the
// dashboard (ASCII case aside) or no channel; `base` from any other channel.
std::uint64_t timeout_secs_for_deferred(std::uint64_t base, const std::optional<std::string>& channel);

// An agent with a tag that begins "hand:" (at least 5 bytes).
bool is_hand_agent(const std::vector<std::string>& tags);

}  // namespace corvexa::kernel
