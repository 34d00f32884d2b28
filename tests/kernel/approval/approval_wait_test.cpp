// A caller that blocks on an approval: it gets the person's decision, or the
// policy's fallback once its waits (and escalations) ran out, or Denied when
// its agent already has five requests pending; the expiry pass and the
// caller's own stop end the wait too. Waits are a second long at most, so
// the fallback cases take a few seconds of real time.

#include "kernel/approval/approval_manager.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "kernel/approval/approval_db.h"
#include "support/temp_dir.h"

namespace corvexa::kernel {
namespace {

using namespace std::chrono_literals;
using types::ApprovalDecision;
using F = types::TimeoutFallback;

// The id is fresh on each call, so requests of one agent can be pending side by side. Callers keep
// the returned object, because its id is how they find the request again.
types::ApprovalRequest request_for(std::string radur, std::uint64_t timeout_secs) {
  types::ApprovalRequest r;
  r.id = core::Uuid::new_v4();
  r.radur_id = std::move(radur);
  r.tool_name = "file_write";
  r.description = "Radur x requests to execute file_write";
  r.timeout_secs = timeout_secs;
  r.requested_at = core::now_utc();
  return r;
}

class ApprovalWait : public ::testing::Test {
 protected:
  // The pool is opened by the first call and then reused, so several managers built in one test
  // work on the same database. The fallback cases therefore use a different agent name per case to
  // keep their audit rows apart.
  std::unique_ptr<ApprovalManager> manager(F fallback = F{F::Deny{}}, ApprovalClock clock = ApprovalClock::system()) {
    if (!pool_) pool_ = open_approval_db(dir_.path());
    types::ApprovalPolicy policy;
    policy.timeout_fallback = fallback;
    return std::make_unique<ApprovalManager>(std::move(policy), pool_, std::move(clock));
  }

  // Starts a wait on its own thread.
  std::future<ApprovalDecision> wait_async(ApprovalManager& approvals, types::ApprovalRequest request,
                                           std::stop_token stop = {}) {
    // Launching with std::launch::async matters: a deferred task would not begin until get(), and
    // becomes_pending() would wait in vain. The manager is captured by reference and must outlive
    // the thread; tests declare it before the future, whose destructor waits for the task to end.
    return std::async(std::launch::async, [&approvals, request = std::move(request), stop]() mutable {
      return approvals.wait_for_decision(std::move(request), stop);
    });
  }

