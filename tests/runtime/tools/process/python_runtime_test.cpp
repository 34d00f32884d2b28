// One Python script run as a child: what it is given (its input line and
// its environment), how its reply is read, and how each way of failing is
// reported.

#include "runtime/tools/process/python_runtime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/write_file.h"

namespace corvexa::runtime::tools::process {
namespace {

class PythonRuntimeTest : public ::testing::Test {
 protected:
  std::filesystem::path script(const std::string& name, const std::string& body) {
    const auto path = dir_ / name;
    testing::write_file(path, body);
    return path;
  }
  std::expected<std::string, PythonError> run(const std::filesystem::path& path, std::uint64_t timeout_secs = 30) {
    PythonConfig config;
    config.interpreter = find_python_interpreter();
    config.timeout_secs = timeout_secs;
    config.working_dir = dir_.path();
    return run_python_radur(path, "0b6f0a52-3c57-4b8e-9a0b-2f64c1f3e8a1", "hello there",
                            Json{{"radur_name", "echo"}, {"system_prompt", "Be brief."}}, config);
  }
  testing::TempDir dir_;
};

TEST_F(PythonRuntimeTest, TheReplyIsTheLastResponseLineElseTheWholeOutput) {
  struct Case {
    const char* name;
    const char* body;
    const char* reply;
  };
  for (const Case& c : {
           Case{"two_responses.py",
                "import json\n"
                "print(json.dumps({'type': 'response', 'text': 'first'}))\n"
                "print(json.dumps({'type': 'response', 'text': 'second'}))\n"
                "print('trailing words')\n",
                "second"},
           Case{"plain.py", "print('line one   ')\nprint('  line two')\n", "line one\n  line two"},
           Case{"number_text.py", "print('{\"type\": \"response\", \"text\": 5}')\n",
                "{\"type\": \"response\", \"text\": 5}"},
           // A script that never reads its input still answers.
           Case{"deaf.py", "import sys\nsys.stdout.write('ok')\n", "ok"},
       }) {
    SCOPED_TRACE(c.name);
    auto reply = run(script(c.name, c.body));
    ASSERT_TRUE(reply) << reply.error().display();
    EXPECT_EQ(*reply, c.reply);
  }
}

// The script reads the input object on its standard input and sees only the
// daemon's variables it is given (the interpreter's own launcher may add
// some of its own, so only the daemon's are looked at).
TEST_F(PythonRuntimeTest, TheScriptGetsTheMessageObjectAndAScrubbedEnvironment) {
  testing::ScopedEnv env{{"PY_CANARY_HIDDEN", "no"}, {"PY_CANARY_ALLOWED", "yes"}, {"HOME", "/tmp/py-home"}};
  const auto path = script("inspect.py",
                           "import json, os, sys\n"
                           "data = json.loads(sys.stdin.readline())\n"
                           "env = {k: os.environ.get(k) for k in ('CORVEXA_RADUR_ID', 'CORVEXA_MESSAGE', "
                           "'PY_CANARY_HIDDEN', 'PY_CANARY_ALLOWED', 'HOME', 'RADUR_OSTREL_HOME')}\n"
                           "print(json.dumps({'type': 'response', 'text': json.dumps([list(data), data, env, "
                           "os.getcwd()])}))\n");
  PythonConfig config;
  config.interpreter = find_python_interpreter();
  config.working_dir = dir_.path();
  config.allowed_env_vars = {"PY_CANARY_ALLOWED"};
  auto reply = run_python_radur(path, "0b6f0a52-3c57-4b8e-9a0b-2f64c1f3e8a1", "hello there",
                                Json{{"radur_name", "echo"}, {"system_prompt", "Be brief."}}, config);
  ASSERT_TRUE(reply) << reply.error().display();
  const Json seen = Json::parse(*reply);
  EXPECT_EQ(seen[0], Json::array({"type", "radur_id", "message", "context"}));
  EXPECT_EQ(seen[1]["type"], "message");
  EXPECT_EQ(seen[1]["radur_id"], "0b6f0a52-3c57-4b8e-9a0b-2f64c1f3e8a1");
  EXPECT_EQ(seen[1]["message"], "hello there");
  EXPECT_EQ(seen[1]["context"], (Json{{"radur_name", "echo"}, {"system_prompt", "Be brief."}}));
  const Json& vars = seen[2];
  EXPECT_EQ(vars["CORVEXA_RADUR_ID"], "0b6f0a52-3c57-4b8e-9a0b-2f64c1f3e8a1");
  EXPECT_EQ(vars["CORVEXA_MESSAGE"], "hello there");
  EXPECT_EQ(vars["PY_CANARY_ALLOWED"], "yes");
  EXPECT_EQ(vars["HOME"], "/tmp/py-home");
  EXPECT_TRUE(vars["PY_CANARY_HIDDEN"].is_null());
  EXPECT_TRUE(vars["RADUR_OSTREL_HOME"].is_null());
  EXPECT_EQ(std::filesystem::path(seen[3].get<std::string>()), std::filesystem::canonical(dir_.path()));
}

TEST_F(PythonRuntimeTest, EachFailureIsReportedWithItsOwnText) {
  const auto quiet = script("quiet.py", "pass\n");
  const auto failing = script("failing.py", "import sys\nsys.stderr.write('broken\\n')\nsys.exit(3)\n");
  const auto upper = script("shout.PY", "print('hi')\n");
  const auto flood = script("flood.py", "import sys\nsys.stdout.write('x' * (4 * 1024 * 1024 + 1))\n");
  const auto lines = script("lines.py", "import sys\nsys.stdout.write('y\\n' * 65537)\n");
  const auto enough = script("enough.py", "import sys\nsys.stdout.write('y\\n' * 65536)\n");
  struct Case {
    const char* name;
    std::filesystem::path path;
    std::string text;
  };
  for (const Case& c : {
           Case{"no output", quiet, "Invalid response: Script produced no output"},
           Case{"exit status", failing, "Script error: Script exited with code Some(3). Stderr: broken"},
           Case{"capital extension", upper, "Script not found: Script must be a .py file: " + upper.string()},
           Case{"traversal", dir_ / ".." / "x.py",
                "Script not found: Path traversal denied: " + (dir_ / ".." / "x.py").string()},
           Case{"missing", dir_ / "absent.py", "Script not found: " + (dir_ / "absent.py").string()},
           // A reply cut at the limit would pass for the whole one.
           Case{"output over the byte limit", flood, "Invalid response: Script output exceeds 4194304 bytes"},
           Case{"output over the line limit", lines, "Invalid response: Script output exceeds 65536 lines"},
       }) {
    SCOPED_TRACE(c.name);
    auto reply = run(c.path);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().display(), c.text);
  }
  auto at_limit = run(enough);
  ASSERT_TRUE(at_limit) << at_limit.error().display();
  EXPECT_EQ(std::ranges::count(*at_limit, 'y'), 65536);
}

// A message the system cannot hand over whole is refused before the start,
// and a stop request (the daemon's shutdown) ends a run without waiting.
TEST_F(PythonRuntimeTest, ANulInTheMessageOrAStopRequestEndsTheRun) {
  PythonConfig config;
  config.interpreter = find_python_interpreter();
  const auto path = script("echo.py", "import os\nprint(os.environ['CORVEXA_MESSAGE'])\n");
  auto nul = run_python_radur(path, "id", std::string("before\0after", 12), Json::object(), config);
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().kind, PythonError::Kind::SpawnFailed);
  EXPECT_TRUE(nul.error().display().starts_with("Spawn failed: ")) << nul.error().display();

  std::stop_source stop;
  stop.request_stop();
  config.stop = stop.get_token();
  config.timeout_secs = 3600;
  auto stopped = run_python_radur(script("sleepy.py", "import time\ntime.sleep(600)\n"), "id", "m", Json::object(), config);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().display(), "IO error: stopped before the script finished");
}

TEST_F(PythonRuntimeTest, AMissingInterpreterOrAStuckScriptFails) {
  PythonConfig config;
  config.interpreter = "no-such-python-interpreter";
  auto missing = run_python_with_stdin(script("a.py", "print(1)\n"), "{}", "id", "m", config);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(),
            "Python not found: Python interpreter 'no-such-python-interpreter' not found. Install Python 3 or set the "
            "interpreter path.");

  auto stuck = run(script("stuck.py", "import time\ntime.sleep(60)\n"), 1);
  ASSERT_FALSE(stuck);
  EXPECT_EQ(stuck.error().display(), "Timeout after 1s");
}

}  // namespace
}  // namespace corvexa::runtime::tools::process
