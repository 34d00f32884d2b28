#pragma once

// The owner notifications a blocking turn raises at its end: a hand or
// autonomous agent finished its task, any agent hit its iteration cap, a
// turn ended on repeated tool failures, a provider's safety filter, or
// another failure. Pure texts here; delivery is the kernel's notification
// routing.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/turn/loop_types.h"
#include "types/identity/ids.h"
#include "types/identity/radur_entry.h"

namespace corvexa::kernel {

class CorvexaKernel;
class KernelError;

// A failure text in a notification is cut to this many characters (the
// audit entry keeps it whole).
inline constexpr std::size_t kNoticeErrorChars = 200;

struct TurnNotice {
  std::string kind;  // "task_completed", "max_iterations", "tool_failure", "content_filtered", "task_failed"
  std::string text;
  friend bool operator==(const TurnNotice&, const TurnNotice&) = default;
};

// Whether the agent runs tasks of its own: a hand's agent (a tag beginning
// "hand:") or one whose manifest has an `autonomous` section.
bool runs_own_tasks(const types::RadurEntry& entry);

// The notices of a finished turn of the agent named `name`: "task_completed"
// for an agent that runs its own tasks and did not hit the iteration cap;
// "max_iterations" for any agent that did.
std::vector<TurnNotice> finished_turn_notices(std::string_view name, bool runs_own_tasks,
                                              const runtime::turn::RadurLoopResult& result);

// The notice of a failed turn of the agent named `name`.
TurnNotice failed_turn_notice(std::string_view name, const KernelError& error);

// Non-blocking. Hands `notice` about `radur` (and the turn's session, when
// it had one) to the owner's notification channels; never fails.
void push_turn_notice(CorvexaKernel& kernel, const types::RadurId& radur, const TurnNotice& notice,
                      const std::optional<types::SessionId>& session);

}  // namespace corvexa::kernel
