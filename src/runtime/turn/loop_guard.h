#pragma once

// The per-turn guard against a stuck model: the same call over and over,
// two or three calls taking turns, endless polling, the same result again and
// again. Before a call runs the guard gives a verdict (run, run with a
// warning, answer with an error instead of running, or end the turn); after
// it ran, its result is fed back so repeated results block the next identical
// call and polls get a back-off hint.
//
// A LoopGuard belongs to one turn and is used by one thread at a time (group
// members are prechecked and recorded one after another by the turn).

#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "core/json.h"
#include "memory/memory_substrate.h"
#include "memory/session/session.h"
#include "runtime/turn/loop_services.h"
#include "runtime/turn/loop_types.h"
#include "types/error.h"
#include "types/tool/tool.h"

namespace corvexa::runtime::turn {

// Recent call hashes the cycle check looks at.
inline constexpr std::size_t kLoopGuardRecentCalls = 30;
// Bytes of a result that make its outcome hash.
inline constexpr std::size_t kOutcomeHashBytes = 1000;
// The circuit-break limit a turn uses unless its iteration cap is larger.
inline constexpr std::uint32_t kDefaultGlobalCircuitBreaker = 30;

// The eight limits, in their order.
struct LoopGuardConfig {
  std::uint32_t warn_threshold = 3;
  std::uint32_t block_threshold = 5;
  std::uint32_t global_circuit_breaker = kDefaultGlobalCircuitBreaker;
  std::uint32_t poll_multiplier = 3;
  std::uint32_t outcome_warn_threshold = 2;
  std::uint32_t outcome_block_threshold = 3;
  std::uint32_t ping_pong_min_repeats = 3;
  std::uint32_t max_warnings_per_call = 3;

  // The limits a turn with this iteration cap runs under: the defaults, with
  // the circuit breaker at 3 × the cap when the cap is above 30.
  static LoopGuardConfig for_turn(std::uint32_t max_iterations);
};

struct LoopGuardVerdict {
  enum class Kind : std::uint8_t { Allow, Warn, Block, CircuitBreak };
  Kind kind = Kind::Allow;
  std::string text;  // empty for Allow

  static LoopGuardVerdict allow() { return {}; }
  friend bool operator==(const LoopGuardVerdict&, const LoopGuardVerdict&) = default;
};

class LoopGuard {
 public:
  explicit LoopGuard(LoopGuardConfig config = {});

  // The verdict on a call about to run; counts it.
  LoopGuardVerdict check(std::string_view tool_name, const Json& input);
  // Feeds back what an executed call returned; may append notes to the text
  // the model sees. Records without an execution time (blocked calls) are
  // ignored.
  void record_outcome(const types::ToolCall& call, ExecutedToolCall& record);

  // SHA-256 of the name, "|" and the compact JSON of the input, in hex.
  static std::string compute_hash(std::string_view tool_name, const Json& input);
  // An explicit "poll" flag in the input, or a shell command that checks on
  // something (status queries, waits, health checks).
  static bool is_declared_poll_call(std::string_view tool_name, const Json& input);

  const LoopGuardConfig& config() const { return config_; }

 private:
  LoopGuardVerdict check_cycle(const std::string& hash);
  std::string name_of(const std::string& hash) const;

  LoopGuardConfig config_;
  std::deque<std::string> recent_;
  std::unordered_map<std::string, std::uint32_t> call_counts_;
  std::unordered_map<std::string, std::uint32_t> outcome_counts_;
  std::unordered_set<std::string> blocked_;
  std::unordered_map<std::string, std::uint32_t> warning_counts_;
  std::unordered_map<std::string, std::uint32_t> poll_counts_;
  std::unordered_map<std::string, std::string> tool_names_;
  std::uint32_t total_calls_ = 0;
};

// What the precheck lets through: the call runs (with the Allow or Warn
// verdict), or the ready record of a call answered without running.
struct PrecheckOutcome {
  std::variant<LoopGuardVerdict, ExecutedToolCall> value;

  bool proceeds() const { return std::holds_alternative<LoopGuardVerdict>(value); }
};

// The parts of a turn a circuit break touches.
struct LoopGuardTurn {
  memory::Session& session;
  memory::MemorySubstrate* memory = nullptr;  // null: nothing is saved
  HookRegistry* hooks = nullptr;
  std::string_view radur_name;
  std::string_view radur_id;
  const LoopOptions& options;
  bool streaming = false;
};

// Asks the guard about `call`. A block gives a skipped error record; a
// circuit break repairs and saves the session (unless the turn is a fork or
// incognito), fires RadurLoopEnd and fails with an Internal error carrying
// the circuit-break text.
std::expected<PrecheckOutcome, types::CorvexaError> precheck_loop_guard(LoopGuard& guard, const types::ToolCall& call,
                                                                        const LoopGuardTurn& turn);

inline void record_loop_guard_outcome(LoopGuard& guard, const types::ToolCall& call, ExecutedToolCall& record) {
  guard.record_outcome(call, record);
}

}  // namespace corvexa::runtime::turn
