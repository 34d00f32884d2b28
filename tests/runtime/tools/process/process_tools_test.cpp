/*
 * Runs the process tools as an agent would, from start through poll and write to kill, and checks
 * the exact JSON or error text of the answers. The base fixture owns one process manager and a
 * dispatch context that points to it; most tests go through the dispatcher, while others ask the
 * manager directly for limits, raw lines or tracked starts. Real programs are started, so helpers
 * poll or wait with a time limit instead of assuming when output or an end arrives. The derived
 * fixtures add a sink or a fake kernel, whose mutexes and condition variables let a test wait for
 * an end reported from outside its own code.
 */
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
#include "support/write_file.h"

namespace corvexa::runtime {
using namespace corvexa::runtime::tools;
using namespace corvexa::runtime::tools::builtin;
using namespace corvexa::runtime::tools::process;
namespace {

using namespace std::chrono_literals;

// An agent id in UUID form. Reporting an end to the kernel needs one: with "agent-1" the same
// start runs untracked, as a later test shows.
constexpr std::string_view kUuidAgent = "6f165e14-aff0-4812-ac07-9456a7e4b606";

// GoogleTest builds a new fixture for each test, so every test has its own manager, an empty
// process list and ids that begin at proc_1.
class ProcessToolsTest : public ::testing::Test {
 protected:
  // The defaults let a start through on policy grounds. Tests that need another caller, policy or
  // manager overwrite these fields before they call a tool.
  ProcessToolsTest() {
    context_.caller_radur_id = "agent-1";
    context_.exec_policy = types::ExecPolicy{};
    context_.exec_policy->mode = types::ExecSecurityMode::Full;
    context_.process_manager = &manager_;
  }
  types::ToolResult call(std::string_view name, const Json& input) {
    return dispatch_tool_call("c", name, input, context_);
  }
  // An error answer is plain text and not JSON, so it is not parsed. The failure is recorded
  // without ending the test, and the caller gets an empty id.
  std::string start(const Json& input) {
    auto result = call("process_start", input);
    EXPECT_FALSE(result.is_error) << result.content;
    return result.is_error ? "" : Json::parse(result.content).at("process_id").get<std::string>();
  }
  // Waits until the caller's process `id` has ended (30 s at most).
  void wait_exited(const std::string& id) {
    // 600 rounds of 50 ms make the 30 s. Only an entry that is still listed and no longer alive
    // ends the wait, so this suits untracked processes: a tracked one leaves the list when it ends
    // and would run into the time limit.
    for (int i = 0; i < 600; ++i) {
      // The caller in the context must be set and must own the process, because the list is asked
      // for that agent alone.
      for (const ProcessInfo& info : manager_.list(*context_.caller_radur_id)) {
        if (info.id == id && !info.alive) return;
      }
      std::this_thread::sleep_for(50ms);
    }
    // This failure does not stop the test; the checks after the wait still run.
    ADD_FAILURE() << id << " did not end";
  }
  // Polls until `needle` shows up in the accumulated standard output (or
  // 10 s pass).
  std::string poll_until(const std::string& id, std::string_view needle) {
    // Each poll hands out its output once, so the pieces are joined here. Searching the joined
    // text also finds a needle that was split over two polls.
    std::string seen;
    // 200 rounds of 50 ms make the 10 s. When time runs out, the text gathered so far is returned
    // without a failure, so the caller has to compare it.
    for (int i = 0; i < 200 && seen.find(needle) == std::string::npos; ++i) {
      const auto polled = call("process_poll", {{"process_id", id}});
      if (polled.is_error) break;
      seen += Json::parse(polled.content).at("stdout").get<std::string>();
      std::this_thread::sleep_for(50ms);
    }
    return seen;
  }
  // The path of a new shell script holding `body` (a start with "sh -c" is
  // refused as a dangerous command).
  std::string script(std::string_view body) {
    // The counter goes up before it is used, giving s1.sh, then s2.sh, so a later script in the
    // same test does not overwrite one that may still be running.
    const auto path = dir_.path() / ("s" + std::to_string(++scripts_) + ".sh");
    testing::write_file(path, body);
    return path.string();
  }
  // Members are destroyed in reverse order: the context goes before the manager it points to, and
  // the manager before the directory that holds the scripts.
  testing::TempDir dir_;
  int scripts_ = 0;
  ProcessManager manager_;
  ToolDispatchContext context_;
};

// Each refusal, in the order the tools check: the manager, the caller, the
// arguments, then the policy and the dangerous-command check of a start.
TEST_F(ProcessToolsTest, RefusalsNameWhatIsWrong) {
  const std::string kOperator =
      ". The operator has forbidden this command for this agent in every exec mode; do not retry it through another "
      "command or wrapper.";
  // Begins with the quote that closes the mode's name: the expected text ends in 'Allowlist or
  // 'Deny and this tail is joined to it.
  const std::string kMode = "'. To allow process execution, set exec_policy.mode = 'full' in the agent manifest or "
                            "config.toml.";
  types::ExecPolicy denying;
  // Full mode by itself would allow the command, so the refusal in that row can come only from the
  // denied list.
  denying.mode = types::ExecSecurityMode::Full;
  denying.denied_commands = {"sleep"};
  types::ExecPolicy allowlist;
  allowlist.mode = types::ExecSecurityMode::Allowlist;
  types::ExecPolicy deny;
  deny.mode = types::ExecSecurityMode::Deny;
  const struct {
    const char* name;
    std::string tool;
    Json input;
    // False puts a null manager into the context. The row that lacks both manager and caller still
    // expects the manager's error, which pins the order of the two checks.
    bool manager;
    std::optional<std::string> caller;
    // Without a policy the policy check refuses nothing: the row with the missing program gets as
    // far as the launch and fails there. The dangerous-command check still applies, as the rm row
    // shows.
    std::optional<types::ExecPolicy> policy;
    std::string content;
    types::ToolExecutionStatus status;
  } cases[] = {
      {"no manager", "process_list", Json::object(), false, "agent-1", std::nullopt,
       "Error: Process manager unavailable", types::ToolExecutionStatus::Error},
      {"no manager before the caller", "process_start", {{"command", "true"}}, false, std::nullopt, std::nullopt,
       "Error: Process manager unavailable", types::ToolExecutionStatus::Error},
      {"no caller", "process_poll", {{"process_id", "proc_1"}}, true, std::nullopt, std::nullopt,
       "Error: Missing required parameter 'caller_radur_id'", types::ToolExecutionStatus::Error},
      {"no caller of write", "process_write", {{"process_id", "proc_1"}, {"data", "x"}}, true, std::nullopt,
       std::nullopt, "Error: Missing required parameter 'caller_radur_id'", types::ToolExecutionStatus::Error},
      {"no command", "process_start", {{"args", {"x"}}}, true, "agent-1", std::nullopt,
       "Error: Missing required parameter 'command'", types::ToolExecutionStatus::Error},
      {"args not an array", "process_start", {{"command", "sleep"}, {"args", "30"}}, true, "agent-1", std::nullopt,
       "Error: Invalid parameter 'args': must be an array of strings", types::ToolExecutionStatus::Error},
      {"a null argument", "process_start", {{"command", "echo"}, {"args", {"a", nullptr}}}, true, "agent-1",
       std::nullopt, "Error: Invalid parameter 'args': args[1] must be a string, got null",
       types::ToolExecutionStatus::Error},
      {"an object argument", "process_start", {{"command", "echo"}, {"args", Json::array({Json{{"k", 1}}})}}, true,
       "agent-1", std::nullopt, R"(Error: Invalid parameter 'args': args[0] must be a string, got {"k":1})",
       types::ToolExecutionStatus::Error},
      {"no process id", "process_poll", Json::object(), true, "agent-1", std::nullopt,
       "Error: Missing required parameter 'process_id'", types::ToolExecutionStatus::Error},
      {"no data", "process_write", {{"process_id", "proc_1"}}, true, "agent-1", std::nullopt,
       "Error: Missing required parameter 'data'", types::ToolExecutionStatus::Error},
      {"no process id to kill", "process_kill", {{"process_id", 7}}, true, "agent-1", std::nullopt,
       "Error: Missing required parameter 'process_id'", types::ToolExecutionStatus::Error},
      {"unknown id", "process_poll", {{"process_id", "proc_99"}}, true, "agent-1", std::nullopt,
       "Error: Upstream error: Process 'proc_99' not found", types::ToolExecutionStatus::Error},
      {"unknown id to write", "process_write", {{"process_id", "proc_99"}, {"data", "x"}}, true, "agent-1",
       std::nullopt, "Error: Upstream error: Process 'proc_99' not found", types::ToolExecutionStatus::Error},
      {"unknown id to kill", "process_kill", {{"process_id", "proc_99"}}, true, "agent-1", std::nullopt,
       "Error: Upstream error: Process 'proc_99' not found", types::ToolExecutionStatus::Error},
      {"operator-denied", "process_start", {{"command", "sleep"}, {"args", {"30"}}}, true, "agent-1", denying,
       "Error: Permission denied: process_start blocked: Command 'sleep' is denied by exec_policy.denied_commands" +
           kOperator,
       types::ToolExecutionStatus::Denied},
      {"not on the allow-list", "process_start", {{"command", "python3"}}, true, "agent-1", allowlist,
       "Error: Permission denied: process_start blocked: Command 'python3' is not in the exec allowlist. Add it to "
       "exec_policy.allowed_commands or exec_policy.safe_bins. Current exec_policy.mode = 'Allowlist" +
           kMode,
       types::ToolExecutionStatus::Denied},
      {"deny mode", "process_start", {{"command", "true"}}, true, "agent-1", deny,
       "Error: Permission denied: process_start blocked: Shell execution is disabled (exec_policy.mode = deny). "
       "Current exec_policy.mode = 'Deny" +
           kMode,
       types::ToolExecutionStatus::Denied},
      {"dangerous, even without a policy", "process_start", {{"command", "rm"}, {"args", {"-rf", "/tmp/x"}}}, true,
       "agent-1", std::nullopt,
       "Error: Permission denied: process_start blocked: dangerous command detected (delete in root path). The command "
       "matches a known-dangerous pattern and has been blocked for safety. If you need to run this command, "
       "request explicit user approval first.",
       types::ToolExecutionStatus::Denied},
      {"a program that cannot start", "process_start", {{"command", "/nonexistent/program"}}, true, "agent-1",
       std::nullopt, "Error: Upstream error: Failed to start process '/nonexistent/program': No such file or directory",
       types::ToolExecutionStatus::Error},
  };
  // All three context fields are set again for each row, so no row depends on what the one before
  // it left behind.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    context_.process_manager = c.manager ? &manager_ : nullptr;
    context_.caller_radur_id = c.caller;
    context_.exec_policy = c.policy;
    const auto result = call(c.tool, c.input);
    EXPECT_TRUE(result.is_error);
    EXPECT_EQ(result.content, c.content);
    // The status separates the two kinds of refusal: Denied for the policy and the
    // dangerous-command check, Error for bad arguments, unknown ids and failed launches.
    EXPECT_EQ(result.status, c.status);
  }
  // No refused start may leave an entry behind, and neither may the launch of a program that does
  // not exist.
  EXPECT_TRUE(manager_.list("agent-1").empty());
}

// The agent's shared dangerous-command checker decides when one is given:
// an allowed pattern lets the start through.
TEST_F(ProcessToolsTest, TheSharedCheckerDecides) {
  context_.dangerous_command_checker = std::make_shared<SharedDangerousChecker>();
  // The temporary directory has no file named "none", so the command deletes nothing even when it
  // is let through.
  const Json finding = {{"command", "find"}, {"args", {dir_.path().string(), "-name", "none", "-delete"}}};
  context_.dangerous_command_checker->checker.allowed_patterns.insert("find -delete");
  EXPECT_FALSE(call("process_start", finding).is_error);
  // The context shares the checker through a pointer, so emptying the set takes effect on the next
  // call without a new context. The same input is then denied.
  context_.dangerous_command_checker->checker.allowed_patterns.clear();
  EXPECT_EQ(call("process_start", finding).status, types::ToolExecutionStatus::Denied);
}

// cat sends its input back, so what a poll answers shows exactly which bytes the writes delivered.
TEST_F(ProcessToolsTest, DrivesAnInteractiveProcess) {
  const auto started = call("process_start", {{"command", "cat"}});
  ASSERT_FALSE(started.is_error) << started.content;
  // Comparing the whole text fixes the order of the keys as well as the first id of a new manager.
  EXPECT_EQ(started.content, R"({"process_id":"proc_1","status":"started"})");
  const std::string id = "proc_1";
  // A line feed is added only where the data has none; empty data sends one.
  for (const char* data : {"ls", "ls\n", ""}) {
    const auto written = call("process_write", {{"process_id", id}, {"data", data}});
    EXPECT_EQ(written.content, R"({"status":"written"})");
  }
  // The three writes arrive as "ls\n", "ls\n" and "\n". The needle is the whole text, so polling
  // goes on until the last line feed is back.
  EXPECT_EQ(poll_until(id, "ls\nls\n\n"), "ls\nls\n\n");
  // One write is bounded, its line feed included.
  EXPECT_EQ(call("process_write", {{"process_id", id}, {"data", std::string(kProcessWriteMaxBytes, 'x')}}).content,
            "Error: Upstream error: Write failed: more than 65536 bytes in one write");
  // The process is still listed and alive here, so the refused oversized write has not ended it.
  const auto listed = Json::parse(call("process_list", Json::object()).content);
  ASSERT_EQ(listed.size(), 1u);
  std::vector<std::string> keys;
  for (const auto& [key, value] : listed[0].items()) keys.push_back(key);
  // The keys are not in alphabetical order, so this checks that the answer keeps the order in
  // which the tool writes them.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "command", "alive", "uptime_secs"}));
  EXPECT_EQ(listed[0]["id"], id);
  EXPECT_EQ(listed[0]["command"], "cat");
  EXPECT_TRUE(listed[0]["alive"].get<bool>());
  EXPECT_EQ(call("process_kill", {{"process_id", id}}).content, R"({"status":"killed"})");
  // A kill removes the entry instead of marking it as ended, so a poll finds nothing and the list
  // is empty.
  EXPECT_EQ(call("process_poll", {{"process_id", id}}).content, "Error: Upstream error: Process 'proc_1' not found");
  EXPECT_EQ(call("process_list", Json::object()).content, "[]");
  // Ids are never given twice.
  EXPECT_EQ(start({{"command", "cat"}}), "proc_2");
}

TEST_F(ProcessToolsTest, PollsEachStreamApartAndEachLineOnce) {
  // Numbers and booleans are arguments in their JSON notation.
  const std::string id =
      start({{"command", "sh"}, {"args", {script("echo \"$1 $2 $3\"; echo oops >&2; printf 'no end\r\nlast'"), 1, true, "x"}}});
  wait_exited(id);
  // The process can end before its last output is read from the pipes, so
  // the polls are gathered until both streams have come in whole.
  const std::string out = "1 true x\nno end\nlast\n";
  const std::string err = "oops\n";
  std::string seen_out;
  std::string seen_err;
  // Stops as soon as both lengths are reached. At most 200 rounds with a 10 ms pause are made, so
  // missing output fails the comparison below instead of hanging the test.
  for (int i = 0; i < 200 && (seen_out.size() < out.size() || seen_err.size() < err.size()); ++i) {
    const Json polled = Json::parse(call("process_poll", {{"process_id", id}}).content);
    // Exactly two keys: an answer that was not cut has no "truncated" key.
    ASSERT_EQ(polled.size(), 2u) << polled.dump();
    seen_out += polled.at("stdout").get<std::string>();
    seen_err += polled.at("stderr").get<std::string>();
    if (seen_out.size() < out.size() || seen_err.size() < err.size()) std::this_thread::sleep_for(10ms);
  }
  // Equality, and not a search, is what proves that no line came twice: a repeated line would make
  // the gathered text longer.
  EXPECT_EQ(seen_out, out);
  EXPECT_EQ(seen_err, err);
  // Once everything has been read, an ended process can still be polled and answers two empty
  // streams, not an error.
  EXPECT_EQ(call("process_poll", {{"process_id", id}}).content, R"({"stdout":"","stderr":""})");
}

TEST_F(ProcessToolsTest, ALongPollIsCut) {
  // 300,000 bytes without a line feed: pieces of 16,384 bytes, each a line;
  // the poll answers the first 262,144 bytes of their joined text.
  const std::string id = start({{"command", "sh"}, {"args", {script("head -c 300000 /dev/zero | tr '\\0' a")}}});
  wait_exited(id);
  const Json polled = Json::parse(call("process_poll", {{"process_id", id}}).content);
  // Fifteen pieces with their line feeds take 15 * 16,385 = 245,775 bytes, which leaves 16,369 for
  // the sixteenth. Every character is one byte, so the cut meets the cap exactly.
  EXPECT_EQ(polled["stdout"].get<std::string>().size(), kPollOutputCap);
  EXPECT_EQ(polled["stderr"], "");
  EXPECT_TRUE(polled["truncated"].get<bool>());
}

TEST(JoinWithCap, CutsOnACharacterBoundary) {
  // Three bytes in UTF-8, so a cap can fall inside the character.
  const std::string euro = "\xE2\x82\xAC";
  // "abc" and its line feed take 4 of 8 bytes, "defg" fills the rest, and "x" is lost, which sets
  // the flag. In the last row "a\n" and one euro make 5 bytes; a second would need 8 where 6 are
  // allowed, so the text ends at 5. A missing final line feed alone does not count as a cut.
  const struct {
    std::vector<std::string> lines;
    std::size_t cap;
    std::string text;
    bool truncated;
  } cases[] = {
      {{}, 8, "", false},
      {{"ab", "cd"}, 8, "ab\ncd\n", false},
      // A line that exactly fills the room takes no line feed; the next is cut.
      {{"abcdefgh"}, 8, "abcdefgh", false},
      {{"abc", "defg", "x"}, 8, "abc\ndefg", true},
      {{"abcdefghij"}, 8, "abcdefgh", true},
      // Never half a character.
      {{"abcdef" + euro}, 8, "abcdef", true},
      {{"a", euro + euro}, 6, "a\n" + euro, true},
  };
  for (const auto& c : cases) {
    const auto [text, truncated] = join_with_cap(c.lines, c.cap);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(truncated, c.truncated);
  }
}

TEST_F(ProcessToolsTest, BuffersAreBounded) {
  // 1,050 lines before the first read: the oldest 100 went once 1,000 were
  // held.
  const std::string many = start({{"command", "seq"}, {"args", {"1", "1050"}}});
  // One line of 40,000 bytes: three lines of 16,384, 16,384 and 7,232.
  const std::string wide = start({{"command", "sh"}, {"args", {script("head -c 40000 /dev/zero | tr '\\0' a; echo")}}});
  wait_exited(many);
  wait_exited(wide);
  // Reading from the manager gives the stored lines before the tool joins and caps them, so their
  // number and lengths can be checked.
  auto read = manager_.read(many, "agent-1");
  ASSERT_TRUE(read);
  ASSERT_EQ(read->stdout_lines.size(), 950u);
  EXPECT_EQ(read->stdout_lines.front(), "101");
  EXPECT_EQ(read->stdout_lines.back(), "1050");
  read = manager_.read(wide, "agent-1");
  ASSERT_TRUE(read);
  std::vector<std::size_t> sizes;
  for (const auto& line : read->stdout_lines) sizes.push_back(line.size());
  // The line feed from echo ends the third piece and adds no empty line after it.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{16384, 16384, 7232}));
}

TEST_F(ProcessToolsTest, TheLimitCountsExitedProcessesAndKeepsAgentsApart) {
  ProcessLaunch quick{"true", {}, {}, {}};
  ProcessLaunch sleeper{"sleep", {"30"}, {}, {}};
  auto exited = manager_.start("a1", quick);
  ASSERT_TRUE(exited);
  // Together with the one that exits at once, these four bring the agent to its limit of 5.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(manager_.start("a1", sleeper));
  // wait_exited lists the processes of the context's caller, so the caller must be the owner of
  // the one waited for.
  context_.caller_radur_id = "a1";
  wait_exited(exited->id);
  EXPECT_EQ(manager_.start("a1", sleeper).error(), "Radur 'a1' already has 5 processes (max: 5)");
  // The limit is counted per agent: a2 can start one while a1 is full.
  ASSERT_TRUE(manager_.start("a2", sleeper));
  // Another agent's process looks exactly like a missing one.
  EXPECT_EQ(manager_.read(exited->id, "a2").error(), "Process '" + exited->id + "' not found");
  EXPECT_EQ(manager_.write(exited->id, "a2", "x\n").error(), "Process '" + exited->id + "' not found");
  EXPECT_EQ(manager_.kill(exited->id, "a2").error(), "Process '" + exited->id + "' not found");
  // Killing the exited one makes room; the kernel's kill ignores the owner.
  ASSERT_TRUE(manager_.kill(exited->id, "a1"));
  auto fifth = manager_.start("a1", sleeper);
  ASSERT_TRUE(fifth);
  // Takes the id alone, with no agent to compare against the owner. A second call finds nothing,
  // as the entry is gone.
  EXPECT_TRUE(manager_.force_kill(fifth->id));
  EXPECT_EQ(manager_.force_kill(fifth->id).error(), "Process '" + fifth->id + "' not found");
  // Four sleepers are left: the exited process was killed by its owner and the fifth sleeper by
  // force_kill.
  EXPECT_EQ(manager_.kill_all_for_radur("a1"), 4u);
  EXPECT_TRUE(manager_.list("a1").empty());
  ASSERT_EQ(manager_.list("a2").size(), 1u);
  EXPECT_TRUE(manager_.list("a2")[0].alive);
  EXPECT_EQ(manager_.kill_all_for_radur("a1"), 0u);
}

// A refused variable is named in the answer; an answer without one has no
// such key.
TEST_F(ProcessToolsTest, RefusedVariablesAreNamed) {
  context_.env_passthrough_names = std::vector<std::string>{"HOME", "MY_API_KEY"};
  const auto started = call("process_start", {{"command", "true"}});
  // Only the refused name is listed; HOME was asked for as well and is not in the answer.
  EXPECT_EQ(Json::parse(started.content)["env_vars_not_injected"], Json::array({"MY_API_KEY"}));
  context_.env_passthrough_names = std::vector<std::string>{"HOME"};
  EXPECT_FALSE(Json::parse(call("process_start", {{"command", "true"}}).content).contains("env_vars_not_injected"));
}

// Keeps every end a tracked process reports.
class RecordingSink final : public ProcessCompletionSink {
 public:
  // May be called from a thread other than the test's, so the list is changed under the lock that
  // wait_for holds while it looks.
  void on_process_finished(const ProcessCompletion& completion) override {
    std::lock_guard lock(mutex_);
    seen_.push_back(completion);
    changed_.notify_all();
  }
  // The reports so far, once there are `count` (or 30 s passed).
  std::vector<ProcessCompletion> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    // The condition is tested before any waiting, so a report that came earlier is not missed. On
    // a timeout the shorter list is returned, and callers must check its size.
    changed_.wait_for(lock, 30s, [&] { return seen_.size() >= count; });
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ProcessCompletion> seen_;
};

// Starts go straight to the manager, past the tool's checks, which is why "sh -c" can be used
// here.
class TrackedProcessTest : public ProcessToolsTest {
 protected:
  // Starts `sh -c script` for agent-1 with `sink`.
  std::string start_tracked(const std::string& script, const std::shared_ptr<RecordingSink>& sink) {
    ProcessLaunch launch{"sh", {"-c", script}, {}, {}};
    // The callback gives the same sink for whatever it is passed, and its copy of the shared
    // pointer keeps the sink alive as long as the callback exists.
    auto started =
        manager_.start_tracked("agent-1", launch, [sink](const std::string&, std::uint32_t) { return sink; });
    // The streamed error is evaluated only when the check fails, so error() is not read from a
    // successful start.
    EXPECT_TRUE(started) << started.error();
    return started ? started->id : std::string();
  }
};

TEST_F(TrackedProcessTest, ANaturalEndIsReportedOnceWithTheTailOfTheOutput) {
  const std::string euro = "\xE2\x82\xAC";
  // In the second case 2,000 * 3 + 1 bytes and a line feed make 6,002. The last 4,096 would begin
  // at offset 1,906, inside a character; the next one begins at 1,908, which leaves 4,094.
  const struct {
    std::string script;
    std::optional<std::int32_t> exit_code;
    std::size_t output_bytes;
    std::string output_end;
  } cases[] = {
      // 10 KiB and a marker: only the last 4,096 bytes come back (each line
      // ends with a line feed).
      {"head -c 10240 /dev/zero | tr '\\0' a; printf END; exit 3", 3, kCompletionTailBytes, "aEND\n"},
      // 2,000 three-byte characters and one byte: the cut moves forward to
      // the next character, leaving 4,094 bytes.
      {"i=0; while [ $i -lt 2000 ]; do printf '" + euro + "'; i=$((i+1)); done; printf b", 0, 4094, euro + "b\n"},
      // Standard output comes before standard error.
      {"echo err >&2; echo out", 0, 8, "out\nerr\n"},
      // A signal ends it: no exit code.
      {"echo bye; kill -TERM $$", std::nullopt, 4, "bye\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto sink = std::make_shared<RecordingSink>();
    const std::string id = start_tracked(c.script, sink);
    const auto seen = sink->wait_for(1);
    ASSERT_EQ(seen.size(), 1u);
    // The flag stands for a kill through the manager. The script that sends itself a signal is
    // still a natural end, only without an exit code.
    EXPECT_FALSE(seen[0].killed);
    EXPECT_EQ(seen[0].exit_code, c.exit_code);
    EXPECT_EQ(seen[0].output.size(), c.output_bytes);
    EXPECT_TRUE(seen[0].output.ends_with(c.output_end));
    EXPECT_TRUE(core::utf8_valid(seen[0].output));
    // A tracked process leaves the manager when it ends: a later kill finds
    // nothing and tells the sink nothing more.
    EXPECT_TRUE(manager_.list("agent-1").empty());
    EXPECT_FALSE(manager_.kill(id, "agent-1"));
    // One report is already there, so this returns at once and shows that the failed kill added
    // none.
    EXPECT_EQ(sink->wait_for(1).size(), 1u);
  }
}

TEST_F(TrackedProcessTest, AKilledProcessIsReportedAsKilledOnce) {
  auto sink = std::make_shared<RecordingSink>();
  const std::string id = start_tracked("echo started; sleep 30", sink);
  ASSERT_TRUE(manager_.kill(id, "agent-1"));
  // The kill reports before it returns, and the reader it stopped does not.
  auto seen = sink->wait_for(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].killed);
  EXPECT_EQ(seen[0].exit_code, std::nullopt);
  // The script echoes before it sleeps, yet the report of a kill carries no output.
  EXPECT_EQ(seen[0].output, "");

  // Shutdown kills every tracked process, each reported once.
  auto first = std::make_shared<RecordingSink>();
  auto second = std::make_shared<RecordingSink>();
  start_tracked("sleep 30", first);
  start_tracked("sleep 30", second);
  // The process killed earlier is no longer counted.
  EXPECT_EQ(manager_.kill_all(), 2u);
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

  // The request is recorded before a refusal is answered, so a test can count attempts that
  // failed. Ids follow the number of records: the first is "task-1".
  std::expected<std::string, types::CorvexaError> register_process_task(std::uint32_t pid,
                                                                      std::string_view process_id,
                                                                      std::optional<std::string> chat_id) override {
    std::lock_guard lock(tasks_mutex_);
    registered_.push_back({pid, std::string(process_id), std::move(chat_id)});
    if (refuse_) return std::unexpected(types::CorvexaError::internal("Too many asynchronous tasks are pending"));
    return "task-" + std::to_string(registered_.size());
  }
  // Null until adopt has been called, and again once the last owner has let go.
  std::shared_ptr<handle::KernelHandle> lasting_handle() override { return self_.lock(); }
  std::expected<bool, types::CorvexaError> complete_async_task(std::string_view task_id,
                                                               handle::AsyncTaskStatus status) override {
    std::lock_guard lock(tasks_mutex_);
    completed_.emplace_back(std::string(task_id), std::move(status));
    changed_.notify_all();
    return true;
  }

  // The test must hand over the shared pointer that owns this object. Only a weak one is kept, as
  // a strong one would make the kernel own itself and never be freed.
  void adopt(const std::shared_ptr<TaskKernel>& self) { self_ = self; }
  // Set without the lock, so call it before a process is started.
  void refuse() { refuse_ = true; }
  std::vector<Registration> registered() {
    std::lock_guard lock(tasks_mutex_);
    return registered_;
  }
  // The ends reported so far, once there are `count` (or 30 s passed).
  std::vector<std::pair<std::string, handle::AsyncTaskStatus>> completed(std::size_t count) {
    // A count of 0 is met at once, which lets a test look at the list without waiting.
    std::unique_lock lock(tasks_mutex_);
    changed_.wait_for(lock, 30s, [&] { return completed_.size() >= count; });
    return completed_;
  }

 private:
  std::weak_ptr<TaskKernel> self_;
  bool refuse_ = false;
  // Guards the two lists below; the weak pointer and the refusal flag are set up before any start.
  std::mutex tasks_mutex_;
  std::condition_variable changed_;
  std::vector<Registration> registered_;
  std::vector<std::pair<std::string, handle::AsyncTaskStatus>> completed_;
};

class NotifyingProcessTest : public ProcessToolsTest {
 protected:
  // Fills in what a notifying start needs: an agent id that is a UUID, a kernel and a session. It
  // runs after the base constructor and so replaces "agent-1".
  NotifyingProcessTest() {
    kernel_->adopt(kernel_);
    context_.caller_radur_id = std::string(kUuidAgent);
    // The context holds a plain pointer; kernel_ is what keeps the object alive.
    context_.kernel = kernel_.get();
    context_.session_id = types::SessionId::random();
    context_.chat_id = "chat-9";
  }
  std::shared_ptr<TaskKernel> kernel_ = std::make_shared<TaskKernel>();
};

TEST_F(NotifyingProcessTest, TheEndIsReportedToTheTaskRegisteredForIt) {
  const std::string exits = start({{"command", "sh"}, {"args", {script("echo done; exit 3")}}, {"notify_on_completion", true}});
  // Waiting for the end first means the registration is surely there when it is read next.
  auto completed = kernel_->completed(1);
  ASSERT_EQ(completed.size(), 1u);
  auto registered = kernel_->registered();
  ASSERT_EQ(registered.size(), 1u);
  EXPECT_EQ(registered[0].process_id, exits);
  EXPECT_EQ(registered[0].chat_id, "chat-9");
  EXPECT_EQ(completed[0].first, "task-1");
  EXPECT_EQ(completed[0].second.kind, handle::AsyncTaskStatus::Kind::Completed);
  // Comparing the dumped text checks the order of the keys too. The pid is taken from the
  // registration, which ties both reports to one process.
  EXPECT_EQ(completed[0].second.result.dump(),
            Json({{"pid", registered[0].pid}, {"exit_code", 3}, {"output", "done\n"}}).dump());

  const std::string sleeps = start({{"command", "sleep"}, {"args", {"30"}}, {"notify_on_completion", true}});
  ASSERT_FALSE(call("process_kill", {{"process_id", sleeps}}).is_error);
  // The first report stays in the list, so the wait is for two and the cancelled task is at index
  // 1.
  completed = kernel_->completed(2);
  ASSERT_EQ(completed.size(), 2u);
  EXPECT_EQ(completed[1].first, "task-2");
  EXPECT_TRUE(handle::is_cancelled(completed[1].second));
}

// Without a whole context to report to, or when asked by anything but the
// value true, or when the kernel takes no task, the process runs untracked:
// it stays listed after it ends, as every untracked one does.
TEST_F(NotifyingProcessTest, AnIncompleteContextStartsUntracked) {
  // Each row spoils one condition and keeps the others. Only the refused row reaches the kernel,
  // hence its single registration.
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
    // A new kernel for each row makes its counts start at zero.
    auto kernel = std::make_shared<TaskKernel>();
    kernel->adopt(kernel);
    if (c.refused) kernel->refuse();
    context_.kernel = kernel.get();
    context_.caller_radur_id = c.radur_id;
    context_.session_id = c.session ? std::optional(types::SessionId::random()) : std::nullopt;
    const std::string id = start({{"command", "sh"}, {"args", {script("echo out")}}, {"notify_on_completion", c.notify}});
    // An untracked process keeps its output for polling, even though a notification was asked for.
    EXPECT_EQ(poll_until(id, "out\n"), "out\n");
    wait_exited(id);
    ASSERT_EQ(manager_.list(c.radur_id).size(), 1u);
    EXPECT_FALSE(manager_.list(c.radur_id)[0].alive);
    EXPECT_EQ(kernel->registered().size(), c.registrations);
    // Removing the entry keeps the next row's count at one, as several rows use the same agent and
    // the same manager.
    ASSERT_TRUE(manager_.kill(id, c.radur_id));
    EXPECT_TRUE(kernel->completed(0).empty());
    // The kernel of this row is destroyed at the end of the round, so the context must not keep
    // pointing to it.
    context_.kernel = nullptr;
  }
}

// Asked to notify without a kernel to deliver to, the tool starts the
// process untracked: it stays listed after it ends, as every untracked one.
TEST_F(ProcessToolsTest, NotifyingWithoutAKernelStartsUntracked) {
  const std::string id = start({{"command", "sh"}, {"args", {script("echo out")}}, {"notify_on_completion", true}});
  // Stops here on a failed start; otherwise the wait below would search for an empty id until its
  // time limit.
  ASSERT_FALSE(id.empty());
  wait_exited(id);
  ASSERT_EQ(manager_.list("agent-1").size(), 1u);
  EXPECT_FALSE(manager_.list("agent-1")[0].alive);
}

}  // namespace
}  // namespace corvexa::runtime
