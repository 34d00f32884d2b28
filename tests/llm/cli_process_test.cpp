// The runner of the command-line drivers: what a finished tool printed and
// how it ended, and the runs that give up (a missing program, a tool that
// exits without reading its input, one that never ends, a stopped call, a
// descendant that keeps the output open) without leaving anything running.

#include <signal.h>

#include <gtest/gtest.h>

#include <fstream>
#include <stop_token>
#include <string>
#include <thread>

#include "core/env.h"
#include "llm/cli/cli_process.h"
#include "support/temp_dir.h"

namespace corvexa::llm::cli {
namespace {

using testing::TempDir;

using namespace std::chrono_literals;
using Kind = CliProcessError::Kind;

CliCommand shell(std::string script) {
  CliCommand command;
  command.program = "/bin/sh";
  command.args = {"-c", std::move(script)};
  command.env = core::child_environment();
  return command;
}

TEST(CliProcess, FinishedRunsKeepStatusAndBothOutputs) {
  struct Case {
    const char* name;
    std::string script;
    std::optional<std::string> input;
    int code;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {"failing status is a result", "echo out; echo err >&2; exit 3", std::nullopt, 3, "out\n", "err\n"},
      {"input reaches the tool", "cat", std::string("prompt text"), 0, "prompt text", ""},
      // Far more than a pipe holds, written while the tool answers as much:
      // only reading both sides at once lets this finish.
      {"large input and output at once", "cat; cat /dev/null >&2", std::string(1 << 20, 'x'), 0,
       std::string(1 << 20, 'x'), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = run_cli_to_end(shell(c.script),
                              c.input ? std::optional<std::string_view>(*c.input) : std::nullopt, 30s, {});
    ASSERT_TRUE(run) << run.error().message;
    EXPECT_EQ(run->exit.code, c.code);
    EXPECT_EQ(run->stdout_bytes, c.out);
    EXPECT_EQ(run->stderr_bytes, c.err);
  }
}

TEST(CliProcess, RunsThatGiveUpSayWhy) {
  struct Case {
    const char* name;
    CliCommand command;
    std::optional<std::string> input;
    std::chrono::seconds timeout;
    Kind kind;
  };
  CliCommand missing;
  missing.program = "corvexa-no-such-tool";
  missing.env = core::child_environment();
  const Case cases[] = {
      {"missing program", missing, std::nullopt, 5s, Kind::Spawn},
      {"exits without reading a large input", shell("exit 0"), std::string(8 << 20, 'p'), 30s, Kind::Io},
      {"never ends", shell("sleep 60"), std::nullopt, 1s, Kind::TimedOut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = run_cli_to_end(c.command, c.input ? std::optional<std::string_view>(*c.input) : std::nullopt,
                              c.timeout, {});
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().kind, c.kind);
  }
}

// Whether `pid` still runs (a zombie waiting for its reaper does not).
bool runs(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return false;
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

TEST(CliProcess, ATimedOutRunKillsWhatTheToolStarted) {
  TempDir dir;
  const auto pid_file = dir.path() / "grandchild";
  // The tool leaves a grandchild in its group and then hangs itself.
  auto run = run_cli_to_end(shell("sleep 300 & echo $! > '" + pid_file.string() + "'; sleep 300"), std::nullopt,
                            2s, {});
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().kind, Kind::TimedOut);
  std::ifstream in(pid_file);
  pid_t grandchild = 0;
  ASSERT_TRUE(in >> grandchild);
  // SIGKILL is delivered by the time kill() returns; only the reaping by
  // init may lag, and a zombie does not count as running.
  for (int i = 0; i < 500 && runs(grandchild); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(runs(grandchild));
}

TEST(CliProcess, ADescendantHoldingOutputOpenDoesNotHoldTheRun) {
  // The tool exits at once; its background child keeps standard output open.
  auto run = run_cli_to_end(shell("echo first; (sleep 60; echo late) &"), std::nullopt, 30s, {});
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_EQ(run->exit.code, 0);
  EXPECT_EQ(run->stdout_bytes, "first\n");
}

TEST(CliProcess, AStoppedCallEndsTheRun) {
  std::stop_source source;
  source.request_stop();
  auto run = run_cli_to_end(shell("sleep 60"), std::nullopt, 60s, source.get_token());
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().kind, Kind::Cancelled);
}

TEST(CliProcess, ASignalledToolReportsExitCodeOne) {
  auto run = run_cli_to_end(shell("kill -9 $$"), std::nullopt, 10s, {});
  ASSERT_TRUE(run);
  EXPECT_FALSE(run->exit.code);
  EXPECT_EQ(run->exit.signal, SIGKILL);
  EXPECT_EQ(run->exit.code_or_one(), 1);
}

TEST(CliProcess, TimeoutErrorCarriesThePartialText) {
  const LlmError empty = timeout_error_with_partial(300, "Gemini CLI", "");
  const auto* e = empty.get_if<LlmError::TimedOut>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->last_activity, "waiting for Gemini CLI subprocess");
  EXPECT_EQ(e->inactivity_secs, 300u);
  EXPECT_FALSE(e->partial_output);
  EXPECT_EQ(e->partial_output_len, 0u);
  const LlmError some = timeout_error_with_partial(120, "Codex CLI", "abc");
  const auto* s = some.get_if<LlmError::TimedOut>();
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(s->partial_output);
  EXPECT_EQ(*s->partial_output, "abc");
  EXPECT_EQ(s->partial_output_len, 3u);
}

}  // namespace
}  // namespace corvexa::llm::cli
