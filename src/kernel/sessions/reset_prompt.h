#pragma once

// Seeding of a session that starts afresh (a new session, a reset, a cleared
// history): the configured context blocks, the reset prompt and the agent
// manifest's own blocks go in as system messages, and the optional session
// start script is run. Failures are logged, never returned.
//
// Threading: runs on the caller's thread on the caller's session; the script
// runs as a supervised task of its own.

#include <chrono>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "memory/session/session.h"
#include "types/identity/ids.h"

namespace corvexa::kernel {

class CorvexaKernel;

// How long the session start script may run, and the bytes of its output
// that are read (and then dropped).
inline constexpr std::chrono::seconds kSessionStartScriptTimeout{60};
inline constexpr std::size_t kSessionStartScriptOutputBytes = 64 * 1024;

// Whether a context block's condition holds for an agent with `tags`: an
// empty condition always; "radur.tags contains <tag>" (the tag trimmed and
// stripped of surrounding single, then double quotes) when a tag equals it
// exactly; any other form never (with a warning).
bool evaluate_injection_condition(std::string_view condition, std::span<const std::string> tags);

// Appends to `session` the system-position blocks, the reset prompt, the
// after-reset blocks and the before-user blocks (configuration's before the
// manifest's within each), saves the session when it holds anything (a
// failed save takes the before-user blocks back out), then starts the
// session start script with the agent and session ids as its arguments.
void inject_reset_prompt(CorvexaKernel& kernel, memory::Session& session, const types::RadurId& radur);

}  // namespace corvexa::kernel
