// The approval queue: the per-agent cap and the duplicate test under
// concurrent submissions, resolution (twice, unknown, with the second
// factor), the rows that survive a restart, the audit queries and the expiry
// pass with its fallbacks. Time is a hand-driven clock.

#include "kernel/approval/approval_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "core/serde/serde.h"
#include "kernel/approval/approval_db.h"
#include "support/temp_dir.h"

namespace corvexa::kernel {
namespace {

using namespace std::chrono_literals;
using types::ApprovalDecision;

// Takes approval requests from submission to a decision or an expiry, and then to what a later
// manager finds in the database. request_for() builds the request and parked() the tool call that
// waits with it, normally for the same agent. Managers made by manager() share the fixture's pool
// and clock, so building a second one plays a restart over the same rows. The expiry test passes
// no pool and runs in memory. Wall time moves only when a test calls advance().
struct FakeUtc {
  // Held by pointer because a manager keeps its own copy of the clock. The copied lambda points at
  // this same value, so advance() also reaches managers that are already built.
  std::shared_ptr<core::Timestamp> now = std::make_shared<core::Timestamp>(core::Timestamp(std::chrono::seconds(1'700'000'000)));
  ApprovalClock clock() const {
    // Only `utc` is replaced. The clock's other readings stay those of the system and do not
    // follow advance().
    auto c = ApprovalClock::system();
    c.utc = [n = now] { return *n; };
    return c;
  }
  void advance(std::chrono::nanoseconds by) const { *now += by; }
};

// Stamped with the instant at which FakeUtc starts and given 60 seconds, so in a fresh fixture the
// request's age equals the total time advanced.
types::ApprovalRequest request_for(std::string radur, std::string tool = "file_write") {
  types::ApprovalRequest r;
  r.id = core::Uuid::new_v4();
  r.radur_id = std::move(radur);
  r.tool_name = std::move(tool);
  r.description = "Radur x requests to execute " + r.tool_name;
  r.timeout_secs = 60;
  r.requested_at = core::Timestamp(std::chrono::seconds(1'700'000'000));
  return r;
}

// The call that resolve() hands back on approval. tool_use_id tells calls apart: tests vary it to
// fill the queue and repeat it to provoke kDuplicatePending.
types::DeferredToolExecution parked(std::string radur, std::string tool_use_id, std::string tool = "file_write") {
  types::DeferredToolExecution d;
  d.radur_id = std::move(radur);
  d.tool_use_id = std::move(tool_use_id);
  d.tool_name = std::move(tool);
  d.input = Json{{"path", "a.txt"}, {"content", "hi"}};
  return d;
}

class ApprovalQueue : public ::testing::Test {
 protected:
  // Opened on first use and then kept, so the managers and a test's own SQL work on one database.
  std::shared_ptr<memory::ConnectionPool> pool() {
    if (!pool_) pool_ = open_approval_db(dir_.path());
    return pool_;
  }
  std::unique_ptr<ApprovalManager> manager(types::ApprovalPolicy policy = {}) {
    return std::make_unique<ApprovalManager>(std::move(policy), pool(), utc_.clock());
  }

  // Declared before pool_, because members are destroyed in reverse order: the fixture lets go of
  // its pool before the folder is destroyed.
  testing::TempDir dir_;
  std::shared_ptr<memory::ConnectionPool> pool_;
  FakeUtc utc_;
};

TEST_F(ApprovalQueue, TwentyConcurrentSubmissionsForOneAgentQueueExactlyFive) {
  auto approvals = manager();
  constexpr int kThreads = 20;
  // Holds the threads until all twenty have arrived, so they submit together. The cap holds only
  // if counting and adding are one step: otherwise two threads could both see four pending and
  // queue a sixth.
  std::latch start(kThreads);
  std::atomic<int> queued{0};
  std::atomic<int> refused{0};
  std::vector<std::jthread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      // Each thread uses its own tool_use_id, so the duplicate test plays no part and a refusal
      // can only be for the cap.
      auto id = approvals->insert_pending_request(request_for("agent-a"), parked("agent-a", "call-" + std::to_string(i)), true);
      if (id) {
        ++queued;
      } else {
        EXPECT_EQ(id.error(), kTooManyPending);
        ++refused;
      }
    });
  }
  // Destroying the jthreads joins them, so the counters are final before they are read.
  threads.clear();
  EXPECT_EQ(queued.load(), 5);
  EXPECT_EQ(refused.load(), 15);
  EXPECT_EQ(approvals->pending_count_for_radur("agent-a"), 5u);
  // Another agent has room of its own; a decision makes room again.
  EXPECT_TRUE(approvals->insert_pending_request(request_for("agent-b"), std::nullopt));
  const auto pending = approvals->list_pending();
  // The list now holds agent-b's request too. Deciding that one would not make room for agent-a,
  // hence the search.
  const auto first = std::find_if(pending.begin(), pending.end(),
                                  [](const auto& entry) { return entry.request.radur_id == "agent-a"; });
  ASSERT_NE(first, pending.end());
  ASSERT_TRUE(approvals->resolve(first->request.id, ApprovalDecision::denied(), "ops", false, std::nullopt));
  EXPECT_TRUE(approvals->insert_pending_request(request_for("agent-a"), std::nullopt));
}

TEST_F(ApprovalQueue, OneToolUseIdSubmittedTwiceAtOnceIsQueuedOnceAndHandedBackOnce) {
  auto approvals = manager();
  std::latch start(2);
  std::atomic<int> queued{0};
  // Sized before the threads start and written at separate indexes, so the threads need no lock.
  // The winner leaves its element empty.
  std::vector<std::string> errors(2);
  std::vector<std::jthread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      auto id = approvals->insert_pending_request(request_for("agent-a"), parked("agent-a", "call-1"), true);
      if (id) ++queued;
      else errors[i] = id.error();
    });
  }
  threads.clear();
  EXPECT_EQ(queued.load(), 1);
  EXPECT_TRUE(errors[0] == kDuplicatePending || errors[1] == kDuplicatePending);
  ASSERT_EQ(approvals->list_pending().size(), 1u);
  const auto id = approvals->list_pending().front().request.id;
  auto first = approvals->resolve(id, ApprovalDecision::approved(), "alice", false, std::nullopt);
  ASSERT_TRUE(first);
  // The request was queued with a parked call, so approving it must return that call. Returning it
  // a second time would let one approval run the tool twice.
  ASSERT_TRUE(first->deferred);
  EXPECT_EQ(first->deferred->tool_use_id, "call-1");
  // The second decider learns who decided; nothing is handed back again.
  auto second = approvals->resolve(id, ApprovalDecision::denied(), "bob", false, std::nullopt);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Already approved by alice");
}

TEST_F(ApprovalQueue, AnUnknownIdIsNotFoundAndATotpToolWaitsForTheCode) {
  types::ApprovalPolicy policy;
  policy.second_factor = types::SecondFactor::Totp;
  auto approvals = manager(policy);
  const core::Uuid unknown = core::Uuid::new_v4();
  auto missing = approvals->resolve(unknown, ApprovalDecision::approved(), std::nullopt, false, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Approval request " + unknown.to_string() + " not found or expired");

  auto id = approvals->insert_pending_request(request_for("agent-a", "shell_exec"), std::nullopt);
  ASSERT_TRUE(id);
  // Asks in advance whether this sender's approval would need a code. The answer turns false for
  // the other request once the grace window is open.
  EXPECT_TRUE(approvals->would_verify_totp(*id, "api_admin"));
  // The fourth argument says whether a code was verified. Without it the approval is refused but
  // the request stays pending, so the same id can be approved further down.
  auto refused = approvals->resolve(*id, ApprovalDecision::approved(), "ops", false, "api_admin");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kTotpRequiredForApproval);
  EXPECT_TRUE(approvals->is_pending(*id));
  // Denying needs no code; approving with a verified code opens the grace window.
  auto other = approvals->insert_pending_request(request_for("agent-a", "shell_exec"), std::nullopt);
  // The window belongs to the sender in the last argument, "api_admin", not to the decider "ops"
  // or to this request, which is why it covers the other request as well.
  ASSERT_TRUE(approvals->resolve(*id, ApprovalDecision::approved(), "ops", true, "api_admin"));
  EXPECT_FALSE(approvals->would_verify_totp(*other, "api_admin"));
  ASSERT_TRUE(approvals->resolve(*other, ApprovalDecision::approved(), "ops", false, "api_admin"));
}

TEST_F(ApprovalQueue, PendingRowsAndDecisionsSurviveARestart) {
  types::ApprovalRequest kept = request_for("agent-a");
  types::ApprovalRequest decided = request_for("agent-a");
  {
    // This manager ends with the block, so the one built later can know these requests only from
    // the database.
    auto approvals = manager();
    auto deferred = parked("agent-a", "call-7");
    ASSERT_TRUE(approvals->insert_pending_request(kept, deferred));
    ASSERT_TRUE(approvals->insert_pending_request(decided, std::nullopt));
    ASSERT_TRUE(approvals->resolve(decided.id, ApprovalDecision::modify_and_retry("use b.txt"), "ops", false,
                                   std::nullopt));
  }
  // A row whose payload names another agent comes back without its call.
  types::ApprovalRequest foreign = request_for("agent-b");
  {
    auto c = pool()->get();
    ASSERT_TRUE(c);
    // The row's column says agent-b and its payload agent-z. The request is restored and can still
    // be decided, but it no longer holds a call of agent-z to run.
    const std::string payload = core::serde::to_json(parked("agent-z", "call-9"));
    ASSERT_TRUE((*c)->execute("INSERT INTO pending_approvals (id, radur_id, tool_name, tool_input, created_at, "
                              "deferred_payload) VALUES (?1, 'agent-b', 'file_write', '', 1700000000, ?2)",
                              foreign.id.to_string(), payload));
  }
  auto restarted = manager();
  const auto restored = restarted->get_pending(kept.id);
  ASSERT_TRUE(restored);
  ASSERT_TRUE(restored->deferred);
  EXPECT_EQ(restored->deferred->tool_use_id, "call-7");
  EXPECT_EQ(restored->request.timeout_secs, kRestoredApprovalTimeoutSecs);
  // request_for() sets no risk level; High is the rating classify_risk gives to file_write.
  EXPECT_EQ(restored->request.risk_level, types::RiskLevel::High);
  const auto mismatched = restarted->get_pending(foreign.id);
  ASSERT_TRUE(mismatched);
  EXPECT_FALSE(mismatched->deferred);
  // This manager never saw the first decision, yet it refuses a second one and names the decision
  // and its decider from what was stored.
  auto again = restarted->resolve(decided.id, ApprovalDecision::approved(), "bob", false, std::nullopt);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Already modify_and_retry by ops");

  // The audit: a "pending" row per request and one per decision.
  auto rows = restarted->query_audit(50, 0, std::string("agent-a"), std::nullopt);
  ASSERT_TRUE(rows);
  // Two requests give two "pending" rows, and the one decision adds a third. `kept` is still
  // undecided, and agent-b's row is outside the filter.
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ(*restarted->audit_count(std::string("agent-a"), std::nullopt), 3u);
  // The agent filter is case-sensitive.
  EXPECT_EQ(*restarted->audit_count(std::string("Agent-A"), std::nullopt), 0u);
  const auto modified = std::find_if(rows->begin(), rows->end(), [](const auto& r) { return r.decision == "modify_and_retry"; });
  ASSERT_NE(modified, rows->end());
  EXPECT_EQ(modified->feedback, "use b.txt");
  EXPECT_EQ(modified->decided_by, "ops");
  // A limit of 0 returns no rows; it does not mean "no limit".
  EXPECT_TRUE(restarted->query_audit(0, 0, std::nullopt, std::nullopt)->empty());
}

TEST_F(ApprovalQueue, TheExpiryPassEndsSkipsOrEscalatesWhatRanOut) {
  struct Case {
    const char* name;
    types::TimeoutFallback fallback;
    std::vector<std::pair<std::chrono::nanoseconds, std::string>> steps;  // advance, then what the pass did
  };
  using F = types::TimeoutFallback;
  // At exactly 60 s the request still stands, and 1 ms later it has timed out. After an escalation
  // the wait starts again from that pass and lasts 60 + 120 = 180 s, so 180 s later nothing
  // happens and one more second escalates again.
  const std::vector<Case> cases = {
      {"deny", F{F::Deny{}}, {{60s, "nothing"}, {1ms, "timed_out"}}},
      {"skip", F{F::Skip{}}, {{61s, "skipped"}}},
      {"escalate", F{F::Escalate{120}}, {{61s, "escalated"}, {180s, "nothing"}, {1s, "escalated"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    types::ApprovalPolicy policy;
    policy.timeout_fallback = c.fallback;
    // Without a pool each case has its own queue in memory, so the repeated "call-1" does not
    // collide with the previous case.
    auto approvals = std::make_unique<ApprovalManager>(policy, nullptr, utc_.clock());
    auto id = approvals->insert_pending_request(request_for("agent-a"), parked("agent-a", "call-1"));
    ASSERT_TRUE(id);
    for (const auto& [advance, expected] : c.steps) {
      // The clock is not set back between cases; each step counts from the one before it.
      utc_.advance(advance);
      const ExpiryOutcome outcome = approvals->expire_pending_requests();
      std::string did = "nothing";
      // An ending overwrites this value, so a pass that both escalated and ended something would
      // be reported by its ending.
      if (!outcome.escalated.empty()) did = "escalated";
      if (!outcome.ended.empty()) did = std::string(outcome.ended.front().decision.name());
      EXPECT_EQ(did, expected);
      // A request that ended gives back its parked call, leaves the queue and appears among the
      // recent ones with no decider, as nobody decided it. An escalated request stays pending, so
      // these checks do not apply to it.
      if (did != "nothing" && did != "escalated") {
        EXPECT_EQ(outcome.ended.front().deferred.tool_use_id, "call-1");
        EXPECT_FALSE(approvals->is_pending(*id));
        ASSERT_EQ(approvals->list_recent(1).size(), 1u);
        EXPECT_FALSE(approvals->list_recent(1).front().decided_by);
      }
    }
  }
}

TEST_F(ApprovalQueue, AnApprovalInASessionLetsTheSameToolThroughThereOnly) {
  auto approvals = manager();
  auto request = request_for("agent-a", "shell_exec");
  // The approval is remembered under the session together with the tool name. Changing either one,
  // as the checks below do, finds nothing.
  request.session_id = "s1";
  auto id = approvals->insert_pending_request(request, parked("agent-a", "call-1", "shell_exec"));
  ASSERT_TRUE(approvals->resolve(*id, ApprovalDecision::approved(), "ops", false, std::nullopt));
  EXPECT_TRUE(approvals->session_approved("s1", "shell_exec"));
  EXPECT_FALSE(approvals->session_approved("s2", "shell_exec"));
  EXPECT_FALSE(approvals->session_approved("s1", "file_write"));
  // A call the user policy insisted on is never cached.
  auto forced_request = request_for("agent-a", "file_delete");
  forced_request.session_id = "s1";
  auto forced = parked("agent-a", "call-2", "file_delete");
  // The request names the same session as before, so it is this flag, not a missing session, that
  // keeps the approval from being remembered.
  forced.force_human = true;
  auto forced_id = approvals->insert_pending_request(forced_request, forced);
  ASSERT_TRUE(approvals->resolve(*forced_id, ApprovalDecision::approved(), "ops", false, std::nullopt));
  EXPECT_FALSE(approvals->session_approved("s1", "file_delete"));
}

// A longer name or another case falls through to Low, as shell_exec2 and MCP_x show, and so does
// the empty name. The underscore counts as well: "mcp_" is High and "mcp" is Low.
TEST(ApprovalRisk, TheRiskTableRatesByExactName) {
  const std::vector<std::pair<std::string_view, types::RiskLevel>> cases = {
      {"shell_exec", types::RiskLevel::Critical}, {"file_write", types::RiskLevel::High},
      {"mcp_", types::RiskLevel::High},           {"mcp", types::RiskLevel::Low},
      {"MCP_x", types::RiskLevel::Low},           {"shell_exec2", types::RiskLevel::Low},
      {"web_fetch", types::RiskLevel::Medium},    {"", types::RiskLevel::Low},
  };
  for (const auto& [tool, risk] : cases) EXPECT_EQ(ApprovalManager::classify_risk(tool), risk) << tool;
}

}  // namespace
}  // namespace corvexa::kernel
