#pragma once

// The operators' rules applied to what a turn offers the model: the
// `[tool_policy]` allow and deny rules (when either list holds a rule), the
// approval policy's channel rules for the turn's channel, and the sender's
// own tool policy. A tool any of them refuses is not offered, and so cannot
// run either (the turn's executor runs offered tools only). Tools that only
// need an approval stay offered: the gate parks their calls.

#include <vector>

#include "kernel/auth/auth_manager.h"
#include "kernel/send/turn_tools.h"
#include "types/config/kernel_config.h"
#include "types/tool/tool.h"

namespace corvexa::kernel {

// Drops from `tools` (order kept) every tool the rules refuse for `caller`.
void apply_tool_offer_policy(std::vector<types::ToolDefinition>& tools, const types::KernelConfig& config,
                             const AuthSnapshot& users, const TurnCaller& caller);

}  // namespace corvexa::kernel
