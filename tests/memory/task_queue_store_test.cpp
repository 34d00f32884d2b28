/*
 * Exercises the task queue store against a real database in a temporary directory: posting, depth
 * limits, claiming, completion, status changes, listing, expiry and pruning. Tests normally change
 * rows through the store's own calls and read them back as JSON. Where a test needs a chosen
 * timestamp or a status set by hand, it edits the same table with raw SQL through the shared pool.
 * A task moves from pending to in_progress by a claim and to completed by its claimer, while
 * cancel, reset and retry are the side paths, so the order of calls inside a test usually matters.
 */
#include "memory/task_queue_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/time.h"
#include "memory/db/database.h"
#include "support/temp_dir.h"

namespace corvexa::memory {
namespace {

using types::CorvexaError;

// Members are destroyed in reverse order, so the store and this pool reference go before the
// directory that holds the database file.
class TaskQueueTest : public ::testing::Test {
 protected:
  // A fatal assertion here makes GoogleTest skip the test body, so no test runs with a null
  // store_. The pool is kept beside the store so that sql() and direct reads see the same
  // database.
  void SetUp() override {
    auto pool = open_database(dir_.path() / "corvexa.db", 4);
    ASSERT_TRUE(pool) << pool.error().display();
    pool_ = *pool;
    store_ = std::make_unique<TaskQueueStore>(pool_);
  }
  // Posts with the fixed description "do it" and creator "lead", which the read-back test expects.
  // A refused post fails the test but still returns an empty id, so the caller runs on.
  std::string post(std::string title, std::optional<std::string> assignee = std::nullopt, std::int64_t priority = 0,
                   TaskDepthLimits limits = {}) {
    auto id = store_->task_post(NewTask{std::move(title), "do it", std::move(assignee), "lead", priority, std::nullopt},
                                limits);
    EXPECT_TRUE(id) << id.error().display();
    return id ? *id : std::string();
  }
  // For posts that may be refused: gives "ok" or the error text and records no failure itself. An
  // "ok" leaves a new pending task behind, which counts towards later limits.
  std::string post_error(std::optional<std::string> assignee, TaskDepthLimits limits) {
    auto id = store_->task_post(NewTask{"t", "", std::move(assignee), std::nullopt, 0, std::nullopt}, limits);
    return id ? "ok" : id.error().display();
  }
  // Separates the two layers of the result: a store error fails the test, while nullopt just means
  // there was nothing this agent could take.
  std::optional<Json> claim(std::string_view agent, std::optional<std::string_view> name = std::nullopt) {
    auto task = store_->task_claim(agent, name);
    EXPECT_TRUE(task) << task.error().display();
    return task ? *task : std::nullopt;
  }
  // Both a store error and a missing row fail the test, so use task_get directly when absence is
  // the expected outcome.
  Json get(std::string_view id) {
    auto task = store_->task_get(id);
    EXPECT_TRUE(task && *task);
    return task && *task ? **task : Json();
  }
  // Runs statements past the store's rules. The assertions return from this helper only, so the
  // calling test continues after a failure.
  void sql(std::string_view batch) {
    auto c = pool_->get();
    ASSERT_TRUE(c);
    auto done = (*c)->execute_batch(batch);
    ASSERT_TRUE(done) << done.error().display();
  }

  corvexa::testing::TempDir dir_;
  std::shared_ptr<ConnectionPool> pool_;
  std::unique_ptr<TaskQueueStore> store_;
};

TEST_F(TaskQueueTest, FreshTaskReadsBackWithItsStoredCopies) {
  const std::string id = post("Write tests");
  // 36 characters is the length of a UUID in its hyphenated text form.
  EXPECT_EQ(id.size(), 36u);
  const Json task = get(id);
  // Comparing dumps checks key order and the difference between null and an empty string:
  // assigned_to and result start as "", but completed_at, claimed_at and timeout_secs start as
  // null. The creation time can't be predicted, so it is copied from the task itself.
  EXPECT_EQ(task.dump(),
            Json::parse(R"({"id":")" + id + R"(","title":"Write tests","description":"do it","status":"pending",)"
                        R"("assigned_to":"","created_by":"lead","created_at":")" + task["created_at"].get<std::string>() +
                        R"(","completed_at":null,"result":"","claimed_at":null,"retry_count":0,"priority":0,)"
                        R"("timeout_secs":null})")
                .dump());
  EXPECT_TRUE(task["created_at"].get<std::string>().ends_with("+00:00"));
  auto c = pool_->get();
  ASSERT_TRUE(c);
  // Posting also fills columns that the JSON does not show under these names: radur_id takes the
  // creator, task_type the title, and payload stays empty. The query has no WHERE clause, so it
  // runs while the table holds a single row.
  EXPECT_EQ((*c)->query_row<std::string>("SELECT radur_id || '|' || task_type || '|' || length(payload) FROM task_queue")
                .value(),
            "lead|Write tests|0");
  auto with_timeout = store_->task_post(NewTask{"t", "", std::nullopt, std::nullopt, 0, 90}, {});
  ASSERT_TRUE(with_timeout);
  EXPECT_EQ(get(*with_timeout)["timeout_secs"], 90);
  // An unknown id is a successful lookup with no value, not an error.
  EXPECT_FALSE(store_->task_get("nope").value().has_value());
}

