#pragma once

// The replies of a turn that was stopped rather than answered: the iteration
// cap, the per-turn token budget and the tool-only hard stop. Each keeps what
// the model wrote beside its tool calls as the best result so far, and when
// the agent has a workspace directory, points at it for files the turn made.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvexa::runtime::turn {

std::string max_iterations_reply(std::string_view accumulated_text, std::uint32_t iterations,
                                 const std::optional<std::string>& workspace = std::nullopt);
std::string per_turn_budget_reply(std::uint64_t spent, std::uint64_t limit, std::string_view accumulated_text,
                                  const std::optional<std::string>& workspace = std::nullopt);
std::string convergence_hard_stop_reply_with_artifacts(std::string_view accumulated_text,
                                                       std::span<const std::string> artifacts,
                                                       const std::optional<std::string>& workspace = std::nullopt);

}  // namespace corvexa::runtime::turn
