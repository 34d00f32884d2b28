#pragma once

// A `[session]` section that seeds fresh sessions, shared by the tests of
// session seeding: its blocks are listed in an order that differs from where
// they land (the before-user block first, the system block last), one holds
// only for agents tagged vip, and one has a condition of an unknown form.

#include <string_view>

namespace corvexa::kernel {

inline constexpr std::string_view kSeedingConfig = R"(
[session]
reset_prompt = "RESET PROMPT"

[[session.context_injection]]
name = "late"
content = "BEFORE USER"
position = "before_user"

[[session.context_injection]]
name = "after"
content = "AFTER RESET"
position = "after_reset"

[[session.context_injection]]
name = "vip-only"
content = "VIP BLOCK"
position = "after_reset"
condition = "radur.tags contains 'vip'"

[[session.context_injection]]
name = "unknown-form"
content = "NEVER SHOWN"
condition = "tags has vip"

[[session.context_injection]]
name = "rules"
content = "SYSTEM BLOCK"
)";

}  // namespace corvexa::kernel