// The limits are {per assignee, global}, and 0 switches one off. A post is refused once the
// pending count has reached the limit, so two pending tasks already block a third under {0, 2}.
TEST_F(TaskQueueTest, DepthLimitsCountPendingTasksOnly) {
  post("a", "coder");
  post("b");
  EXPECT_EQ(post_error(std::nullopt, {0, 2}),
            "Resource quota exceeded: task queue is full: 2 pending tasks, [queue] max_depth_global = 2");
  // Task "a" is reserved for coder, so this claim takes "b" and leaves one pending. The next post
  // fits under 2, which also shows that the refused post left no row behind.
  ASSERT_TRUE(claim("someone"));
  EXPECT_EQ(post_error(std::nullopt, {0, 2}), "ok");

  EXPECT_EQ(post_error("coder", {1, 0}),
            "Resource quota exceeded: queue for 'coder' is full: 1 pending tasks, [queue] max_depth_per_radur = 1");
  // Unassigned tasks have no per-assignee limit, even though several are waiting by now.
  EXPECT_EQ(post_error(std::nullopt, {1, 0}), "ok");
  EXPECT_EQ(post_error("coder-id", {1, 0}), "ok");  // the same agent by id is counted apart
  EXPECT_EQ(post_error("coder", {0, 0}), "ok");
  auto refused = store_->task_post(NewTask{"t", "", std::nullopt, std::nullopt, 0, std::nullopt}, {0, 1});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), CorvexaError::Kind::QuotaExceeded);
}

// Agent-a never sees the priority 9 task, since it is assigned to agent-b. With the name coder it
// takes priority 5, then 3; without a name it takes the two priority 1 tasks, older first.
TEST_F(TaskQueueTest, ClaimsByPriorityThenAgeAndOnlyWhatTheAgentMayTake) {
  const std::string low = post("low", std::nullopt, 1);
  const std::string high = post("high", std::nullopt, 5);
  const std::string first_equal = post("first", std::nullopt, 1);
  const std::string other = post("for B", "agent-b", 9);
  const std::string named = post("by name", "coder", 3);
  auto task = claim("agent-a", "coder");
  ASSERT_TRUE(task);
  EXPECT_EQ((*task)["id"], high);
  EXPECT_EQ((*task)["status"], "in_progress");
  EXPECT_EQ((*task)["assigned_to"], "agent-a");
  EXPECT_EQ((*task)["priority"], 5);
  // A claim returns a shorter object than task_get: completed_at, result, retry_count and
  // timeout_secs are left out. Collecting the keys into a vector checks their order too.
  std::vector<std::string> keys;
  for (const auto& [k, v] : task->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "description", "status", "assigned_to", "created_by",
                                            "created_at", "claimed_at", "priority"}));
  // A task can be addressed to an agent's name. Claiming it replaces that name with the agent's
  // id, as the next check shows.
  EXPECT_EQ((*claim("agent-a", "coder"))["id"], named);
  EXPECT_EQ(get(named)["assigned_to"], "agent-a");
  EXPECT_EQ((*claim("agent-a"))["id"], low);
  EXPECT_EQ((*claim("agent-a"))["id"], first_equal);
  EXPECT_FALSE(claim("agent-a").has_value());  // the task for B stays
  EXPECT_EQ((*claim("agent-b"))["id"], other);
  EXPECT_FALSE(claim("agent-b").has_value());
}

