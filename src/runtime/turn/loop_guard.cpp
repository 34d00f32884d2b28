/*
 * Turns running tallies of tool calls, keyed by a hash of tool name and input, into a verdict
 * before a call and notes after it. The precheck asks the guard, which tests the total first, then
 * calls barred by their earlier results, then the repeat count, then cycles, and stops at the
 * first test that applies. Recording an executed call fills the barred set, so result-based
 * blocking works only if each executed record is fed back before the next check. Apart from the
 * bounded window of recent hashes, the tallies only grow, so a guard carried into another turn
 * would keep its old counts and bars.
 */
#include "runtime/turn/loop_guard.h"

#include <algorithm>
#include <array>
#include <limits>
#include <span>
#include <utility>

#include <fmt/core.h>

#include "core/digest.h"
#include "core/log.h"
#include "core/text_cut.h"
#include "core/text.h"
#include "runtime/tools/tool_call_metrics.h"
#include "runtime/turn/turn_routines.h"

namespace corvexa::runtime::turn {
namespace {

using core::log::Level;
using Kind = LoopGuardVerdict::Kind;

// Exempt only from the repeated-result test in record_outcome; check still counts its identical
// calls.
constexpr std::string_view kMemoryStoreTool = "memory_store";
constexpr std::string_view kPingPongKeyPrefix = "pingpong_";

// Shell commands that only look at something.
constexpr std::array<std::string_view, 16> kPollCommandPrefixes = {
    "docker ps",      "docker inspect",       "kubectl get", "kubectl describe", "kubectl wait", "systemctl status",
    "systemctl is-active", "service ",        "supervisorctl status", "pgrep",   "pidof",        "lsof -i",
    "ss -tlnp",       "netstat ",             "curl -s",     "wget -q",
};
constexpr std::array<std::string_view, 13> kPollCommandWords = {
    "status", "poll", "wait", "watch", "tail", "ps ", "jobs", "pgrep", "health", "ping", "alive", "ready", "check",
};
// Words in a call's input that make it look like a poll.
constexpr std::array<std::string_view, 3> kPollInputWords = {"status", "poll", "wait"};
// The back-off the polling note suggests for the 2nd, 3rd, 4th and later poll.
constexpr std::array<std::uint32_t, 4> kPollBackoffSecs = {5, 10, 30, 60};

std::string input_text(const Json& input) { return dump_json(input); }

// Three answers: true, false, or no usable flag. A value that is not a boolean counts as no flag,
// so the callers go on to their text tests.
std::optional<bool> explicit_poll_flag(const Json& input) {
  if (!input.is_object()) return std::nullopt;
  const auto it = input.find("poll");
  if (it == input.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

bool contains_any(std::string_view text, std::span<const std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return text.find(w) != std::string_view::npos; });
}

// The check's wider test: the explicit flag, a declared poll, or a word of
// kPollInputWords anywhere in the input's JSON.
bool looks_like_poll(std::string_view tool_name, const Json& input) {
  // An explicit false wins over every word test, so a call can opt out of the raised poll limits
  // even if its input contains "status".
  if (auto flag = explicit_poll_flag(input)) return *flag;
  if (LoopGuard::is_declared_poll_call(tool_name, input)) return true;
  return contains_any(core::ascii_lower(input_text(input)), kPollInputWords);
}

// Only the model's text grows. The result content, which record_outcome hashes, stays as the tool
// returned it.
void append_note(ExecutedToolCall& record, std::string_view note) {
  record.model_text += fmt::format("\n\n[LOOP GUARD] {}", note);
}

}  // namespace

LoopGuardConfig LoopGuardConfig::for_turn(std::uint32_t max_iterations) {
  LoopGuardConfig config;
  // Strictly above: a cap of 30 keeps the limit at 30, while 31 raises it to 93.
  if (max_iterations > kDefaultGlobalCircuitBreaker) {
    // Saturates: a huge cap must not wrap around into a small limit.
    config.global_circuit_breaker = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::uint64_t{max_iterations} * 3, std::numeric_limits<std::uint32_t>::max()));
  }
  return config;
}

LoopGuard::LoopGuard(LoopGuardConfig config) : config_(config) {}

std::string LoopGuard::compute_hash(std::string_view tool_name, const Json& input) {
  return core::sha256_hex(fmt::format("{}|{}", tool_name, input_text(input)));
}

bool LoopGuard::is_declared_poll_call(std::string_view tool_name, const Json& input) {
  if (auto flag = explicit_poll_flag(input)) return *flag;
  if (tool_name != "shell_exec" || !input.is_object()) return false;
  const auto command = input.find("command");
  if (command == input.end() || !command->is_string()) return false;
  const std::string lower = core::ascii_lower(command->get<std::string>());
  return std::any_of(kPollCommandPrefixes.begin(), kPollCommandPrefixes.end(),
                     [&](std::string_view p) { return lower.starts_with(p); }) ||
         contains_any(lower, kPollCommandWords);
}

