#pragma once

// What a turn run under a prompt experiment's variant leaves in the
// experiment's metrics: whether the turn succeeded by the experiment's own
// criteria, and one request recorded against the variant. Recording never
// fails the turn.

#include <optional>

#include "runtime/turn/loop_types.h"
#include "types/prompt/prompt_records.h"

namespace corvexa::memory {
class PromptStore;
}

namespace corvexa::kernel {

class CorvexaKernel;

// The criteria a turn is judged by when the experiment's own cannot be read
// (no store, a failed read, no such experiment): a reply that is not empty,
// and no tool call that failed.
inline constexpr types::SuccessCriteria kDefaultExperimentCriteria{false, true, true, std::nullopt};

// Blocking (one read). Whether `result` succeeded for `experiment`: under
// `require_non_empty` a reply of only white space fails, under
// `require_no_tool_errors` any tool call marked as an error fails.
// `require_user_helpful` and `custom_min_score` are not judged here. A null
// `store` judges by kDefaultExperimentCriteria.
bool experiment_turn_succeeded(const memory::PromptStore* store, const types::ExperimentId& experiment,
                               const runtime::turn::RadurLoopResult& result);

// Blocking (database work). Records the finished turn of `radur` against the variant
// it ran under (`result.experiment`; nothing without one): its success, the
// milliseconds since the variant was chosen, and `cost_usd`. A failure is
// logged at error level ("Failed to record A/B experiment request metrics",
// with " (streaming)" for a streamed turn) and dropped.
void record_experiment_turn(CorvexaKernel& kernel, const types::RadurId& radur,
                            const runtime::turn::RadurLoopResult& result, double cost_usd, bool streaming);

}  // namespace corvexa::kernel
