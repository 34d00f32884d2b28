/*
 * Judges a finished experiment turn and stores the verdict as one request of its variant. The
 * recorder opens a prompt store on the kernel's database pool, passes it to the judge for the
 * criteria, then writes verdict, latency and cost through that same store.
 */
#include "kernel/send/experiment_outcome.h"

#include <algorithm>
#include <chrono>

#include "core/log.h"
#include "core/text.h"
#include "core/time.h"
#include "kernel/corvexa_kernel.h"
#include "memory/versions/prompt_store.h"

namespace corvexa::kernel {

bool experiment_turn_succeeded(const memory::PromptStore* store, const types::ExperimentId& experiment,
                               const runtime::turn::RadurLoopResult& result) {
  // The defaults stay in force unless the read both succeeds and finds the experiment, so a
  // database error never decides the verdict by itself.
  types::SuccessCriteria criteria = kDefaultExperimentCriteria;
  if (store != nullptr) {
    if (auto stored = store->get_experiment(experiment); stored && *stored) criteria = (*stored)->success_criteria;
  }
  if (criteria.require_non_empty && core::trim_white_space(result.response).empty()) return false;
  // One failed call among several is enough, even if a later one succeeded; a turn without tool
  // calls passes.
  if (criteria.require_no_tool_errors &&
      std::ranges::any_of(result.decision_traces, [](const types::DecisionTrace& t) { return t.is_error; })) {
    return false;
  }
  return true;
}

void record_experiment_turn(CorvexaKernel& kernel, const types::RadurId& radur,
                            const runtime::turn::RadurLoopResult& result, double cost_usd, bool streaming) {
  if (!result.experiment) return;
  const auto& context = *result.experiment;
  const memory::PromptStore store(kernel.memory_substrate()->pool());
  const bool success = experiment_turn_succeeded(&store, context.experiment_id, result);
  // Taken after the criteria read, so the milliseconds include that read as well as the turn.
  const auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                             context.selected_at);
  // The latency is raised to at least 0 before the unsigned cast: -5 would otherwise wrap to a
  // huge count.
  const auto recorded =
      store.record_experiment_request(context.experiment_id, context.variant_id, success,
                                      static_cast<std::uint64_t>(std::max<std::int64_t>(latency.count(), 0)),
                                      cost_usd, core::now_utc());
  if (!recorded) {
    core::log::event(core::log::Level::Error,
                     streaming ? "Failed to record A/B experiment request metrics (streaming)"
                               : "Failed to record A/B experiment request metrics",
                     {{"radur_id", radur.to_string()},
                      {"experiment_id", context.experiment_id.to_string()},
                      {"variant_id", context.variant_id.to_string()},
                      {"error", recorded.error().display()}});
  }
}

}  // namespace corvexa::kernel