// check registers the name before it looks for cycles and names are not erased, so each hash in
// recent_ has an entry here.
std::string LoopGuard::name_of(const std::string& hash) const {
  const auto it = tool_names_.find(hash);
  return it == tool_names_.end() ? "unknown" : it->second;
}

LoopGuardVerdict LoopGuard::check(std::string_view tool_name, const Json& input) {
  ++total_calls_;
  // With the default limit the 30th call still passes and the 31st ends the turn. Blocked calls
  // count too, so a model that ignores its blocks still reaches this limit.
  if (total_calls_ > config_.global_circuit_breaker) {
    return {Kind::CircuitBreak,
            fmt::format("Circuit breaker: exceeded {} total tool calls in this loop. The agent appears to be stuck.",
                        config_.global_circuit_breaker)};
  }
  const std::string hash = compute_hash(tool_name, input);
  tool_names_.try_emplace(hash, tool_name);
  // Dropping the oldest entry first keeps the window at kLoopGuardRecentCalls. The push comes
  // before the blocking tests, so refused calls also take part in later cycle checks.
  if (recent_.size() == kLoopGuardRecentCalls) recent_.pop_front();
  recent_.push_back(hash);
  // Looks at the call alone, not its latest result: once record_outcome has put a hash here, that
  // call stays blocked for the life of the guard.
  if (blocked_.contains(hash)) {
    return {Kind::Block, fmt::format("Blocked: tool '{}' is returning identical results repeatedly. The current "
                                     "approach is not working — try something different.",
                                     tool_name)};
  }
  const std::uint32_t count = ++call_counts_[hash];
  const std::uint32_t m = looks_like_poll(tool_name, input) ? config_.poll_multiplier : 1;
  if (count >= m * config_.block_threshold) {
    return {Kind::Block, fmt::format("Blocked: tool '{}' called {} times with identical parameters. Try a different "
                                     "approach or different parameters.",
                                     tool_name, count)};
  }
  if (count >= m * config_.warn_threshold) {
    // Polls can use up their warnings before the block threshold. With the defaults a poll is
    // warned at calls 9, 10 and 11 and blocked at 12, short of 5 × 3 = 15; other calls are warned
    // at 3 and 4 and blocked at 5.
    if (++warning_counts_[hash] > config_.max_warnings_per_call) {
      return {Kind::Block, fmt::format("Blocked: tool '{}' called {} times with identical parameters (warnings "
                                       "exhausted). Try a different approach.",
                                       tool_name, count)};
    }
    return {Kind::Warn, fmt::format("Warning: tool '{}' has been called {} times with identical parameters. Consider "
                                    "a different approach.",
                                    tool_name, count)};
  }
  return check_cycle(hash);
}

// Reached only by calls whose own count is still below the warning threshold. The newest entry of
// recent_ is the call being judged, so check must have pushed it already.
LoopGuardVerdict LoopGuard::check_cycle(const std::string& hash) {
  const std::size_t n = recent_.size();
  // r(k): the k-th newest hash, r(1) the newest.
  auto r = [&](std::size_t k) -> const std::string& { return recent_[n - k]; };
  std::string text;
  // The length test must come first, since r(k) is valid only for k up to n. Hashes A B A B A B
  // match here; six equal ones do not, because r(6) and r(5) must differ.
  if (n >= 6 && r(6) != r(5) && r(4) == r(6) && r(3) == r(5) && r(2) == r(6) && r(1) == r(5)) {
    text = fmt::format("Ping-pong detected: tools '{}' and '{}' are alternating repeatedly. Break the cycle by trying "
                       "a different approach.",
                       name_of(r(6)), name_of(r(5)));
  } else if (n >= 9 && !(r(9) == r(8) && r(8) == r(7)) && r(6) == r(9) && r(5) == r(8) && r(4) == r(7) &&
             r(3) == r(9) && r(2) == r(8) && r(1) == r(7)) {
    text = fmt::format("Ping-pong detected: tools '{}', '{}', '{}' are cycling repeatedly. Break the cycle by trying a "
                       "different approach.",
                       name_of(r(9)), name_of(r(8)), name_of(r(7)));
  } else {
    return LoopGuardVerdict::allow();
  }
  // How often the closing pattern of `width` entries repeats at the end.
  auto repeats = [&](std::size_t width) {
    std::uint32_t times = 1;
    // Compares each earlier block with the newest one, walking back until one differs or the
    // window runs out. For A B A B A B and width 2, the blocks at back = 2 and back = 4 match,
    // giving 3.
    for (std::size_t back = width; back + width <= n; back += width) {
      bool same = true;
      for (std::size_t k = 1; k <= width && same; ++k) same = r(back + k) == r(k);
      if (!same) break;
      ++times;
    }
    return times;
  };
  std::uint32_t repetitions = 0;
  // Width 2 is tried before width 3, and each needs entries that are not all equal. For A B C
  // three times, width 2 yields 1 because r(3) is A and r(1) is C, so width 3 gives the 3.
  if (r(2) != r(1) && repeats(2) > 1) {
    repetitions = repeats(2);
  } else if (n >= 6 && !(r(3) == r(2) && r(2) == r(1)) && repeats(3) > 1) {
    repetitions = repeats(3);
  }
  if (repetitions >= config_.ping_pong_min_repeats) return {Kind::Block, std::move(text)};
  // The prefix keeps cycle warnings apart from the repeat warnings of the same hash. Unlike in
  // check, running out of warnings here lets the call through silently instead of blocking it.
  if (++warning_counts_[std::string(kPingPongKeyPrefix) + hash] > config_.max_warnings_per_call) {
    return LoopGuardVerdict::allow();
  }
  return {Kind::Warn, std::move(text)};
}