  // Spins until `id` is pending with `escalation` escalations.
  static bool becomes_pending(const ApprovalManager& approvals, const core::Uuid& id, std::uint8_t escalation = 0) {
    // 2000 tries with 5 ms between them give at least ten seconds. The count must match exactly,
    // so a request that has already escalated further does not satisfy a lower number.
    for (int i = 0; i < 2000; ++i) {
      if (auto entry = approvals.get_pending(id); entry && entry->request.escalation_count == escalation) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  // Members are destroyed in reverse order, so the fixture lets go of the pool before the
  // directory it was opened on.
  testing::TempDir dir_;
  std::shared_ptr<memory::ConnectionPool> pool_;
};

TEST_F(ApprovalWait, TheWaiterGetsThePersonsDecisionOnce) {
  const std::vector<ApprovalDecision> decisions = {ApprovalDecision::approved(), ApprovalDecision::denied(),
                                                   ApprovalDecision::modify_and_retry("write b.txt instead")};
  auto approvals = manager();
  for (const auto& decision : decisions) {
    SCOPED_TRACE(decision.name());
    const types::ApprovalRequest request = request_for("agent-a", 60);
    auto waiting = wait_async(*approvals, request);
    // Without this, resolve() could run before the waiter's thread has registered the request and
    // would find nothing to decide.
    ASSERT_TRUE(becomes_pending(*approvals, request.id));
    auto resolved = approvals->resolve(request.id, decision, "ops", false, std::nullopt);
    ASSERT_TRUE(resolved) << resolved.error();
    EXPECT_FALSE(resolved->deferred) << "nothing is parked: the waiter runs the call itself";
    EXPECT_EQ(waiting.get(), decision);
    EXPECT_FALSE(approvals->is_pending(request.id));
    // A second decision must not overwrite the first: the error repeats the first outcome and
    // "ops", not "bob".
    auto twice = approvals->resolve(request.id, ApprovalDecision::approved(), "bob", false, std::nullopt);
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error(), "Already " + std::string(decision.name()) + " by ops");
  }
}

TEST_F(ApprovalWait, NobodyDecidingEndsWithTheFallbackAfterTheEscalations) {
  struct Case {
    const char* name;
    F fallback;
    ApprovalDecision expected;
    std::uint8_t escalations;
  };
  // Deny and Escalate both end as timed_out, so the escalation count is what tells them apart: 0
  // against kMaxApprovalEscalations.
  const std::vector<Case> cases = {
      {"deny", F{F::Deny{}}, ApprovalDecision::timed_out(), 0},
      {"skip", F{F::Skip{}}, ApprovalDecision::skipped(), 0},
      {"escalate", F{F::Escalate{0}}, ApprovalDecision::timed_out(), types::kMaxApprovalEscalations},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto approvals = manager(c.fallback);
    const types::ApprovalRequest request = request_for("agent-" + std::string(c.name), 1);
    // The wait can run on the test's own thread since nobody has to act meanwhile. The default
    // stop token can never be triggered, which leaves the timeout of 1 second to end it.
    EXPECT_EQ(approvals->wait_for_decision(request, {}), c.expected);
    EXPECT_FALSE(approvals->is_pending(request.id));
    const auto recent = approvals->list_recent(1);
    ASSERT_EQ(recent.size(), 1u);
    EXPECT_EQ(recent[0].request.id, request.id);
    EXPECT_EQ(recent[0].request.escalation_count, c.escalations);
    // An empty decided_by marks an ending that no person made.
    EXPECT_FALSE(recent[0].decided_by);
    // One "pending" row whatever the passes, and the ending.
    auto rows = approvals->query_audit(10, 0, request.radur_id, std::nullopt);
    ASSERT_TRUE(rows);
    // The escalate case must give two rows as well: a row per escalation would raise the count.
    // The front row is the ending, so the query puts the latest first.
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ(rows->front().decision, c.expected.name());
  }
}

TEST_F(ApprovalWait, AnApprovalDuringAnEscalatedWaitIsTaken) {
  // The request's timeout of 1 second brings the first escalation soon, while the 60 given to
  // Escalate, against 0 in the table above, leaves time to decide during the escalated wait.
  auto approvals = manager(F{F::Escalate{60}});
  const types::ApprovalRequest request = request_for("agent-a", 1);
  auto waiting = wait_async(*approvals, request);
  // Waiting for a count of 1 puts the decision after the first timeout; resolving earlier would
  // merely repeat the plain case.
  ASSERT_TRUE(becomes_pending(*approvals, request.id, 1));
  ASSERT_TRUE(approvals->resolve(request.id, ApprovalDecision::approved(), "ops", false, std::nullopt));
  EXPECT_EQ(waiting.get(), ApprovalDecision::approved());
}

TEST_F(ApprovalWait, ASixthRequestOfOneAgentIsDeniedAtOnceAndStoresNothing) {
  auto approvals = manager();
  // These five have no waiter; being pending is enough to use up the agent's allowance.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(approvals->insert_pending_request(request_for("agent-a", 60), std::nullopt));
  const types::ApprovalRequest sixth = request_for("agent-a", 60);
  // This call is made on the test thread without a stop, so it relies on the refusal coming at
  // once instead of after the 60 seconds.
  EXPECT_EQ(approvals->wait_for_decision(sixth, {}), ApprovalDecision::denied());
  EXPECT_EQ(approvals->pending_count_for_radur("agent-a"), 5u);
  EXPECT_TRUE(approvals->list_recent().empty());
  EXPECT_EQ(*approvals->audit_count(std::string("agent-a"), std::nullopt), 5u) << "only the five pending rows";
}

TEST_F(ApprovalWait, TheExpiryPassAndTheCallersStopEndTheWait) {
  // The expiry pass reads a hand-driven clock; the wait itself is long.
  auto now = std::make_shared<core::Timestamp>(core::now_utc());
  ApprovalClock clock = ApprovalClock::system();
  // The lambda shares ownership of the timestamp, so the manager's copy of the clock sees the
  // value the test advances.
  clock.utc = [now] { return *now; };
  auto approvals = manager(F{F::Skip{}}, clock);
  const types::ApprovalRequest swept = request_for("agent-a", 60);
  auto waiting = wait_async(*approvals, swept);
  ASSERT_TRUE(becomes_pending(*approvals, swept.id));
  *now += 61s;
  // The clock now stands 61 seconds on, past the timeout of 60, while hardly any real time has
  // gone by. The pass therefore ends the wait, not the waiter's own timeout.
  const ExpiryOutcome outcome = approvals->expire_pending_requests();
  EXPECT_TRUE(outcome.ended.empty()) << "a blocked caller parks no call to resume";
  EXPECT_EQ(waiting.get(), ApprovalDecision::skipped());
  EXPECT_FALSE(approvals->is_pending(swept.id));

  std::stop_source stop;
  const types::ApprovalRequest withdrawn = request_for("agent-a", 60);
  auto stopped = wait_async(*approvals, withdrawn, stop.get_token());
  ASSERT_TRUE(becomes_pending(*approvals, withdrawn.id));
  stop.request_stop();
  EXPECT_EQ(stopped.get(), ApprovalDecision::skipped());
  EXPECT_FALSE(approvals->is_pending(withdrawn.id));
  // A withdrawn request is settled for good, so a late approval is refused. With no person behind
  // the ending, the message says "unknown" where a name would stand.
  auto late = approvals->resolve(withdrawn.id, ApprovalDecision::approved(), "ops", false, std::nullopt);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "Already skipped by unknown");
}

}  // namespace
}  // namespace corvexa::kernel
