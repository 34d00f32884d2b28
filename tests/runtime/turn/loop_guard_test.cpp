/*
 * Checks the guard that keeps a turn from repeating itself, and the metrics recorded for tool
 * calls. Before a call, check() counts it and answers with allow, warn, block or circuit break;
 * after it ran, record_outcome() compares the result with earlier ones and may add a note to the
 * text the model sees, which also affects later checks. Both work on state kept in one guard, so
 * each scenario needs a fresh one. The pre-check tests then show how a verdict becomes a skipped
 * tool record or a failed turn, with the session saved and a hook fired.
 */
#include "runtime/turn/loop_guard.h"

#include <gtest/gtest.h>

#include "memory/db/database.h"
#include "runtime/tools/tool_call_metrics.h"
#include "support/recording_hooks.h"
#include "support/temp_dir.h"

namespace corvexa::runtime {
using namespace corvexa::runtime::tools;
using namespace corvexa::runtime::turn;
namespace {

using Kind = LoopGuardVerdict::Kind;

// The verdict kinds of `n` identical checks.
std::vector<Kind> kinds(LoopGuard& guard, std::string_view name, const Json& input, int n) {
  std::vector<Kind> out;
  // Each check counts as a call, so this moves the guard's state on and later checks in the same
  // test continue from it.
  for (int i = 0; i < n; ++i) out.push_back(guard.check(name, input).kind);
  return out;
}

// Stands for a tool that really ran. The execution time matters: record_outcome() doesn't compare
// records without one.
ExecutedToolCall ran(std::string content) {
  ExecutedToolCall r;
  // Copied here because the next statement moves the string away.
  r.result.content = content;
  r.model_text = std::move(content);
  r.execution_secs = 0.01;
  return r;
}

TEST(LoopGuard, IdenticalCallsWarnThenBlock) {
  LoopGuard guard;
  const Json input{{"q", "x"}};
  // These two calls count towards the direct checks that follow, which are therefore the third,
  // fourth and fifth.
  EXPECT_EQ(kinds(guard, "lookup", input, 2), (std::vector<Kind>{Kind::Allow, Kind::Allow}));
  EXPECT_EQ(guard.check("lookup", input),
            (LoopGuardVerdict{Kind::Warn, "Warning: tool 'lookup' has been called 3 times with identical parameters. "
                                          "Consider a different approach."}));
  EXPECT_EQ(guard.check("lookup", input).kind, Kind::Warn);
  EXPECT_EQ(guard.check("lookup", input),
            (LoopGuardVerdict{Kind::Block, "Blocked: tool 'lookup' called 5 times with identical parameters. Try a "
                                           "different approach or different parameters."}));
  // Other input is another call.
  EXPECT_EQ(guard.check("lookup", Json{{"q", "y"}}).kind, Kind::Allow);

  LoopGuardConfig loose;
  // With blocking by count moved out to 10, the block at the sixth call can only come from the
  // used-up warnings, given for calls three, four and five.
  loose.block_threshold = 10;
  LoopGuard exhausted(loose);
  EXPECT_EQ(kinds(exhausted, "lookup", input, 5), (std::vector<Kind>{Kind::Allow, Kind::Allow, Kind::Warn, Kind::Warn,
                                                                     Kind::Warn}));
  EXPECT_EQ(exhausted.check("lookup", input).text,
            "Blocked: tool 'lookup' called 6 times with identical parameters (warnings exhausted). Try a different "
            "approach.");
}

TEST(LoopGuard, PollsGetThreeTimesTheRoom) {
  LoopGuard guard;
  // The word "Status" in the value is enough to make this a poll, although neither the tool's name
  // nor the key says so.
  const Json status{{"what", "Status of job"}};
  // The first warning moves from the third call to the ninth. Calls nine to eleven use up the
  // three warnings, so the twelfth is blocked.
  auto seen = kinds(guard, "probe", status, 12);
  EXPECT_EQ(std::count(seen.begin(), seen.begin() + 8, Kind::Allow), 8);
  EXPECT_EQ((std::vector<Kind>(seen.begin() + 8, seen.end())),
            (std::vector<Kind>{Kind::Warn, Kind::Warn, Kind::Warn, Kind::Block}));
  // An explicit "poll": false outweighs the words.
  LoopGuard plain;
  // Despite the "status" key, the third call already warns, as for an ordinary tool.
  EXPECT_EQ(kinds(plain, "probe", Json{{"poll", false}, {"status", "x"}}, 3).back(), Kind::Warn);

  // Commands are matched without regard to case, and only for the shell tool: the same words given
  // to file_read below don't count.
  EXPECT_TRUE(LoopGuard::is_declared_poll_call("shell_exec", Json{{"command", "DOCKER PS -a"}}));
  EXPECT_TRUE(LoopGuard::is_declared_poll_call("shell_exec", Json{{"command", "tail -f log"}}));
  EXPECT_FALSE(LoopGuard::is_declared_poll_call("shell_exec", Json{{"command", "ls -la /srv"}}));
  EXPECT_FALSE(LoopGuard::is_declared_poll_call("file_read", Json{{"command", "docker ps"}}));
  EXPECT_TRUE(LoopGuard::is_declared_poll_call("anything", Json{{"poll", true}}));
}

TEST(LoopGuard, CyclesAndCircuitBreak) {
  // Poll-like calls alternate long enough for the cycle check to see them.
  LoopGuard guard;
  // The "wait" key makes both calls polls. Their own warnings would start at the ninth repeat,
  // which leaves the alternation to be noticed first.
  const Json a{{"wait", 1}}, b{{"wait", 2}};
  // Alpha, beta, alpha, beta, alpha; the check below adds the sixth call and completes three full
  // pairs.
  for (int i = 0; i < 5; ++i) guard.check(i % 2 ? "beta" : "alpha", i % 2 ? b : a);
  EXPECT_EQ(guard.check("beta", b),
            (LoopGuardVerdict{Kind::Block, "Ping-pong detected: tools 'alpha' and 'beta' are alternating repeatedly. "
                                           "Break the cycle by trying a different approach."}));
  // Ordinary calls reach their own warning level first.
  LoopGuard ordinary;
  std::vector<Kind> seen;
  // The fifth and sixth calls are each the third of their kind, so they get the warning for
  // identical calls before the alternation is judged.
  for (int i = 0; i < 6; ++i) seen.push_back(ordinary.check(i % 2 ? "b" : "a", Json{{"n", i % 2}}).kind);
  EXPECT_EQ(seen, (std::vector<Kind>{Kind::Allow, Kind::Allow, Kind::Allow, Kind::Allow, Kind::Warn, Kind::Warn}));
  EXPECT_NE(ordinary.check("a", Json{{"n", 0}}).text.find("identical parameters"), std::string::npos);

  // Three polls taking turns are caught at the ninth call.
  LoopGuard three;
  // Eight calls in the order t0, t1, t2; the next t2 completes three rounds of three.
  for (int i = 0; i < 8; ++i) three.check("t" + std::to_string(i % 3), Json{{"status", i % 3}});
  EXPECT_EQ(three.check("t2", Json{{"status", 2}}).text,
            "Ping-pong detected: tools 't0', 't1', 't2' are cycling repeatedly. Break the cycle by trying a different "
            "approach.");

  LoopGuard counted;
  // A different input each time keeps the count of identical calls at one, so only the total
  // grows. Thirty calls pass and the next one trips the breaker.
  for (int i = 0; i < 30; ++i) ASSERT_NE(counted.check("n", Json{{"i", i}}).kind, Kind::CircuitBreak);
  EXPECT_EQ(counted.check("n", Json{{"i", 99}}),
            (LoopGuardVerdict{Kind::CircuitBreak, "Circuit breaker: exceeded 30 total tool calls in this loop. The "
                                                  "agent appears to be stuck."}));
  // An iteration limit of 30 keeps the breaker at 30; above that it is three times the limit, so
  // 31 gives 93 and 40 gives 120.
  EXPECT_EQ(LoopGuardConfig::for_turn(30).global_circuit_breaker, 30u);
  EXPECT_EQ(LoopGuardConfig::for_turn(31).global_circuit_breaker, 93u);
  EXPECT_EQ(LoopGuardConfig::for_turn(40).global_circuit_breaker, 120u);
  // Three times this limit doesn't fit in 32 bits. The value stops at the maximum, as wrapping
  // could give a breaker that is far too low.
  EXPECT_EQ(LoopGuardConfig::for_turn(std::numeric_limits<std::uint32_t>::max()).global_circuit_breaker,
            std::numeric_limits<std::uint32_t>::max());
}

TEST(LoopGuard, RepeatedResultsNoteThenBlock) {
  LoopGuard guard;
  const types::ToolCall call{"id", "lookup", Json{{"q", 1}}};
  auto first = ran("same");
  guard.record_outcome(call, first);
  EXPECT_EQ(first.model_text, "same");
  auto second = ran("same");
  // The note is added to the model's text on the second identical result, one step before calls
  // are blocked.
  guard.record_outcome(call, second);
  EXPECT_EQ(second.model_text, "same\n\n[LOOP GUARD] Tool 'lookup' is returning identical results — the approach "
                               "isn't working. Another identical call will be blocked.");
  auto third = ran("same");
  guard.record_outcome(call, third);
  EXPECT_TRUE(third.model_text.ends_with("the approach isn't working."));
  // No check() came before this one, so the block rests on the recorded results alone and not on
  // the number of calls.
  EXPECT_EQ(guard.check("lookup", call.input).text,
            "Blocked: tool 'lookup' is returning identical results repeatedly. The current approach is not working — "
            "try something different.");

  // Records without an execution time and memory writes are never compared.
  LoopGuard other;
  // The answer of a memory write is the same "ok" each time, which says nothing about being stuck.
  const types::ToolCall store{"id", "memory_store", Json{{"k", 1}}};
  for (int i = 0; i < 5; ++i) {
    auto r = ran("ok");
    other.record_outcome(store, r);
    EXPECT_EQ(r.model_text, "ok");
    auto unrun = ran("same");
    unrun.execution_secs.reset();
    other.record_outcome(call, unrun);
  }
  EXPECT_EQ(other.check("memory_store", store.input).kind, Kind::Allow);
  EXPECT_EQ(other.check("lookup", call.input).kind, Kind::Allow);
}

TEST(LoopGuard, PollingNoteBacksOff) {
  LoopGuard guard;
  std::vector<std::string> notes;
  for (int i = 0; i < 6; ++i) {
    // The text differs each time, so the note for identical results can't appear and what is added
    // comes from the polling rule alone.
    auto r = ran("tick " + std::to_string(i));
    guard.record_outcome({"id", "shell_exec", Json{{"command", "kubectl get pods"}}}, r);
    notes.push_back(r.model_text);
  }
  EXPECT_EQ(notes[0], "tick 0");
  EXPECT_EQ(notes[1], "tick 1\n\n[LOOP GUARD] This looks like polling. Wait roughly 5s before checking again, or do "
                      "something else in the meantime.");
  // Pairs of call index and expected wait. After the first 5 seconds the wait grows to 10, 30 and
  // 60, and then stays at 60.
  const std::vector<std::pair<int, std::string>> backoff = {{2, "10s"}, {3, "30s"}, {4, "60s"}, {5, "60s"}};
  for (const auto& [i, secs] : backoff) {
    EXPECT_NE(notes[i].find(secs), std::string::npos) << i;
  }
}

class PrecheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pool = memory::open_database(dir_ / "corvexa.db", 2);
    // Fatal, because the next line dereferences the pool.
    ASSERT_TRUE(pool) << pool.error().display();
    memory_ = std::make_unique<memory::MemorySubstrate>(*pool);
    session_ = memory::Session::create(types::RadurId::from_name("helper"));
    session_.push_message(types::Message::user("hi"));
  }
  // Built anew for each check, so a test can change the options or replace the session first and
  // have the check see it.
  LoopGuardTurn turn() { return {session_, memory_.get(), &hooks_, "helper", "rid", options_, false}; }