void LoopGuard::record_outcome(const types::ToolCall& call, ExecutedToolCall& record) {
  if (!record.execution_secs) return;
  const bool declared_poll = is_declared_poll_call(call.name, call.input);
  if (call.name != kMemoryStoreTool) {
    // Input and result are hashed together, so the same call with a changed result starts a new
    // count. Results that differ only after the first kOutcomeHashBytes bytes count as identical.
    const std::string outcome = core::sha256_hex(fmt::format(
        "{}|{}|{}", call.name, input_text(call.input), core::prefix_bytes(record.result.content, kOutcomeHashBytes)));
    const std::uint32_t seen = ++outcome_counts_[outcome];
    const std::uint32_t f = declared_poll ? config_.poll_multiplier : 1;
    // By default the second identical result adds a note and the third bars the call; for declared
    // polls these are the 6th and 9th. What goes into blocked_ is the call hash without the
    // result, because check must recognise the call before it has one.
    if (seen >= f * config_.outcome_block_threshold) {
      blocked_.insert(compute_hash(call.name, call.input));
      append_note(record, fmt::format("Tool '{}' is returning identical results — the approach isn't working.",
                                      call.name));
    } else if (seen >= f * config_.outcome_warn_threshold) {
      append_note(record, fmt::format("Tool '{}' is returning identical results — the approach isn't working. "
                                      "Another identical call will be blocked.",
                                      call.name));
    }
  }
  if (declared_poll) {
    // Counts the call whatever it returned, so a poll with changing results still gets a back-off
    // hint.
    const std::uint32_t polls = ++poll_counts_[compute_hash(call.name, call.input)];
    if (polls >= 2) {
      // The index stops at the last entry: polls 2, 3 and 4 suggest 5, 10 and 30 seconds, and poll
      // 5 onwards 60. The test above keeps polls - 2 from wrapping below zero.
      const std::uint32_t secs = kPollBackoffSecs[std::min<std::size_t>(polls - 2, kPollBackoffSecs.size() - 1)];
      append_note(record, fmt::format("This looks like polling. Wait roughly {}s before checking again, or do something "
                                      "else in the meantime.",
                                      secs));
    }
  }
}

std::expected<PrecheckOutcome, types::CorvexaError> precheck_loop_guard(LoopGuard& guard, const types::ToolCall& call,
                                                                        const LoopGuardTurn& turn) {
  LoopGuardVerdict verdict = guard.check(call.name, call.input);
  switch (verdict.kind) {
    case Kind::Allow:
    case Kind::Warn:
      return PrecheckOutcome{std::move(verdict)};
    case Kind::Block: {
      core::log::event(Level::Warn,
                       turn.streaming ? "Tool call blocked by loop guard (streaming)" : "Tool call blocked by loop guard",
                       {{"tool", call.name}});
      // execution_secs stays unset, which makes record_outcome skip this record, so a refusal is
      // not tallied as a tool result.
      ExecutedToolCall blocked;
      blocked.result.tool_use_id = call.id;
      // Copied here because the same text is moved into model_text below; swapping the two would
      // leave the content without its message.
      blocked.result.content = verdict.text;
      blocked.result.is_error = true;
      blocked.result.status = types::ToolExecutionStatus::Skipped;
      blocked.model_text = std::move(verdict.text);
      return PrecheckOutcome{std::move(blocked)};
    }
    case Kind::CircuitBreak:
      break;
  }
  core::log::event(Level::Warn, turn.streaming ? "Circuit breaker triggered (streaming)" : "Circuit breaker triggered",
                   {{"tool", call.name}});
  // Must precede the save so that the repaired history is what gets stored. A failed save is only
  // logged, and the hook and the error still follow.
  repair_session_before_save(turn.session, turn.radur_id, "circuit_breaker");
  if (!turn.options.is_fork && !turn.options.incognito && turn.memory) {
    if (auto saved = turn.memory->save_session(turn.session); !saved) {
      core::log::event(Level::Warn, fmt::format("Failed to save session on circuit break: {}", saved.error().display()));
    }
  }
  fire_hook_best_effort(turn.hooks, {std::string(turn.radur_name), std::string(turn.radur_id),
                                     types::HookEvent::RadurLoopEnd,
                                     Json{{"reason", "circuit_break"},
                                          {"error", verdict.text},
                                          {"session_id", turn.session.id.to_string()},
                                          {"is_fork", turn.options.is_fork}}});
  // The text is moved only now because the hook payload above still reads it.
  return std::unexpected(types::CorvexaError::internal(std::move(verdict.text)));
}

}  // namespace corvexa::runtime::turn
