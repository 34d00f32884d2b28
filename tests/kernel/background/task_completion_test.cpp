// The end of an asynchronous task reaching the agent that started it: the
// completion text, the running turn that takes it mid-turn, and the turn
// that wakes an idle owner in its session once it holds a trigger-lane
// permit and one of the owner's invocation permits.

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

#include "kernel/background/task_completion.h"
#include "kernel/kernel_fixture.h"
#include "runtime/handle/process_tasks.h"
#include "support/log_capture.h"

namespace corvexa::testing {
namespace {

using namespace std::chrono_literals;
using kernel::AsyncTaskCompletion;
using kernel::background::format_task_completion_text;
using runtime::handle::AsyncTaskStatus;

TEST(TaskCompletionText, EachStatusHasItsForm) {
  const auto target = types::RadurId::random();
  const std::string head = "[System] [ASYNC_RESULT] task t-1 (delegation to agent " + target.to_string() + ") ";
  // 299 bytes and a two-byte character that straddles the 300-byte limit.
  const std::string long_error = std::string(299, 'e') + "\xC3\xA9";
  const struct {
    AsyncTaskStatus status;
    std::string text;
  } cases[] = {
      {AsyncTaskStatus::completed(Json{{"response", "ok"}}), "completed. Output: {\"response\":\"ok\"}"},
      {AsyncTaskStatus::completed(Json{{"artifact_handle", 7}}), "completed. Output: {\"artifact_handle\":7}"},
      {AsyncTaskStatus::completed(Json{{"artifact_handle", "sha256:ab"}}),
       "completed (full result spilled). Preview: {\"artifact_handle\":\"sha256:ab\"}\nUse "
       "read_artifact(\"sha256:ab\") to read the complete response."},
      {AsyncTaskStatus::failed("boom"), "failed: boom"},
      {AsyncTaskStatus::failed(long_error), "failed: " + std::string(299, 'e')},
      {AsyncTaskStatus::failed(std::string(300, 'x')), "failed: " + std::string(300, 'x')},
  };
  for (const auto& c : cases) {
    AsyncTaskCompletion completion{"t-1", {types::RadurId::random(), types::SessionId::random(), std::nullopt},
                                   {"key", target, std::nullopt}, core::now_utc(), core::now_utc(), c.status};
    EXPECT_EQ(format_task_completion_text(completion), head + c.text);
  }
}

// A background process's task names its pid; a killed process reads as
// cancelled, and a key that only looks like a process's stays a delegation.
TEST(TaskCompletionText, AProcessTaskNamesItsPid) {
  const auto target = types::RadurId::random();
  const struct {
    kernel::AsyncTaskKind kind;
    AsyncTaskStatus status;
    std::string text;
  } cases[] = {
      {kernel::background::process_task_kind(4242, "proc_a"),
       AsyncTaskStatus::completed(Json{{"pid", 4242}, {"exit_code", 3}, {"output", "done\n"}}),
       "(process (pid 4242)) completed. Output: {\"pid\":4242,\"exit_code\":3,\"output\":\"done\\n\"}"},
      {kernel::background::process_task_kind(7, "proc_b"), runtime::handle::cancelled_task_status(),
       "(process (pid 7)) cancelled"},
      {{"process:x:proc_c", target, std::nullopt}, AsyncTaskStatus::failed("boom"),
       "(delegation to agent " + target.to_string() + ") failed: boom"},
      {{"process:12", target, std::nullopt}, AsyncTaskStatus::failed("boom"),
       "(delegation to agent " + target.to_string() + ") failed: boom"},
  };
  for (const auto& c : cases) {
    AsyncTaskCompletion completion{"t-1", {types::RadurId::random(), types::SessionId::random(), std::nullopt},
                                   c.kind, core::now_utc(), core::now_utc(), c.status};
    EXPECT_EQ(format_task_completion_text(completion), "[System] [ASYNC_RESULT] task t-1 " + c.text);
  }
  // Two processes that share a pid (one ended, the system reused it) are
  // two kinds, so the later one never joins the earlier one's task.
  EXPECT_NE(kernel::background::process_task_kind(7, "proc_b"), kernel::background::process_task_kind(7, "proc_c"));
}

class TaskCompletionTest : public KernelTest {
 protected:
  // Registers a delegation of `owner` in `session` to a new agent.
  std::string register_task(const types::RadurId& owner, const types::SessionId& session) {
    auto registered = kernel_->async_tasks().register_task({owner, session, std::nullopt},
                                                           {"fingerprint", types::RadurId::random(), std::nullopt});
    EXPECT_TRUE(registered && registered->is_new);
    return registered ? registered->task_id : std::string();
  }
};

TEST_F(TaskCompletionTest, AnIdleOwnerIsWokenInItsSessionOnceAndASecondReportFindsNothing) {
  const auto owner = spawn("owner");
  const auto session = types::SessionId::random();
  const std::string task = register_task(owner, session);
  server_.enqueue_chat("Noted the result.");

  LogCapture log;
  EXPECT_TRUE(kernel_->async_tasks().complete(task, AsyncTaskStatus::completed(Json{{"response", "42"}})));
  EXPECT_FALSE(kernel_->async_tasks().complete(task, AsyncTaskStatus::failed("again")));
  ASSERT_TRUE(server_.wait_for_requests(1, 30s));
  EXPECT_NE(server_.requests()[0].body.find("[System] [ASYNC_RESULT] task " + task + " (delegation to agent "),
            std::string::npos);

  // The wake turn ran in the owner's session.
  const auto stored = [&] { return kernel_->memory_substrate()->get_session(session).value_or(std::nullopt); };
  for (int i = 0; i < 3000 && !(stored() && stored()->messages.size() >= 2); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(stored());
  EXPECT_NE(stored()->messages.front().content.text_content().find("completed. Output: {\"response\":\"42\"}"),
            std::string::npos);
  EXPECT_EQ(log.count("Async task completion delivered (idle path)"), 1u) << log.text();
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(TaskCompletionTest, AWakeTurnWaitsForOneOfTheOwnersInvocationPermits) {
  const auto owner = spawn("capped");
  const auto session = types::SessionId::random();
  const std::string task = register_task(owner, session);
  // Every permit of the owner (one, by default) is taken by another
  // invocation: the wake turn waits, and gives up when the kernel stops.
  const auto semaphore = kernel_->radur_concurrency_for(owner);
  ASSERT_EQ(semaphore->available(), 1u);
  auto busy = semaphore->try_acquire();
  ASSERT_TRUE(busy);

  LogCapture log(core::log::Level::Debug);
  EXPECT_TRUE(kernel_->async_tasks().complete(task, AsyncTaskStatus::completed(Json{{"response", "42"}})));
  // The wake turn holds its trigger-lane permit once it waits for the owner's.
  const auto trigger = [&] { return kernel_->command_queue().read_lane(runtime::tools::process::Lane::Trigger); };
  const std::uint32_t capacity = trigger().capacity;
  for (int i = 0; i < 3000 && trigger().semaphore->available() == capacity; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(trigger().semaphore->available(), capacity - 1);
  kernel_->shutdown();
  EXPECT_EQ(log.count("Async task wake-idle: per-agent semaphore closed (shutdown)"), 1u) << log.text();
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(TaskCompletionTest, ARunningTurnOfTheOwnersSessionTakesTheCompletionBeforeItEnds) {
  const auto owner = spawn("owner");
  const auto session = types::SessionId::random();
  std::promise<void> arrived;
  std::promise<void> release;
  auto released = release.get_future().share();
  server_.enqueue_responder([&arrived, released](const RecordedRequest&) {
    arrived.set_value();
    released.wait();
    return FakeOpenAiServer::json_reply(200, FakeOpenAiServer::chat_completion("Working on it."));
  });
  server_.enqueue_chat("Both parts are in.");

  std::thread turn([&] {
    kernel::SendOptions options;
    options.session_id = session;
    auto sent = kernel_->send_message_full(owner, "start", options);
    EXPECT_TRUE(sent) << sent.error().display();
  });
  arrived.get_future().wait();  // the owner's turn is waiting for the model

  LogCapture log;
  const std::string task = register_task(owner, session);
  EXPECT_TRUE(kernel_->async_tasks().complete(task, AsyncTaskStatus::failed("the helper gave up")));
  release.set_value();
  turn.join();

  // The model was called again in the same turn, with the completion.
  ASSERT_EQ(server_.requests().size(), 2u);
  EXPECT_NE(server_.requests()[1].body.find("[ASYNC_RESULT] task " + task), std::string::npos);
  EXPECT_NE(server_.requests()[1].body.find("failed: the helper gave up"), std::string::npos);
  EXPECT_EQ(log.count("Async task completion injected (mid-turn path)"), 1u) << log.text();
  EXPECT_EQ(log.count("Async task completion delivered (idle path)"), 0u);
}


TEST_F(TaskCompletionTest, TheWakeTurnHoldsATriggerLanePermitWhileItWaitsForTheOwnersCap) {
  const auto owner = spawn("owner");
  const auto session = types::SessionId::random();
  const std::string task = register_task(owner, session);
  server_.enqueue_chat("Noted.");
  const auto trigger = [&] { return kernel_->command_queue().read_lane(runtime::tools::process::Lane::Trigger); };
  const std::uint32_t capacity = trigger().capacity;

  // The owner's only invocation permit is taken, as by another fire.
  auto busy = kernel_->radur_concurrency_for(owner)->try_acquire();
  ASSERT_TRUE(busy);
  ASSERT_TRUE(kernel_->async_tasks().complete(task, AsyncTaskStatus::completed(Json{{"response", "42"}})));
  for (int i = 0; i < 3000 && trigger().semaphore->available() == capacity; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(trigger().semaphore->available(), capacity - 1);
  EXPECT_TRUE(server_.requests().empty());

  busy.reset();
  ASSERT_TRUE(server_.wait_for_requests(1, 30s));
  for (int i = 0; i < 3000 && trigger().semaphore->available() != capacity; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(trigger().semaphore->available(), capacity);
}

}  // namespace
}  // namespace corvexa::testing