  // Declared before the memory store and so destroyed after it: the store lets go of its database
  // before the directory goes away.
  testing::TempDir dir_;
  std::unique_ptr<memory::MemorySubstrate> memory_;
  memory::Session session_;
  testing::RecordingHooks hooks_;
  LoopOptions options_;
};

TEST_F(PrecheckTest, BlockAnswersWithSkippedRecord) {
  LoopGuardConfig config;
  // With a threshold of 1 the very first call is blocked.
  config.block_threshold = 1;
  LoopGuard guard(config);
  // The result has two layers: an error ends the whole turn, while a value either lets the call
  // proceed or holds the record that answers it.
  auto out = precheck_loop_guard(guard, {"call-1", "lookup", Json::object()}, turn());
  ASSERT_TRUE(out);
  ASSERT_FALSE(out->proceeds());
  const auto& record = std::get<ExecutedToolCall>(out->value);
  EXPECT_EQ(record.result.tool_use_id, "call-1");
  EXPECT_TRUE(record.result.is_error);
  EXPECT_EQ(record.result.status, types::ToolExecutionStatus::Skipped);
  EXPECT_EQ(record.model_text, record.result.content);
  // The tool never ran. Without a time, record_outcome() also leaves this record out of its
  // comparison of results.
  EXPECT_FALSE(record.execution_secs);
  // A blocked call doesn't end the loop, so the hook for its end must stay silent.
  EXPECT_TRUE(hooks_.fired().empty());
}

