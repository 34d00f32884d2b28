#include "runtime/tools/process/process_tools.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "core/utf8.h"
#include "runtime/handle/process_tasks.h"

#include "runtime/tools/builtin/builtin_dispatch.h"
#include "support/fake_kernel_handle.h"
#include "support/temp_dir.h"

namespace corvexa::runtime {
using namespace corvexa::runtime::tools::builtin;
using namespace corvexa::runtime::tools::process;
namespace {

using namespace std::chrono_literals;

class ProcessToolsTest : public ::testing::Test {
 protected:
  ProcessToolsTest() {
    context_.workspace = dir_.path();
    context_.radur_id = "agent-1";
    context_.exec_policy.mode = types::ExecSecurityMode::Full;
    context_.processes = &registry_;
  }
  types::ToolResult call(std::string name, Json input) {
    return run_builtin_tool(types::ToolCall{"c", std::move(name), std::move(input)}, context_);
  }
  std::string start(Json input) {
    auto result = call("process_start", std::move(input));
    EXPECT_FALSE(result.is_error) << result.content;
    return result.is_error ? "" : Json::parse(result.content).at("process_id").get<std::string>();
  }
  // Polls until `needle` shows up in the accumulated output (or 10 s pass).
  std::string poll_until(const std::string& id, std::string_view needle) {
    std::string seen;
    for (int i = 0; i < 200 && seen.find(needle) == std::string::npos; ++i) {
      seen += call("process_poll", {{"process_id", id}}).content;
      std::this_thread::sleep_for(50ms);
    }
    return seen;
  }
  testing::TempDir dir_;
  ProcessManager registry_;
  BuiltinToolContext context_;
};

TEST_F(ProcessToolsTest, DrivesAnInteractiveProcess) {
  const std::string id = start({{"command", "cat"}});
  ASSERT_FALSE(id.empty());
  ASSERT_FALSE(call("process_write", {{"process_id", id}, {"data", "hello"}}).is_error);
  EXPECT_NE(poll_until(id, "hello\n").find("hello\n"), std::string::npos);
  auto listed = Json::parse(call("process_list", Json::object()).content);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["command"], "cat");
  EXPECT_TRUE(listed[0]["alive"].get<bool>());
  EXPECT_FALSE(call("process_kill", {{"process_id", id}}).is_error);
  EXPECT_TRUE(call("process_poll", {{"process_id", id}}).is_error);
  EXPECT_EQ(call("process_list", Json::object()).content, "[]");
}

TEST_F(ProcessToolsTest, ReportsTheExitAndKeepsAgentsApart) {
  const std::string id = start({{"command", "sh"}, {"args", {"-c", "echo out; exit 4"}}});
  EXPECT_NE(poll_until(id, "exited").find("[process exited with code 4]"), std::string::npos);
  BuiltinToolContext other = context_;
  other.radur_id = "agent-2";
  EXPECT_TRUE(run_builtin_tool(types::ToolCall{"c", "process_kill", {{"process_id", id}}}, other).is_error);
  EXPECT_TRUE(call("process_write", {{"process_id", id}, {"data", "x"}}).is_error);
}

TEST_F(ProcessToolsTest, ReleasingAnAgentKillsOnlyItsProcesses) {
  const std::string mine = start({{"command", "sleep"}, {"args", {"30"}}});
  start({{"command", "sleep"}, {"args", {"30"}}});
  context_.radur_id = "agent-2";
  const std::string theirs = start({{"command", "cat"}});
  EXPECT_EQ(registry_.kill_all_for_radur("agent-1"), 2u);
  EXPECT_TRUE(registry_.list("agent-1").empty());
  ASSERT_EQ(registry_.list("agent-2").size(), 1u);
  EXPECT_TRUE(registry_.list("agent-2")[0].alive);
  EXPECT_EQ(registry_.kill_all_for_radur("agent-1"), 0u);
  // The killed children were reaped and their end recorded.
  EXPECT_FALSE(registry_.poll("agent-1", mine));
  EXPECT_TRUE(registry_.poll("agent-2", theirs));
}

TEST_F(ProcessToolsTest, LimitsPolicyAndMissingRegistry) {
  for (int i = 0; i < 5; ++i) start({{"command", "sleep"}, {"args", {"30"}}});
  auto sixth = call("process_start", {{"command", "sleep"}, {"args", {"30"}}});
  EXPECT_TRUE(sixth.is_error);
  EXPECT_NE(sixth.content.find("at most 5"), std::string::npos);
  context_.exec_policy.mode = types::ExecSecurityMode::Allowlist;
  context_.radur_id = "agent-3";
  EXPECT_TRUE(call("process_start", {{"command", "python3"}}).is_error);
  EXPECT_TRUE(call("process_start", {{"command", "sleep"}, {"args", "30"}}).is_error);
  context_.processes = nullptr;
  EXPECT_TRUE(call("process_list", Json::object()).is_error);
  // The registry kills the five sleepers when the fixture goes away.
}

// Keeps every end a tracked process reports.
class RecordingSink final : public ProcessCompletionSink {
 public:
  void on_process_finished(const ProcessCompletion& completion) override {
    std::lock_guard lock(mutex_);
    seen_.push_back(completion);
    changed_.notify_all();
  }
  // The reports so far, once there are `count` (or 30 s passed).
  std::vector<ProcessCompletion> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 30s, [&] { return seen_.size() >= count; });
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ProcessCompletion> seen_;
};

