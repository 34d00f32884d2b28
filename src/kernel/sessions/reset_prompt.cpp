/*
 * Fills a fresh session with system messages in a fixed order, stores it, and launches the
 * optional start script in the background. inject_reset_prompt gathers the context blocks from the
 * configuration and the agent's manifest, then passes over them once per position, with
 * evaluate_injection_condition deciding on each block. The script is started last and whether or
 * not the save succeeded, and the caller never waits for it.
 */
#include "kernel/sessions/reset_prompt.h"

#include <algorithm>
#include <vector>

#include "core/env.h"
#include "core/log.h"
#include "core/text.h"
#include "kernel/corvexa_kernel.h"
#include "runtime/tools/process/child_process.h"

namespace corvexa::kernel {

namespace {

using Level = core::log::Level;
using types::ContextInjection;
using types::InjectionPosition;

constexpr std::string_view kTagsContains = "radur.tags contains ";

// Removes the whole run of the quote at each end, not just one pair. Text made only of quotes
// becomes empty, which the checks in both loops allow for.
std::string_view strip_runs(std::string_view text, char quote) {
  while (!text.empty() && text.front() == quote) text.remove_prefix(1);
  while (!text.empty() && text.back() == quote) text.remove_suffix(1);
  return text;
}

// Runs the session start script with the two ids; its output is read (up
// to the limit) and dropped, its failures logged.
void run_session_start_script(CorvexaKernel& kernel, std::string script, const types::RadurId& radur,
                              const types::SessionId& session) {
  runtime::tools::process::ChildLaunch launch;
  // Copied, not moved, because the script's path is needed again for the log lines inside the
  // task.
  launch.program = script;
  launch.args = {radur.to_string(), session.to_string()};
  launch.cwd = kernel.home_dir();
  launch.env = core::child_environment();
  kernel.supervisor().spawn_supervised(
      "session_start_script", [launch = std::move(launch), script = std::move(script)](std::stop_token stop) {
        runtime::tools::process::RunLimits limits;
        // The deadline is taken inside the task, so time spent waiting for the task to start does
        // not shorten the script's run.
        limits.deadline = std::chrono::steady_clock::now() + kSessionStartScriptTimeout;
        limits.max_output_bytes = kSessionStartScriptOutputBytes;
        limits.stop = stop;
        auto outcome = runtime::tools::process::run_child_to_end(launch, limits);
        if (!outcome) {
          core::log::event(Level::Warn, "Failed to run on_session_start_script",
                           {{"script", script}, {"error", outcome.error()}});
          return;
        }
        // A missing exit code counts as a failure, so a script that was cut off is logged as well
        // as one that exited with, say, 3.
        if (outcome->end != runtime::tools::process::ChildEnd::Exited || outcome->exit_code.value_or(1) != 0) {
          const std::string status = outcome->exit_code ? "exit status: " + std::to_string(*outcome->exit_code)
                                                        : std::string("ended before it exited");
          core::log::event(Level::Warn, "on_session_start_script exited with non-zero status",
                           {{"script", script}, {"status", status}});
        }
      });
}

}  // namespace

bool evaluate_injection_condition(std::string_view condition, std::span<const std::string> tags) {
  if (condition.empty()) return true;
  // The prefix must match exactly, including its case and its trailing space.
  if (!condition.starts_with(kTagsContains)) {
    core::log::event(Level::Warn, "Unknown condition format, skipping injection", {{"condition", condition}});
    return false;
  }
  // Single quotes go first, then double ones. Thus '"ops"' gives ops, but "'ops'" keeps its single
  // quotes, because they are hidden behind the double ones when the first pass runs.
  const std::string_view wanted =
      strip_runs(strip_runs(core::trim_white_space(condition.substr(kTagsContains.size())), '\''), '"');
  return std::find(tags.begin(), tags.end(), wanted) != tags.end();
}

void inject_reset_prompt(CorvexaKernel& kernel, memory::Session& session, const types::RadurId& radur) {
  const auto config = kernel.config_snapshot();
  const auto entry = kernel.radur_registry().get(radur);
  // Holds pointers into config and entry, so both locals must outlive the stages below.
  // Configuration blocks are added first, which puts them first within each position.
  std::vector<const ContextInjection*> blocks;
  for (const auto& block : config->session.context_injection) blocks.push_back(&block);
  if (entry) {
    for (const auto& block : entry->manifest.context_injection) blocks.push_back(&block);
  }
  // An agent missing from the registry has no tags: blocks without a condition still go in, those
  // that ask for a tag do not.
  const std::span<const std::string> tags =
      entry ? std::span<const std::string>(entry->tags) : std::span<const std::string>();
  const std::string session_text = session.id.to_string();
  const auto stage = [&](InjectionPosition position, std::string_view logged) {
    for (const ContextInjection* block : blocks) {
      if (block->position != position || !evaluate_injection_condition(block->condition.value_or(""), tags)) continue;
      session.push_message(types::Message::system(block->content));
      core::log::event(Level::Debug, logged, {{"session_id", session_text}, {"injection", block->name}});
    }
  };

  stage(InjectionPosition::System, "Injected context (system position)");
  if (const auto& prompt = config->session.reset_prompt; prompt && !prompt->empty()) {
    session.push_message(types::Message::system(*prompt));
    core::log::event(Level::Debug, "Injected session reset prompt", {{"session_id", session_text}});
  }
  stage(InjectionPosition::AfterReset, "Injected context (after_reset position)");
  // Marks where the before-user blocks begin. With 3 messages here and 2 blocks added after, a
  // failed save cuts the list from 5 back to 3 and logs 2 as rolled back.
  const std::size_t before_user = session.messages.size();
  stage(InjectionPosition::BeforeUser, "Injected context (before_user position)");

  if (!session.messages.empty() && kernel.memory_substrate()) {
    if (auto saved = kernel.memory_substrate()->save_session(session); !saved) {
      // Without the stored copy the next reset would inject the before-user
      // blocks again; take them back out of memory as well.
      const std::size_t removed = session.messages.size() - before_user;
      if (removed > 0) {
        session.messages.resize(before_user);
        // resize edits the message list directly, without going through push_message, so the
        // session has to be told of the change.
        session.mark_messages_changed();
      }
      core::log::event(Level::Error,
                       "Failed to persist session after before_user injection; rolled back in-memory mutations to "
                       "prevent duplicate injection and prompt-cache invalidation",
                       {{"session_id", session_text}, {"error", saved.error().display()}, {"rolled_back", removed}});
    }
  }

  if (const auto& script = config->session.on_session_start_script; script && !script->empty()) {
    run_session_start_script(kernel, *script, radur, session.id);
  }
}

}  // namespace corvexa::kernel