TEST_F(PrecheckTest, CircuitBreakSavesUnlessForkAndFiresHook) {
  for (bool fork : {false, true}) {
    options_.is_fork = fork;
    // A session of its own for each pass, so the lookup below can't find what the other pass
    // saved.
    session_ = memory::Session::create(types::RadurId::from_name(fork ? "forked" : "helper"));
    session_.push_message(types::Message::user("hi"));
    LoopGuardConfig config;
    // With a limit of 0 the first call already exceeds the total.
    config.global_circuit_breaker = 0;
    LoopGuard guard(config);
    auto out = precheck_loop_guard(guard, {"c", "lookup", Json::object()}, turn());
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind(), types::CorvexaError::Kind::Internal);
    EXPECT_NE(out.error().display().find("Circuit breaker: exceeded 0 total tool calls"), std::string::npos);
    // Holds for forks as well: the session is brought to a repaired state whether or not it is
    // then saved.
    EXPECT_EQ(session_.last_repaired_generation, session_.messages_generation);
    auto saved = memory_->get_session(session_.id);
    ASSERT_TRUE(saved);
    // The lookup itself succeeds in both passes; for a fork it finds nothing, because a fork's
    // session isn't written.
    EXPECT_EQ(saved->has_value(), !fork);
    const auto fired = hooks_.fired().back();
    EXPECT_EQ(fired.event, types::HookEvent::RadurLoopEnd);
    EXPECT_EQ(dump_json(fired.payload),
              dump_json(Json{{"reason", "circuit_break"},
                             {"error", "Circuit breaker: exceeded 0 total tool calls in this loop. The agent appears "
                                       "to be stuck."},
                             {"session_id", session_.id.to_string()},
                             {"is_fork", fork}}));
  }
  // One hook for each pass, so a fork reports its end just as a normal turn does.
  EXPECT_EQ(hooks_.fired().size(), 2u);
}

