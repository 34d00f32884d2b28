#pragma once

// The kernel's compaction of an agent's session: older messages summarised
// by the agent's model and shadowed behind the summary (or, in destructive
// mode, replaced by it), before a turn when the session is over the
// configured thresholds, after a turn in a supervised task when its tokens
// are, and on request (the chat "/compact" and the compaction route). The
// session is rewritten only under the agent's turn lock; a caller whose turn
// already holds it says so and the lock is not taken again.

#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "kernel/corvexa_kernel.h"
#include "kernel/kernel_error.h"
#include "memory/session/session.h"
#include "runtime/context/context_engine.h"
#include "types/tool/tool.h"

namespace corvexa::kernel {

// The window compaction works against when the model states none.
inline constexpr std::uint64_t kDefaultCompactionWindow = 200'000;

struct SessionCompaction {
  types::RadurId radur;
  std::optional<types::SessionId> session;  // none: the agent's current one
  // The prompt and tools the token estimate counts; none: the manifest's
  // own prompt and the agent's offered tools.
  std::optional<std::string> system_prompt;
  std::optional<std::vector<types::ToolDefinition>> tools;
  bool force = false;            // summarise whatever the thresholds say
  bool turn_lock_held = false;   // the caller's turn holds the agent's lock
  std::stop_token stop;          // ends the wait for the lock
};

// The window's token threshold: `window` × `ratio`, saturating, never below 0.
std::uint64_t compaction_token_threshold(std::uint64_t window, double ratio);

// Blocking. Compacts and answers a report for people ("No compaction needed
// (N messages, threshold T)", "Shadowed …", "Compacted …"). RadurNotFound for
// an agent that is not registered; the store's, the driver's or the context
// engine's error otherwise.
std::expected<std::string, KernelError> compact_radur_session(CorvexaKernel& kernel, const SessionCompaction& request);

// Blocking; called by a turn holding the agent's lock, before its loop. When
// `session` is over `config`'s message or token threshold, compacts it and
// reloads it in place; a failure is logged and the turn goes on.
void auto_compact_before_turn(CorvexaKernel& kernel, const types::RadurEntry& entry, memory::Session& session,
                              const std::string& system_prompt, const std::vector<types::ToolDefinition>& tools,
                              runtime::context::CompactionConfig config);

// Non-blocking; called after a turn. When the session's tokens are over the
// threshold, starts the supervised task "post_loop_compaction", which takes
// the agent's lock itself.
void spawn_compaction_after_turn(CorvexaKernel& kernel, const types::RadurEntry& entry, const memory::Session& session,
                                 std::string system_prompt, std::vector<types::ToolDefinition> tools);

}  // namespace corvexa::kernel
