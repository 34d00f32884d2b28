#include "runtime/forced_stop_replies.h"

#include <fmt/core.h>

#include "core/text.h"

namespace corvexa::runtime {
namespace {

std::string artifacts_block(std::span<const std::string> artifacts) {
  if (artifacts.empty()) return {};
  std::string block = "\n\nCreated artifacts:\n";
  for (const auto& a : artifacts) block += fmt::format("- {}\n", a);
  return block;
}

}  // namespace

std::string max_iterations_reply(std::string_view accumulated_text, std::uint32_t iterations) {
  const std::string_view text = core::trim_white_space(accumulated_text);
  if (text.empty()) {
    return fmt::format(
        "[Stopped after {} iterations without a final answer. The task may be incomplete — try again, narrow the "
        "request, or split it into smaller steps.]",
        iterations);
  }
  return fmt::format(
      "{}\n\n[Stopped after {} iterations — the task may be incomplete; the text above is the best result so far.]",
      text, iterations);
}

std::string per_turn_budget_reply(std::uint64_t spent, std::uint64_t limit, std::string_view accumulated_text) {
  std::string reply = fmt::format(
      "[Turn stopped: per-turn token budget exceeded — used {} billable tokens (prompt-cache reads excluded), limit "
      "{}.]",
      spent, limit);
  const std::string_view text = core::trim_white_space(accumulated_text);
  if (!text.empty()) fmt::format_to(std::back_inserter(reply), " {}", text);
  return reply;
}

std::string convergence_hard_stop_reply_with_artifacts(std::string_view accumulated_text,
                                                       std::span<const std::string> artifacts) {
  const std::string_view text = core::trim_white_space(accumulated_text);
  if (text.empty()) {
    return fmt::format(
        "[The agent kept calling tools without producing a final answer, so I stopped the turn to avoid a runaway "
        "loop. Try again, narrow the request, or split it into smaller steps.{}]",
        artifacts_block(artifacts));
  }
  return fmt::format(
      "{}\n\n[The agent kept calling tools without producing a final answer, so I stopped the turn. The text above is "
      "the best result so far.{}]",
      text, artifacts_block(artifacts));
}

}  // namespace corvexa::runtime