// Post order (rowid) runs against created_at here, equal times tie, and the
// group's earliest task belongs to another agent: the claim order must still be
// priority, then created_at among the tasks the agent may take, then post order.
TEST_F(TaskQueueTest, ClaimOrderFollowsCreatedAtNotPostOrder) {
  const std::string late = post("late", std::nullopt, 2);
  const std::string tie_first = post("tie first", std::nullopt, 2);
  const std::string tie_second = post("tie second", std::nullopt, 2);
  const std::string for_b = post("for B", "agent-b", 2);
  const std::string latest = post("latest", std::nullopt, 2);
  const std::string oldest_low = post("oldest low", std::nullopt, 1);
  // Fixed times make the order exact. Within priority 2 agent-a should see seconds :02, :02, :03,
  // :05, and the :01 task is skipped because it belongs to agent-b. The priority 1 task from 2020
  // still comes last, so age never outranks priority.
  sql("UPDATE task_queue SET created_at = CASE title WHEN 'late' THEN '2026-01-01T00:00:03+00:00' "
      "WHEN 'tie first' THEN '2026-01-01T00:00:02+00:00' WHEN 'tie second' THEN '2026-01-01T00:00:02+00:00' "
      "WHEN 'for B' THEN '2026-01-01T00:00:01+00:00' WHEN 'latest' THEN '2026-01-01T00:00:05+00:00' "
      "ELSE '2020-01-01T00:00:00+00:00' END");
  for (const std::string& expected : {tie_first, tie_second, late, latest, oldest_low}) {
    auto task = claim("agent-a");
    ASSERT_TRUE(task);
    EXPECT_EQ((*task)["id"], expected);
  }
  EXPECT_FALSE(claim("agent-a").has_value());
  EXPECT_EQ((*claim("agent-b"))["id"], for_b);
}

// Three posters add 40 tasks each while four claimers drain the queue, so 120 tasks must come out
// with none lost or taken twice. Seven threads share a pool opened with size 4, so they also
// compete for connections.
TEST_F(TaskQueueTest, ConcurrentPostersAndClaimersTakeEachTaskOnce) {
  constexpr int kPosters = 3;
  constexpr int kClaimers = 4;
  constexpr int kPerPoster = 40;
  std::mutex mutex;
  std::vector<std::string> posted;
  std::vector<std::string> claimed;
  std::atomic<int> posters_done{0};
  std::vector<std::thread> threads;
  for (int p = 0; p < kPosters; ++p) {
    // The index is captured by value because the loop variable changes while the thread runs.
    // Priorities cycle through 0, 1 and 2, so claims do not simply follow post order.
    threads.emplace_back([&, p] {
      for (int i = 0; i < kPerPoster; ++i) {
        auto id = store_->task_post(NewTask{std::to_string(p) + "-" + std::to_string(i), "", std::nullopt, std::nullopt, i % 3, std::nullopt}, {});
        ASSERT_TRUE(id) << id.error().display();
        std::lock_guard lock(mutex);
        posted.push_back(*id);
      }
      // Raised only after this poster's last task is stored, which the claimers' exit test depends
      // on.
      ++posters_done;
    });
  }
  for (int c = 0; c < kClaimers; ++c) {
    threads.emplace_back([&, c] {
      const std::string agent = "agent-" + std::to_string(c);
      for (;;) {
        // Must be read before the claim. If the posters were already done and the claim then finds
        // nothing, no task can still arrive. Read afterwards, a task posted between the empty
        // claim and the check could be left behind.
        const bool finished = posters_done.load() == kPosters;
        auto task = store_->task_claim(agent, std::nullopt);
        ASSERT_TRUE(task) << task.error().display();
        if (!*task) {
          if (finished) return;
          std::this_thread::yield();
          continue;
        }
        const std::string id = (**task)["id"].get<std::string>();
        ASSERT_TRUE(store_->task_complete(id, "done", agent));
        std::lock_guard lock(mutex);
        claimed.push_back(id);
      }
    });
  }
  for (auto& t : threads) t.join();
  std::sort(posted.begin(), posted.end());
  std::sort(claimed.begin(), claimed.end());
  EXPECT_EQ(posted.size(), static_cast<std::size_t>(kPosters * kPerPoster));
  // In a sorted list, equal neighbours mean a task was claimed twice. The comparison with posted
  // then catches lost tasks.
  EXPECT_EQ(std::adjacent_find(claimed.begin(), claimed.end()), claimed.end());
  EXPECT_EQ(claimed, posted);
  auto counts = store_->task_status_counts();
  ASSERT_TRUE(counts);
  // A single entry means no task is left pending or in progress.
  EXPECT_EQ(*counts, (std::vector<std::pair<std::string, std::int64_t>>{{"completed", kPosters * kPerPoster}}));
}

