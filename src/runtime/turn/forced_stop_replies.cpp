#include "runtime/turn/forced_stop_replies.h"

#include <fmt/core.h>

#include "core/text.h"

namespace corvexa::runtime::turn {
namespace {

std::string artifacts_block(std::span<const std::string> artifacts) {
  if (artifacts.empty()) return {};
  std::string block = "\n\nCreated artifacts:\n";
  for (const auto& a : artifacts) block += fmt::format("- {}\n", a);
  return block;
}

// Where files the turn created may already be, when the agent has a workspace.
std::string workspace_note(const std::optional<std::string>& workspace) {
  if (!workspace) return {};
  return fmt::format(
      " Any files created during this turn may already be saved in the agent workspace at {} — ask me to deliver "
      "them if you need them.",
      *workspace);
}

}  // namespace

std::string max_iterations_reply(std::string_view accumulated_text, std::uint32_t iterations,
                                 const std::optional<std::string>& workspace) {
  const std::string_view text = core::trim_white_space(accumulated_text);
  if (text.empty()) {
    return fmt::format(
        "[Stopped after {} iterations without a final answer. The task may be incomplete — try again, narrow the "
        "request, or split it into smaller steps.{}]",
        iterations, workspace_note(workspace));
  }
  return fmt::format(
      "{}\n\n[Stopped after {} iterations — the task may be incomplete; the text above is the best result so far.{}]",
      text, iterations, workspace_note(workspace));
}

std::string per_turn_budget_reply(std::uint64_t spent, std::uint64_t limit, std::string_view accumulated_text,
                                  const std::optional<std::string>& workspace) {
  std::string reply = fmt::format(
      "[Turn stopped: per-turn token budget exceeded — used {} billable tokens (prompt-cache reads excluded), limit "
      "{}.{}]",
      spent, limit, workspace_note(workspace));
  const std::string_view text = core::trim_white_space(accumulated_text);
  if (!text.empty()) fmt::format_to(std::back_inserter(reply), " {}", text);
  return reply;
}

std::string convergence_hard_stop_reply_with_artifacts(std::string_view accumulated_text,
                                                       std::span<const std::string> artifacts,
                                                       const std::optional<std::string>& workspace) {
  const std::string_view text = core::trim_white_space(accumulated_text);
  if (text.empty()) {
    return fmt::format(
        "[The agent kept calling tools without producing a final answer, so I stopped the turn to avoid a runaway "
        "loop. Try again, narrow the request, or split it into smaller steps.{}{}]",
        workspace_note(workspace), artifacts_block(artifacts));
  }
  return fmt::format(
      "{}\n\n[The agent kept calling tools without producing a final answer, so I stopped the turn. The text above is "
      "the best result so far.{}{}]",
      text, workspace_note(workspace), artifacts_block(artifacts));
}

}  // namespace corvexa::runtime::turn