class TrackedProcessTest : public ProcessToolsTest {
 protected:
  // Starts `sh -c script` for agent-1 with `sink`.
  std::string start_tracked(const std::string& script, const std::shared_ptr<RecordingSink>& sink) {
    ChildLaunch launch;
    launch.program = "sh";
    launch.args = {"-c", script};
    launch.cwd = dir_.path();
    launch.with_stdin = true;
    auto id = registry_.start_tracked("agent-1", launch,
                                      [sink](const std::string&, std::uint32_t) { return sink; });
    EXPECT_TRUE(id) << id.error();
    return id ? *id : std::string();
  }
};

TEST_F(TrackedProcessTest, ANaturalEndIsReportedOnceWithTheTailOfTheOutput) {
  const std::string euro = "\xE2\x82\xAC";
  const struct {
    std::string script;
    std::optional<std::int32_t> exit_code;
    std::size_t output_bytes;
    std::string output_end;
  } cases[] = {
      // 10 KiB and a marker: only the last 4,096 bytes come back.
      {"head -c 10240 /dev/zero | tr '\\0' a; printf END; exit 3", 3, kCompletionTailBytes, "aEND"},
      // 2,000 three-byte characters: the cut moves forward to the next
      // character, leaving 4,095 bytes.
      {"i=0; while [ $i -lt 2000 ]; do printf '" + euro + "'; i=$((i+1)); done", 0, 4095, euro},
      // A signal ends it: no exit code.
      {"echo bye; kill -TERM $$", std::nullopt, 4, "bye\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto sink = std::make_shared<RecordingSink>();
    const std::string id = start_tracked(c.script, sink);
    const auto seen = sink->wait_for(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0].killed);
    EXPECT_EQ(seen[0].exit_code, c.exit_code);
    EXPECT_EQ(seen[0].output.size(), c.output_bytes);
    EXPECT_TRUE(seen[0].output.ends_with(c.output_end));
    EXPECT_TRUE(core::utf8_valid(seen[0].output));
    // A tracked process leaves the manager when it ends: a later kill finds
    // nothing and tells the sink nothing more.
    EXPECT_TRUE(registry_.list("agent-1").empty());
    EXPECT_FALSE(registry_.kill("agent-1", id));
    EXPECT_EQ(sink->wait_for(1).size(), 1u);
  }
}

TEST_F(TrackedProcessTest, AKilledProcessIsReportedAsKilledOnce) {
  auto sink = std::make_shared<RecordingSink>();
  const std::string id = start_tracked("echo started; sleep 30", sink);
  ASSERT_TRUE(registry_.kill("agent-1", id));
  // The kill reports before it returns, and the reader it stopped does not.
  auto seen = sink->wait_for(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].killed);
  EXPECT_EQ(seen[0].exit_code, std::nullopt);
  EXPECT_EQ(seen[0].output, "");

  // Shutdown kills every tracked process, each reported once.
  auto first = std::make_shared<RecordingSink>();
  auto second = std::make_shared<RecordingSink>();
  start_tracked("sleep 30", first);
  start_tracked("sleep 30", second);
  EXPECT_EQ(registry_.kill_all(), 2u);
  for (const auto& each : {first, second}) {
    seen = each->wait_for(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].killed);
  }
}

// A kernel that keeps the process tasks registered with it and the ends
// reported to it.
class TaskKernel final : public testing::FakeKernelHandle, public handle::ProcessTasks {
 public:
  struct Registration {
    std::uint32_t pid;
    std::string process_id;
    std::optional<std::string> chat_id;
  };

  std::expected<std::string, types::CorvexaError> register_process_task(std::uint32_t pid,
                                                                      std::string_view process_id,
                                                                      std::optional<std::string> chat_id) override {
    std::lock_guard lock(tasks_mutex_);
    registered_.push_back({pid, std::string(process_id), std::move(chat_id)});
    if (refuse_) return std::unexpected(types::CorvexaError::internal("Too many asynchronous tasks are pending"));
    return "task-" + std::to_string(registered_.size());
  }
  std::shared_ptr<handle::KernelHandle> lasting_handle() override { return self_.lock(); }
  std::expected<bool, types::CorvexaError> complete_async_task(std::string_view task_id,
                                                               handle::AsyncTaskStatus status) override {
    std::lock_guard lock(tasks_mutex_);
    completed_.emplace_back(std::string(task_id), std::move(status));
    changed_.notify_all();
    return true;
  }

