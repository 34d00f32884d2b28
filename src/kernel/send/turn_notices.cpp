/*
 * Words the notices that a finished or failed turn raises and routes them to the agent's owner in
 * the background. The wording functions are pure and answer kind and text pairs; push_turn_notice
 * logs such a pair and starts a supervised task to deliver it. The turn therefore continues
 * without learning whether delivery worked.
 */
#include "kernel/send/turn_notices.h"

#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "core/log.h"
#include "core/text_cut.h"
#include "kernel/corvexa_kernel.h"
#include "kernel/kernel_error.h"

namespace corvexa::kernel {

namespace {
// The supervised task each turn notice is delivered on.
constexpr std::string_view kTurnNoticeTask = "turn_notify";
}  // namespace

// Decides whether an ordinary finish is worth a notice: an autonomous section in the manifest or
// one tag starting with "hand:" is enough.
bool runs_own_tasks(const types::RadurEntry& entry) {
  return entry.manifest.autonomous.has_value() ||
         std::ranges::any_of(entry.tags, [](const std::string& tag) { return tag.starts_with("hand:"); });
}

std::vector<TurnNotice> finished_turn_notices(std::string_view name, bool own_tasks,
                                              const runtime::turn::RadurLoopResult& result) {
  std::vector<TurnNotice> out;
  // The cap is tested first and applies to every agent, so a capped turn of an agent with its own
  // tasks is not also reported as completed. A normal finish without own tasks answers an empty
  // list.
  if (result.max_iterations_reached) {
    out.push_back({"max_iterations",
                   fmt::format("Radur \"{}\" hit the iteration cap after {} iterations — delivered a partial response",
                               name, result.iterations)});
  } else if (own_tasks) {
    out.push_back({"task_completed", fmt::format("Radur \"{}\" completed task (in={}, out={} tokens)", name,
                                                 result.usage.input_tokens, result.usage.output_tokens)});
  }
  return out;
}

TurnNotice failed_turn_notice(std::string_view name, const KernelError& error) {
  using Kind = types::CorvexaError::Kind;
  // The pointer is null when the error carries no CorvexaError; such errors, and the kinds not
  // picked out below, end in the general "task_failed" notice.
  if (const auto* core = error.corvexa()) {
    if (core->kind() == Kind::RepeatedToolFailures) {
      return {"tool_failure",
              fmt::format("Radur \"{}\" exited after {} consecutive tool failures ({} errors in final iteration)", name,
                          core->count(), core->error_count())};
    }
    if (core->kind() == Kind::ContentFiltered) {
      return {"content_filtered", fmt::format("Radur \"{}\" response blocked by provider safety filter: {}", name,
                                              core::prefix_chars(core->message(), kNoticeErrorChars))};
    }
  }
  // The error text is cut to kNoticeErrorChars, which keeps a long provider or tool error from
  // filling the notice.
  return {"task_failed",
          fmt::format("Radur \"{}\" loop failed: {}", name, core::prefix_chars(error.display(), kNoticeErrorChars))};
}

void push_turn_notice(CorvexaKernel& kernel, const types::RadurId& radur, const TurnNotice& notice,
                      const std::optional<types::SessionId>& session) {
  core::log::event(core::log::Level::Debug, "Owner notification",
                   {{"radur_id", radur.to_string()},
                    {"event_type", notice.kind},
                    {"session_id", session ? session->to_string() : std::string("<none>")}});
  // Delivery blocks on each channel's send, and the turn that raised the
  // notice must not wait for it: the routing runs on a task of its own.
  std::weak_ptr<CorvexaKernel> weak = kernel.weak_from_this();
  // Expired here means no shared owner holds the kernel, so the task could not reach it later; the
  // notice then ends with the log entry above.
  if (weak.expired()) return;
  // The task may outlive the caller's references, so it captures copies. The weak pointer keeps a
  // waiting notice from prolonging the kernel's life.
  kernel.supervisor().spawn_supervised(
      kTurnNoticeTask, [weak = std::move(weak), radur = radur.to_string(), notice, session](std::stop_token) {
        // The locked pointer keeps the kernel alive for the whole push; a notice whose task starts
        // after shutdown began is dropped.
        const auto owner = weak.lock();
        if (!owner || owner->is_shutting_down()) return;
        owner->push_notification(radur, notice.kind, notice.text, session);
      });
}

}  // namespace corvexa::kernel