// Walks one task through its states. Completion is refused while pending, refused as a conflict
// for an agent that did not claim it, accepted for the claimer, and refused again once completed,
// even for that same agent.
TEST_F(TaskQueueTest, OnlyTheClaimerCompletes) {
  const std::string id = post("t");
  auto not_active = store_->task_complete(id, "r", "a");
  ASSERT_FALSE(not_active);
  EXPECT_EQ(not_active.error().display(), "Task not active: pending");
  ASSERT_TRUE(claim("agent-b"));
  auto other = store_->task_complete(id, "r", "agent-a");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().kind(), CorvexaError::Kind::Conflict);
  EXPECT_EQ(other.error().display(), "Task " + id + " is claimed by another agent (agent-b)");
  ASSERT_TRUE(store_->task_complete(id, "the result", "agent-b"));
  const Json done = get(id);
  EXPECT_EQ(done["status"], "completed");
  EXPECT_EQ(done["result"], "the result");
  // Completing clears the claim time and sets the completion time.
  EXPECT_TRUE(done["claimed_at"].is_null());
  EXPECT_TRUE(done["completed_at"].is_string());
  EXPECT_EQ(store_->task_complete(id, "r", "agent-b").error().display(), "Task not active: completed");
  auto unknown = store_->task_complete("missing", "r", "agent-b");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind(), CorvexaError::Kind::ResourceNotFound);
  EXPECT_EQ(unknown.error().display(), "task 'missing' not found");
}

TEST_F(TaskQueueTest, CancelResetRetryAndDelete) {
  const std::string pending = post("p");
  const std::string failed = post("f", "x");
  const std::string completed = post("c");
  // The states are set by hand. 'then' is no real time, as the checks only care whether the column
  // is null afterwards.
  sql("UPDATE task_queue SET status = 'failed', claimed_at = 'then', result = 'boom' WHERE title = 'f'");
  sql("UPDATE task_queue SET status = 'completed', completed_at = 'then', finished_at = 5 WHERE title = 'c'");

  // The cases run in order and build on each other: the pending task is cancelled by the fifth, so
  // the sixth changes nothing. A completed task can't be reset or cancelled this way, and an
  // unknown id gives false rather than an error.
  const struct {
    std::string id;
    std::string status;
    bool changed;
  } cases[] = {
      {pending, "pending", false},   {completed, "pending", false},  {failed, "pending", true},
      {completed, "cancelled", false}, {pending, "cancelled", true}, {pending, "cancelled", false},
      {"unknown", "cancelled", false},
  };
  for (const auto& c : cases) EXPECT_EQ(store_->task_update_status(c.id, c.status).value(), c.changed) << c.status;
  // A reset frees the task from its assignee and claim but keeps the old result, unlike the retry
  // further down, which clears it.
  const Json reset = get(failed);
  EXPECT_EQ(reset["status"], "pending");
  EXPECT_EQ(reset["assigned_to"], "");
  EXPECT_TRUE(reset["claimed_at"].is_null());
  EXPECT_EQ(reset["result"], "boom");
  auto bad = store_->task_update_status(pending, "done");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "Invalid input: Invalid status 'done': only 'pending' and 'cancelled' are allowed");
  // Status names are case-sensitive, so this is an error and not a false.
  EXPECT_FALSE(store_->task_update_status(pending, "Cancelled").has_value());

  EXPECT_FALSE(store_->task_retry(pending).value());  // cancelled
  EXPECT_FALSE(store_->task_retry(failed).value());   // pending again
  // Retry reopens a completed task, which task_update_status refused above.
  EXPECT_TRUE(store_->task_retry(completed).value());
  const Json retried = get(completed);
  EXPECT_EQ(retried["status"], "pending");
  EXPECT_TRUE(retried["result"].is_null());
  EXPECT_TRUE(retried["completed_at"].is_null());

  EXPECT_TRUE(store_->task_delete(pending).value());
  EXPECT_FALSE(store_->task_delete(pending).value());
  EXPECT_FALSE(store_->task_get(pending).value().has_value());
}