  void adopt(const std::shared_ptr<TaskKernel>& self) { self_ = self; }
  void refuse() { refuse_ = true; }
  std::vector<Registration> registered() {
    std::lock_guard lock(tasks_mutex_);
    return registered_;
  }
  // The ends reported so far, once there are `count` (or 30 s passed).
  std::vector<std::pair<std::string, handle::AsyncTaskStatus>> completed(std::size_t count) {
    std::unique_lock lock(tasks_mutex_);
    changed_.wait_for(lock, 30s, [&] { return completed_.size() >= count; });
    return completed_;
  }

 private:
  std::weak_ptr<TaskKernel> self_;
  bool refuse_ = false;
  std::mutex tasks_mutex_;
  std::condition_variable changed_;
  std::vector<Registration> registered_;
  std::vector<std::pair<std::string, handle::AsyncTaskStatus>> completed_;
};

class NotifyingProcessTest : public ProcessToolsTest {
 protected:
  NotifyingProcessTest() {
    kernel_->adopt(kernel_);
    context_.radur_id = "6f165e14-aff0-4812-ac07-9456a7e4b606";
    context_.kernel = kernel_.get();
    context_.session_id = types::SessionId::random();
    context_.chat_id = "chat-9";
  }
  std::shared_ptr<TaskKernel> kernel_ = std::make_shared<TaskKernel>();
};

TEST_F(NotifyingProcessTest, TheEndIsReportedToTheTaskRegisteredForIt) {
  const std::string exits = start({{"command", "sh"}, {"args", {"-c", "echo done; exit 3"}}, {"notify_on_completion", true}});
  auto completed = kernel_->completed(1);
  ASSERT_EQ(completed.size(), 1u);
  auto registered = kernel_->registered();
  ASSERT_EQ(registered.size(), 1u);
  EXPECT_EQ(registered[0].process_id, exits);
  EXPECT_EQ(registered[0].chat_id, "chat-9");
  EXPECT_EQ(completed[0].first, "task-1");
  EXPECT_EQ(completed[0].second.kind, handle::AsyncTaskStatus::Kind::Completed);
  EXPECT_EQ(completed[0].second.result.dump(),
            Json({{"pid", registered[0].pid}, {"exit_code", 3}, {"output", "done\n"}}).dump());

  const std::string sleeps = start({{"command", "sleep"}, {"args", {"30"}}, {"notify_on_completion", true}});
  ASSERT_FALSE(call("process_kill", {{"process_id", sleeps}}).is_error);
  completed = kernel_->completed(2);
  ASSERT_EQ(completed.size(), 2u);
  EXPECT_EQ(completed[1].first, "task-2");
  EXPECT_TRUE(handle::is_cancelled(completed[1].second));
}

// Without a whole context to report to, or when asked by anything but the
// value true, or when the kernel takes no task, the process runs untracked:
// it stays listed after it ends, as every untracked one does.
TEST_F(NotifyingProcessTest, AnIncompleteContextStartsUntracked) {
  const struct {
    const char* name;
    Json notify;
    std::string radur_id;
    bool session;
    bool refused;
    std::size_t registrations;
  } cases[] = {
      {"agent id not a UUID", true, "agent-1", true, false, 0},
      {"no session", true, "6f165e14-aff0-4812-ac07-9456a7e4b606", false, false, 0},
      {"a text, not a boolean", "true", "6f165e14-aff0-4812-ac07-9456a7e4b606", true, false, 0},
      {"registration refused", true, "6f165e14-aff0-4812-ac07-9456a7e4b606", true, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto kernel = std::make_shared<TaskKernel>();
    kernel->adopt(kernel);
    if (c.refused) kernel->refuse();
    context_.kernel = kernel.get();
    context_.radur_id = c.radur_id;
    context_.session_id = c.session ? std::optional(types::SessionId::random()) : std::nullopt;
    const std::string id = start({{"command", "sh"}, {"args", {"-c", "echo out"}}, {"notify_on_completion", c.notify}});
    EXPECT_NE(poll_until(id, "exited").find("[process exited with code 0]"), std::string::npos);
    ASSERT_EQ(registry_.list(c.radur_id).size(), 1u);
    EXPECT_FALSE(registry_.list(c.radur_id)[0].alive);
    EXPECT_EQ(kernel->registered().size(), c.registrations);
    ASSERT_TRUE(registry_.kill(c.radur_id, id));
    EXPECT_TRUE(kernel->completed(0).empty());
    context_.kernel = nullptr;
  }
}

// Asked to notify without a kernel to deliver to, the tool starts the
// process untracked: it stays listed after it ends, as every untracked one.
TEST_F(ProcessToolsTest, NotifyingWithoutAKernelStartsUntracked) {
  const std::string id = start({{"command", "sh"}, {"args", {"-c", "echo out"}}, {"notify_on_completion", true}});
  ASSERT_FALSE(id.empty());
  EXPECT_NE(poll_until(id, "exited").find("[process exited with code 0]"), std::string::npos);
  ASSERT_EQ(registry_.list("agent-1").size(), 1u);
  EXPECT_FALSE(registry_.list("agent-1")[0].alive);
}

}  // namespace
}  // namespace corvexa::runtime
