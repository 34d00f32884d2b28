#pragma once

// The text protocol of a goal run: the prompt of each tick, the verifier's
// and the rework prompts, the evaluator prompt, and the readers of the
// replies (progress and completion markers, the verdict, the YES/NO
// answer). Pure functions; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvexa::kernel::goals {

// The marker the agent loop writes into its error when a provider rate
// limit made it give up.
inline constexpr std::string_view kRateLimitMarker = "[rate_limit_defer_ms]";
// The most learnings a tick prompt lists (the newest).
inline constexpr std::size_t kPromptLearnings = 6;

// What one reply of the goal's agent reported.
struct TickReport {
  std::vector<std::string> learnings;
  std::optional<std::uint8_t> progress;
  bool done = false;
  bool blocked = false;
};

struct TickPromptInput {
  std::string_view title;
  std::string_view description;
  std::uint32_t progress = 0;
  std::uint32_t iteration = 0;  // the tick's number, from 1
  std::uint32_t max_iterations = 0;
  bool loop_engineering = false;
  const std::vector<std::string>* learnings = nullptr;
  bool has_verifier = false;
};

std::string build_tick_prompt(const TickPromptInput& input);
std::string build_verification_prompt(std::string_view title, std::string_view description, std::string_view work);
std::string build_rework_prompt(std::string_view title, std::string_view verdict);
std::optional<std::string> evaluator_goal_text(std::string_view title, std::string_view description);
std::string build_evaluator_prompt(std::string_view goal, std::string_view output);

TickReport parse_tick(std::string_view reply);
// `line` starts with `marker` and the character after it (if any) is
// neither a letter or digit of any script nor "_".
bool marker_present(std::string_view line, std::string_view marker);
bool verdict_passes(std::string_view reply);
bool evaluator_answer_met(std::string_view answer);

// How a run ends when a gate keeps failing.
enum class GateEnd : std::uint8_t { RateLimited, Stopped };

// Failures in a row of one gate path (verifier calls, rework turns): three
// rate-limited failures end the run rate limited, five others end it
// stopped. The counts run independently until reset.
class GateStreak {
 public:
  std::optional<GateEnd> record(std::string_view error);
  void reset() { rate_limited_ = failures_ = 0; }

 private:
  std::uint32_t rate_limited_ = 0;
  std::uint32_t failures_ = 0;
};

// The confirmation after a goal was created from a chat.
std::string goal_launch_message(bool started, std::string_view goal_id, std::string_view title);

}  // namespace corvexa::kernel::goals
