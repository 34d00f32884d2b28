/*
 * Filters the offered tools in place by putting each one to the tool policy, the approval config
 * and the sender's own policy in that order; the first refusal drops the tool and skips the later
 * checks. Only a tool policy refusal is logged here.
 */
#include "kernel/send/tool_offer_policy.h"

#include "core/log.h"
#include "kernel/approval/approval_gate_policy.h"
#include "runtime/tools/gate/tool_policy.h"

namespace corvexa::kernel {

using core::log::Level;

void apply_tool_offer_policy(std::vector<types::ToolDefinition>& tools, const types::KernelConfig& config,
                             const AuthSnapshot& users, const TurnCaller& caller) {
  const types::ToolPolicy& rules = config.tool_policy;
  const bool rules_filter = !rules.radur_rules.empty() || !rules.global_rules.empty();
  std::erase_if(tools, [&](const types::ToolDefinition& tool) {
    if (rules_filter) {
      if (auto denial = runtime::tools::gate::resolve_tool_access(tool.name, rules)) {
        core::log::event(Level::Debug, "Tool withheld by tool policy",
                         {{"tool_name", tool.name}, {"pattern", denial->pattern}, {"source", denial->source}});
        return true;
      }
    }
    if (gate_denies_tool(config.approval, tool.name, caller.sender_id, caller.channel)) return true;
    const auto decision =
        gate_user_decision(users, tool.name, caller.sender_id, caller.channel, false, caller.allow_unbound_sender);
    // Only an outright denial removes the tool; any other decision, such as one needing approval,
    // leaves it offered.
    return decision.kind == runtime::handle::UserToolDecision::Kind::Deny;
  });
}

}  // namespace corvexa::kernel