TEST_F(TaskQueueTest, PagesAndCounts) {
  EXPECT_TRUE(store_->task_status_counts().value().empty());
  for (int i = 0; i < 12; ++i) {
    post("t" + std::to_string(i), i % 2 ? std::optional<std::string>("odd") : std::nullopt);
    // Spaces out the posts so that the newest-first order expected below does not hang on equal
    // creation times.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Takes t0, which is unassigned and oldest, although the odd-numbered tasks are assigned to this
  // agent. That leaves 11 pending, 6 of them for "odd".
  ASSERT_TRUE(claim("odd"));
  auto all = store_->task_list_page({});
  ASSERT_TRUE(all);
  EXPECT_EQ(all->total, 12);
  ASSERT_EQ(all->items.size(), 12u);
  EXPECT_EQ(all->items.front()["title"], "t11");
  EXPECT_FALSE(all->items.front().contains("retry_count"));
  // The fields are status, assignee, limit and offset. The total ignores paging: skipping 10 of 12
  // leaves 2 items but still reports 12.
  auto offset = store_->task_list_page({std::nullopt, std::nullopt, std::nullopt, 10});
  ASSERT_TRUE(offset);
  EXPECT_EQ(offset->items.size(), 2u);
  EXPECT_EQ(offset->total, 12);
  auto limited = store_->task_list_page({"pending", "odd", 5, std::nullopt});
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited->total, 6);  // the claim took t0, the oldest open task
  EXPECT_EQ(limited->items.size(), 5u);
  EXPECT_EQ(limited->items.front()["title"], "t11");
  auto second = store_->task_list_page({"pending", std::nullopt, 5, 10});
  ASSERT_TRUE(second);
  EXPECT_EQ(second->total, 11);
  EXPECT_EQ(second->items.size(), 1u);
  // The whole text is compared as one status value, so its quotes do not widen the filter and no
  // row matches.
  auto injected = store_->task_list_page({"pending' OR '1'='1", std::nullopt, std::nullopt, std::nullopt});
  ASSERT_TRUE(injected);
  EXPECT_EQ(injected->total, 0);
  auto counts = store_->task_status_counts().value();
  std::sort(counts.begin(), counts.end());
  EXPECT_EQ(counts, (std::vector<std::pair<std::string, std::int64_t>>{{"in_progress", 1}, {"pending", 11}}));
}

TEST_F(TaskQueueTest, ExpiryCancelsOldUnclaimedTasksOnly) {
  const std::string old_pending = post("old");
  const std::string old_claimed = post("claimed");
  const std::string fresh = post("fresh");
  const std::string two_hours_ago =
      core::format_rfc3339_offset(core::now_utc() - std::chrono::hours(2));
  sql("UPDATE task_queue SET created_at = '" + two_hours_ago + "' WHERE title IN ('old', 'claimed')");
  sql("UPDATE task_queue SET status = 'in_progress' WHERE title = 'claimed'");
  // Two hours is 7200 seconds, past the 3600 limit, but the claimed task of the same age is left
  // alone because only pending ones expire.
  EXPECT_EQ(store_->task_expire_stale(3600).value(), 1u);
  const Json expired = get(old_pending);
  EXPECT_EQ(expired["status"], "cancelled");
  EXPECT_EQ(expired["result"], "expired: unclaimed for more than [queue] task_ttl_secs (3600s)");
  EXPECT_EQ(get(old_claimed)["status"], "in_progress");
  EXPECT_EQ(get(fresh)["status"], "pending");
  // A huge limit must expire nothing. Were it turned into a signed -1, the cutoff would land one
  // second in the future and the fresh task would be cancelled.
  EXPECT_EQ(store_->task_expire_stale(UINT64_MAX).value(), 0u);
}

TEST_F(TaskQueueTest, RetentionPrunesOldFinishedRows) {
  // finished_at is held in Unix seconds, so ages are built by subtracting whole days of 86400
  // seconds.
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(core::now_utc().time_since_epoch()).count();
  for (const char* title : {"old", "recent", "no-finish", "pending", "working"}) post(title);
  sql("UPDATE task_queue SET status = 'completed', finished_at = " + std::to_string(now - 8 * 86400) +
      " WHERE title = 'old'");
  sql("UPDATE task_queue SET status = 'cancelled', finished_at = " + std::to_string(now - 6 * 86400) +
      " WHERE title = 'recent'");
  sql("UPDATE task_queue SET status = 'failed' WHERE title = 'no-finish'");
  sql("UPDATE task_queue SET status = 'in_progress', finished_at = 1 WHERE title = 'working'");
  sql("UPDATE task_queue SET finished_at = 1 WHERE title = 'pending'");
  // Only the task finished 8 days ago goes. The 6-day one is too recent, the failed one has no
  // finish time, and the pending and working ones stay despite a very old finished_at, because
  // their status is not a finished one.
  EXPECT_EQ(store_->task_prune_finished(7).value(), 1u);
  EXPECT_EQ(store_->task_list_page({}).value().total, 4);
  // Multiplying this by 86400 would wrap round to minus one day, put the cutoff in the future and
  // delete the 6-day-old row.
  EXPECT_EQ(store_->task_prune_finished(UINT64_MAX).value(), 0u);
}

}  // namespace
}  // namespace corvexa::memory
