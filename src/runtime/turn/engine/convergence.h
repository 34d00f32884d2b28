#pragma once

// What a turn counts across its iterations so that it converges on an
// answer: tool batches in a row that all failed, that the loop guard blocked
// entirely, that came without any text, and cut-off replies continued; and
// the tools-stripped completion those runs force. The engine feeds each
// committed batch to after_batch() and acts on the verdict (logs, exits);
// the counters themselves call nothing.
//
// One turn owns one ConvergenceCounters and uses it from its own thread.

#include <cstdint>
#include <optional>

#include "runtime/tools/text_calls/staged_tool_use_turn.h"
#include "types/identity/autonomous.h"

namespace corvexa::runtime::turn::engine {

// Consecutive all-failed tool batches that end a turn.
inline constexpr std::uint32_t kAllFailedLimit = 3;
// Cut-off replies with tool calls continued before the partial text is returned.
inline constexpr std::uint32_t kMaxTokensContinuations = 4;
inline constexpr std::uint32_t kDefaultConvergenceToolOnlyTurns = 12;
using types::kDefaultBlockStallDegradeAfter;

// The runs that force a change, fixed for the turn.
struct ConvergenceLimits {
  std::uint32_t all_failed = kAllFailedLimit;
  // Batches in a row the loop guard blocked entirely before one call is made
  // without tools; absent or 0: never.
  std::optional<std::uint32_t> block_stall_after = kDefaultBlockStallDegradeAfter;
  // Text-less batches in a row before one call must answer without tools.
  std::uint32_t tool_only_turns = kDefaultConvergenceToolOnlyTurns;
};

// What the turn does after a committed batch.
enum class BatchVerdict : std::uint8_t {
  Continue,          // the next call as planned
  RepeatedFailures,  // end the turn with the repeated-failure error
  BlockStall,        // the next call offers no tools
  BudgetNear,        // the next call offers no tools and must answer
  ToolOnly,          // the next call offers no tools and must answer
};

struct BatchStep {
  BatchVerdict verdict = BatchVerdict::Continue;
  // The run that decided it, as it stood when it did (0 for Continue and
  // BudgetNear).
  std::uint32_t run = 0;
  friend bool operator==(const BatchStep&, const BatchStep&) = default;
};

class ConvergenceCounters {
 public:
  explicit ConvergenceCounters(ConvergenceLimits limits = {}) : limits_(limits) {}

  // One committed batch: `no_text` when the reply that called the tools had
  // no text, `budget_near` when the next call would likely pass the turn's
  // token budget. The budget and the text-less run are only looked at while
  // the next call still offers tools. Any batch ends a run of cut-off
  // replies.
  BatchStep after_batch(const tools::text_calls::ToolBatchOutcome& batch, bool no_text, bool budget_near);

  // Moves a pending strip onto the call about to be made.
  void begin_call();
  // Whether the next call offers no tools (read before begin_call).
  bool next_call_stripped() const { return strip_next_; }
  // Whether the call in hand offers no tools.
  bool this_call_stripped() const { return stripped_now_; }
  // True once, for the stripped call a forced convergence made: that call
  // must answer or the turn hard-stops.
  bool take_forced_answer();

  // The next call offers no tools, with no duty to answer (a retry).
  void strip_next_call() { strip_next_ = true; }
  // The next call offers no tools and must answer.
  void force_convergence();

  // The artifact note is made once per turn, and forces a convergence.
  bool artifact_noted() const { return artifact_noted_; }
  void note_artifact();

  // One more reply cut off at the token limit: whether it is continued (it
  // called tools and the continuations are not used up).
  bool continue_cut_off_reply(bool has_tool_calls);
  std::uint32_t cut_off_replies() const { return cut_off_; }

 private:
  ConvergenceLimits limits_;
  std::uint32_t all_failed_ = 0;
  std::uint32_t block_only_ = 0;
  std::uint32_t tool_only_ = 0;
  std::uint32_t cut_off_ = 0;
  bool strip_next_ = false;
  bool stripped_now_ = false;
  bool forced_answer_pending_ = false;
  bool artifact_noted_ = false;
};

}  // namespace corvexa::runtime::turn::engine