TEST(ToolCallMetrics, LabelsAndFailureTypes) {
  ToolCallMetrics metrics;
  // The control characters, one of them the two-byte U+0085, are removed from the agent label, and
  // the 70 characters of the tool name are cut to 64. The lookups below use the shortened forms.
  record_tool_call_metric("agent\x01\xC2\x85", std::string(70, 't'), true, types::ToolExecutionStatus::Expired, 0.5, metrics);
  // The error flag decides, not the status: with the flag false the call counts as a success, and
  // its failure type is "none".
  record_tool_call_metric("agent", "ok", false, types::ToolExecutionStatus::Error, std::nullopt, metrics);
  // A failure without a status is the one labelled as a circuit break.
  record_tool_call_metric("agent", "cb", true, std::nullopt, std::nullopt, metrics);
  EXPECT_EQ(metrics.calls({"agent", std::string(64, 't'), "failure", "timeout"}), 1u);
  EXPECT_EQ(metrics.calls({"agent", "ok", "success", "none"}), 1u);
  EXPECT_EQ(metrics.calls({"agent", "cb", "failure", "circuit_break"}), 1u);
  EXPECT_EQ(metrics.timing({"agent", std::string(64, 't')}).count, 1u);
  // No duration was given for this call, so it is counted but adds nothing to the timings.
  EXPECT_EQ(metrics.timing({"agent", "ok"}).count, 0u);
  EXPECT_EQ(failure_type_label(types::ToolExecutionStatus::ModifyAndRetry), "approval_denied");
  EXPECT_EQ(failure_type_label(types::ToolExecutionStatus::Skipped), "blocked");
  EXPECT_EQ(failure_type_label(types::ToolExecutionStatus::WaitingApproval), "hard_error");
}

}  // namespace
}  // namespace corvexa::runtime
