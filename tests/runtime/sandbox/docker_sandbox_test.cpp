// The Docker sandbox against a fake `docker` program of our own (and against
// real Docker where this machine runs it): the command and settings checks,
// the bind-mount confinement, the exact command lines, output caps and
// time-outs of exec, the container pool, and the docker_exec tool.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/json.h"
#include "runtime/sandbox/container_pool.h"
#include "runtime/sandbox/docker_exec.h"
#include "runtime/sandbox/docker_sandbox.h"
#include "runtime/sandbox/mount_confinement.h"
#include "runtime/tools/shell/docker_exec_tool.h"
#include "support/fake_docker.h"
#include "support/temp_dir.h"

namespace corvexa::runtime::sandbox {
namespace {

using testing::FakeDocker;
using testing::TempDir;
using Args = std::vector<std::string>;

// Expects `checked` to pass when `refusal` is empty, else to fail with it.
void expect_refusal(const std::expected<void, std::string>& checked, const std::string& refusal,
                    const std::string& what) {
  if (refusal.empty()) {
    // The streamed error() is evaluated only when the expectation fails, so it is not read from a
    // result that holds a value.
    EXPECT_TRUE(checked.has_value()) << what << ": " << checked.error();
  } else {
    // ASSERT leaves only this helper, not the calling test, so a loop over cases carries on with
    // the next one. It also keeps error() below from being read on a success.
    ASSERT_FALSE(checked.has_value()) << what;
    EXPECT_EQ(checked.error(), refusal) << what;
  }
}

// Builds the full refusal text around a label. The dash is part of the exact message that the
// tests compare.
std::string blocked(std::string_view label) {
  return "Command blocked: contains " + std::string(label) + " \u2014 potential injection";
}

TEST(DockerCommandCheck, RefusesChainingSubstitutionAndRedirectionOutsideQuotes) {
  struct Case {
    std::string command;
    std::string refusal;  // empty: accepted
  };
  // Quotes hide some characters but not others. In 'a;b' and "a|b" the separators are plain text
  // and pass, while $(id) in double quotes and ${HOME} even in single quotes are still refused.
  // Plain $HOME, * and ~ are accepted. The null byte case passes its length of 8, because a string
  // built from the bare literal would stop after "echo a".
  const Case cases[] = {
      {"echo 'a;b'", ""},
      {"echo \"a|b\"", ""},
      {"echo $HOME", ""},
      {"ls *.txt ~", ""},
      {"echo a;b", blocked("semicolon command chaining")},
      {"echo \"$(id)\"", blocked("$() command substitution")},
      {"echo '${HOME}'", blocked("${} variable expansion")},
      {"echo `id`", blocked("backtick command substitution")},
      {"ls > out", blocked("I/O redirection")},
      {"cat < in", blocked("I/O redirection")},
      {"echo {a,b}", blocked("brace expansion")},
      {"a && b", blocked("ampersand operator")},
      {"a | b", blocked("pipe operator")},
      {"echo a\rb", blocked("embedded newline")},
      {"echo a\nb", blocked("embedded newline")},
      {std::string("echo a\0b", 8), blocked("null byte")},
      // An escaped semicolon still counts; an escaped quote opens no region.
      {"echo a\\;b", blocked("semicolon command chaining")},
      {"echo \\\"a;b\\\"", blocked("semicolon command chaining")},
      // An escaped quote inside double quotes does not end the region.
      {"echo \"a\\\";b\"", ""},
      // An unterminated quote runs to the end.
      {"echo 'a;b", ""},
      {"", "Command cannot be empty"},
  };
  for (const auto& c : cases) expect_refusal(validate_command(c.command), c.refusal, c.command);
  // Each quoted region, quotes included, shrinks to one space: the three spaces already around the
  // two regions plus one for each region make five.
  EXPECT_EQ(strip_quoted_regions("a 'b;c' \"d|e\" f"), "a     f");
  // An escaped quote opens no region, so the text comes back unchanged, backslash included.
  EXPECT_EQ(strip_quoted_regions("x \\'y"), "x \\'y");
}

// Real directories and links are made first, because the link cases depend on what the file system
// resolves and not on the path text alone.
TEST(DockerMountConfinement, RefusesSystemPathsTheirParentsAndLinksIntoThem) {
  TempDir dir;
  std::filesystem::create_directories(dir / "project");
  std::filesystem::create_directory_symlink("/etc", dir / "etc-link");
  std::filesystem::create_directories(dir / "real-data");
  std::filesystem::create_directory_symlink(dir / "real-data", dir / "data-link");
  // One entry ends in a slash and the other is itself a link, so the configured list has to be
  // normalised and resolved before it can match.
  const std::vector<std::string> configured{"/data/", (dir / "data-link").string()};
  struct Case {
    std::string path;
    std::string refusal;  // empty: allowed
  };
  const std::string link = (dir / "etc-link").string();
  // Matching goes by whole path components, so /etcetera is not under /etc and /database is not
  // under /data. It also works upwards: / and /var are refused because they contain a blocked
  // path. A '..' is refused outright instead of being resolved. The message quotes a configured
  // entry as written, "/data/", even for "/data". The last case does not exist on disk, yet it is
  // caught: data-link resolves to real-data, and the missing "sub" is kept after the resolved
  // parent.
  const Case cases[] = {
      {(dir / "project").string(), ""},
      {(dir / "project/not/yet/there").string(), ""},
      {"/etcetera", ""},
      {"/database", ""},
      {"/etc/x", "Bind mount to '/etc' is blocked for security"},
      {"/", "Bind mount to '/etc' is blocked for security"},
      {"/run/user/1000", "Bind mount to '/run' is blocked for security"},
      {"/var", "Bind mount to '/var/run/docker.sock' is blocked for security"},
      {"/home/u/../../etc", "Bind mount path contains '..': /home/u/../../etc"},
      {"relative/path", "Bind mount path must be absolute: relative/path"},
      {"/data", "Bind mount to '/data/' is blocked by configuration"},
      {"/data/x", "Bind mount to '/data/' is blocked by configuration"},
      {link, "Bind mount resolves to blocked path via symlink: " + link + " \u2192 /etc"},
      {(dir / "real-data/sub").string(),
       "Bind mount resolves to blocked path via symlink: " + (dir / "real-data/sub").string() + " \u2192 " +
           std::filesystem::canonical(dir / "real-data").string() + "/sub"},
  };
  for (const auto& c : cases) expect_refusal(check_bind_mount(c.path, configured), c.refusal, c.path);
  // The same component rule, tested directly on the helper.
  EXPECT_TRUE(path_is_within("/etc/ssh", "/etc"));
  EXPECT_FALSE(path_is_within("/etcetera", "/etc"));
}

TEST(DockerSandboxSettings, RefusesUnsafeNetworksCapabilitiesAndNames) {
  struct Case {
    std::string what;
    types::DockerSandboxConfig config;
    std::string refusal;
  };
  // Every case starts from default settings and changes one field. As the defaults pass on their
  // own, a refusal can only come from that change.
  auto with = [](auto change) {
    types::DockerSandboxConfig config;
    change(config);
    return config;
  };
  // HOST and Host both expect this lower-case text, so the network name is compared without regard
  // to case.
  const std::string host =
      "Docker network='host' is forbidden: shares host network namespace, exposing loopback, cloud-metadata "
      "(169.254.169.254), and the daemon port to the sandbox";
  // Capabilities go through two checks: NET-RAW fails on syntax because of its hyphen, while
  // SYS_ADMIN is well formed but not on the allowlist. Lower-case cap_chown passes, so case does
  // not matter there either. An image pinned by digest is refused because of its form.
  const Case cases[] = {
      {"defaults", {}, ""},
      {"HOST", with([](auto& c) { c.network = "HOST"; }), host},
      {"Host", with([](auto& c) { c.network = "Host"; }), host},
      {"container:db", with([](auto& c) { c.network = "container:db"; }),
       "Docker network='container:db' (container:* form) is forbidden: inherits the target container's namespace, "
       "transitively defeating isolation"},
      {"bad network", with([](auto& c) { c.network = "my net"; }),
       "Invalid Docker network name: my net (allowed: [A-Za-z0-9_-]+)"},
      {"cap_chown", with([](auto& c) { c.cap_add = {"cap_chown"}; }), ""},
      {"SYS_ADMIN", with([](auto& c) { c.cap_add = {"SYS_ADMIN"}; }),
       "Capability 'SYS_ADMIN' is not in the safe allowlist. Dangerous capabilities (SYS_ADMIN, NET_ADMIN, "
       "SYS_PTRACE, SYS_MODULE, SYS_BOOT, BPF, etc.) collapse the sandbox and are refused at config-load time."},
      {"NET-RAW", with([](auto& c) { c.cap_add = {"NET-RAW"}; }),
       "Invalid capability syntax: NET-RAW (allowed: alphanumeric + underscore)"},
      {"empty image", with([](auto& c) { c.image.clear(); }), "Docker image name cannot be empty"},
      {"digest image", with([](auto& c) { c.image = "python@sha256:abc"; }),
       "Invalid Docker image name: python@sha256:abc"},
  };
  for (const auto& c : cases) expect_refusal(validate_sandbox_config(c.config), c.refusal, c.what);

  // The generated tail adds 18 characters to the prefix, so 45 gives exactly the 63 allowed and 46
  // gives 64, one too many.
  EXPECT_TRUE(sandbox_container_name(std::string(45, 'p'), "r").has_value());
  EXPECT_EQ(sandbox_container_name(std::string(46, 'p'), "r").error(), "Container name too long (max 63 chars)");
  // The prefix is checked as part of the finished name, and an underscore makes that name invalid.
  EXPECT_TRUE(sandbox_container_name("my_prefix", "r").error().starts_with("Invalid container name: my_prefix-"));
  const std::string first = *sandbox_container_name("corvexa-sandbox", "agent-a");
  const std::string second = *sandbox_container_name("corvexa-sandbox", "agent-a");
  ASSERT_EQ(first.size(), std::string("corvexa-sandbox").size() + 18);
  // For the same agent only the last 8 characters differ between calls, so two containers of one
  // agent do not clash by name, while the part before them still ties the name to the agent.
  EXPECT_EQ(first.substr(0, first.size() - 8), second.substr(0, second.size() - 8));
  EXPECT_NE(first.substr(first.size() - 8), second.substr(second.size() - 8));
}

// Shared base for the tests that run against the fake program: a fresh call log and a workspace
// directory for each test.
class FakeDockerTest : public ::testing::Test {
 protected:
  // The members are already built when this body runs, so workspace_ holds its path by now.
  FakeDockerTest() { std::filesystem::create_directories(workspace_); }
  FakeDocker docker_;
  TempDir dir_;
  // Built from dir_, so it has to stay declared after it; members are initialised in declaration
  // order.
  std::filesystem::path workspace_ = dir_ / "workspace";
};

TEST_F(FakeDockerTest, CreateStartsOneLimitedContainerWithTheWorkspaceReadOnly) {
  types::DockerSandboxConfig config;
  config.cap_add = {"cap_chown"};
  config.cpu_limit = 0.5;
  auto made = create_sandbox(config, "agent-a", workspace_.string());
  ASSERT_TRUE(made.has_value()) << made.error();
  EXPECT_EQ(made->container_id, "container1");
  EXPECT_EQ(made->radur_id, "agent-a");
  const auto runs = docker_.calls_of("run");
  ASSERT_EQ(runs.size(), 1u);
  const Args& args = runs[0];
  // The container name ends in a part that changes on each call, so the expected line borrows
  // args[3] and the prefix is checked separately below. Memory, pids limit, network, tmpfs and
  // image come from the default settings, as the test sets only the capability and the CPU limit.
  // The whole line is compared, so order matters as well.
  const Args expected{"run", "-d", "--name", args[3], "--memory", "512m", "--cpus", "0.5", "--pids-limit", "100",
                      "--cap-drop", "ALL", "--security-opt", "no-new-privileges", "--cap-add", "cap_chown",
                      "--read-only", "--network", "none", "--tmpfs", "/tmp:size=64m", "-v",
                      workspace_.string() + ":/workspace:ro", "-w", "/workspace", "python:3.12-slim", "sleep",
                      "infinity"};
  EXPECT_EQ(args, expected);
  EXPECT_TRUE(args[3].starts_with("corvexa-sandbox-"));

  // Back to defaults, dropping the capability and CPU limit set above, before the two optional
  // mounts are switched off.
  config = {};
  config.read_only_root = false;
  config.tmpfs.clear();
  ASSERT_TRUE(create_sandbox(config, "agent-a", workspace_.string()).has_value());
  const Args plain = docker_.calls_of("run").back();
  EXPECT_EQ(std::count(plain.begin(), plain.end(), "--read-only"), 0);
  EXPECT_EQ(std::count(plain.begin(), plain.end(), "--tmpfs"), 0);
  // Index 1 on the found iterator is the argument after the flag. The default limit is written
  // "1", without decimals.
  EXPECT_EQ(std::find(plain.begin(), plain.end(), "--cpus")[1], "1");
}

TEST_F(FakeDockerTest, AFailedStartIsRemovedByNameAndARefusedSettingStartsNothing) {
  types::DockerSandboxConfig config;
  config.network = "host";
  EXPECT_TRUE(create_sandbox(config, "a", workspace_.string()).error().starts_with("Docker network='host'"));
  // The settings are fine here; the workspace under /etc is what gets refused, so the mount check
  // also runs before Docker is called.
  EXPECT_FALSE(create_sandbox({}, "a", "/etc/app").has_value());
  EXPECT_TRUE(docker_.calls().empty());

  docker_.fail_run();
  const auto failed = create_sandbox({}, "a", workspace_.string());
  EXPECT_EQ(failed.error(), "Docker create failed: docker: Error response from daemon: pull access denied");
  const auto runs = docker_.calls_of("run");
  const auto removals = docker_.calls_of("rm");
  ASSERT_EQ(runs.size(), 1u);
  ASSERT_EQ(removals.size(), 1u);
  // A failed run hands back no container id, though Docker may already have created the container.
  // The name sent with --name, runs[0][3], is then the only handle for removing it.
  EXPECT_EQ(removals[0], (Args{"rm", "-f", runs[0][3]}));

  // Docker's refusal to remove what is gone is no failure.
  docker_.fail_rm();
  EXPECT_TRUE(destroy_sandbox({"container9", "a", core::now_utc()}).has_value());
  // The removal was still attempted, this time by id, since this container is known by one.
  EXPECT_EQ(docker_.calls_of("rm").back(), (Args{"rm", "-f", "container9"}));
}

TEST_F(FakeDockerTest, ExecRunsShellInTheContainerAndCapsItsOutput) {
  // The handle is filled in by hand, as exec needs only the container id and no earlier run.
  const SandboxContainer container{"container7", "a", core::now_utc()};
  auto three = exec_in_sandbox(container, "echo out; exit 3", std::chrono::seconds(30));
  // The check refuses before Docker is asked.
  EXPECT_EQ(three.error(), blocked("semicolon command chaining"));
  EXPECT_TRUE(docker_.calls().empty());

  // The single quotes hide && and > from the command check. The outer sh -c receives the text
  // whole, and the inner shell is the one that acts on the operators.
  auto exited = exec_in_sandbox(container, "sh -c 'echo out && echo err >&2 && exit 3'", std::chrono::seconds(30));
  ASSERT_TRUE(exited.has_value()) << exited.error();
  // A non-zero exit is an ordinary result with its code, not an error; errors are kept for
  // refusals, time-outs and the like.
  EXPECT_EQ(exited->exit_code, 3);
  EXPECT_EQ(exited->stdout_text, "out\n");
  EXPECT_EQ(exited->stderr_text, "err\n");
  EXPECT_EQ(docker_.calls().back(),
            (Args{"exec", "container7", "sh", "-c", "sh -c 'echo out && echo err >&2 && exit 3'"}));

  auto large = exec_in_sandbox(container, "head -c 60000 /dev/zero", std::chrono::seconds(30));
  ASSERT_TRUE(large.has_value()) << large.error();
  // The first 50,000 bytes are kept and the note gives the full 60,000, so output past the cap is
  // still read and counted. The length passed for the zero bytes makes them part of the
  // comparison.
  EXPECT_EQ(large->stdout_text, std::string(50'000, '\0') + "... [truncated, 60000 total bytes]");

  // A time-out comes back as an error, so no exit code or partial output reaches the caller.
  auto slow = exec_in_sandbox(container, "sleep 30", std::chrono::seconds(1));
  EXPECT_EQ(slow.error(), "Docker exec timed out after 1s");
}

TEST_F(FakeDockerTest, PoolHandsContainersOnlyToTheirOwnerAndReapsTheStale) {
  ContainerPool pool;
  // Every moment below is computed from this one and passed in, so hours of idling are tested
  // without sleeping.
  const auto now = std::chrono::steady_clock::now();
  // A container is handed out only when workspace, owner and settings number all match; the cases
  // below vary them one at a time.
  const PoolKey shared{"/w", PoolOwner::shared(), 1};
  pool.release({"c-shared", "a", core::now_utc()}, shared, "a", now);
  // Another agent waits out the settling time; the same agent does not.
  EXPECT_FALSE(pool.acquire(shared, "b", 300, now + std::chrono::seconds(299)).has_value());
  // Acquiring takes the container out of the pool, so it has to be released again before the next
  // check.
  EXPECT_EQ(pool.acquire(shared, "a", 300, now)->container_id, "c-shared");
  pool.release({"c-shared", "a", core::now_utc()}, shared, "a", now);
  // With a settling time of 0 another agent gets the shared container at once.
  EXPECT_EQ(pool.acquire(shared, "b", 0, now)->container_id, "c-shared");

  const PoolKey of_a{"/w", PoolOwner::radur("a"), 1};
  pool.release({"c-a", "a", core::now_utc()}, of_a, "a", now);
  EXPECT_FALSE(pool.acquire({"/w", PoolOwner::radur("b"), 1}, "b", 0, now).has_value());
  EXPECT_FALSE(pool.acquire({"/w", PoolOwner::radur("a"), 2}, "a", 0, now).has_value());  // other settings
  EXPECT_FALSE(pool.acquire({"/x", PoolOwner::radur("a"), 1}, "a", 0, now).has_value());  // other workspace
  // The three mismatched requests left c-a where it was.
  EXPECT_EQ(pool.size(), 1u);

  // Exactly at the idle limit is not yet stale; disabled limits reap nothing.
  const auto later = now + std::chrono::seconds(100);
  // The first limit is idle seconds and the second is age in seconds, with 0 switching a limit
  // off. c-a has been idle for exactly 100, and only more than the limit counts.
  EXPECT_EQ(pool.cleanup(100, 0, later), 0u);
  EXPECT_EQ(pool.cleanup(0, 0, later + std::chrono::hours(1000)), 0u);
  // Released just now but created eight days ago: too old.
  pool.release({"c-old", "a", core::now_utc() - std::chrono::hours(24 * 8)}, of_a, "a", now);
  // c-old has been idle for 10 seconds, far below 86,400, but its age of eight days is 691,200
  // seconds and over the 604,800 limit. c-a passes both limits and stays.
  EXPECT_EQ(pool.cleanup(86'400, 604'800, now + std::chrono::seconds(10)), 1u);
  EXPECT_EQ(docker_.calls_of("rm"), (std::vector<Args>{{"rm", "-f", "c-old"}}));
  // The same 100 idle seconds now exceed a limit of 99, so c-a goes.
  EXPECT_EQ(pool.cleanup(99, 0, later), 1u);
  EXPECT_EQ(pool.size(), 0u);

  pool.release({"c1", "a", core::now_utc()}, of_a, "a");
  pool.release({"c2", "a", core::now_utc()}, shared, "a");
  // Drain empties the pool whatever the key, and returns how many containers it held.
  EXPECT_EQ(pool.drain(), 2u);
  EXPECT_EQ(pool.size(), 0u);
  // A change in one setting has to change the fingerprint, or containers with different limits
  // would look alike.
  EXPECT_NE(docker_config_fingerprint({}), docker_config_fingerprint([] {
              types::DockerSandboxConfig c;
              c.memory_limit = "1g";
              return c;
            }()));
}

// Adds a complete, working tool context to the fake Docker fixture, so a test need only change
// what it wants to see refused.
class DockerExecToolTest : public FakeDockerTest {
 protected:
  DockerExecToolTest() {
    types::DockerSandboxConfig config;
    config.enabled = true;
    config.scope = types::DockerScope::Radur;
    // Settings of this test alone, so no other test's pooled container matches.
    config.container_prefix = "tool-test";
    config.memory_limit = "77m";
    context_.docker_config = config;
    context_.workspace_root = workspace_;
    context_.caller_radur_id = "agent-a";
  }
  // The pool is global and outlives the test, so it is emptied here. This destructor runs before
  // the base members are destroyed, so the fake program is still in place for the removals.
  ~DockerExecToolTest() override { global_container_pool()->drain(); }

  tools::ToolOutcome run(std::string command) {
    return tools::shell::tool_docker_exec(Json{{"command", std::move(command)}}, context_);
  }
  tools::ToolDispatchContext context_;
};

TEST_F(DockerExecToolTest, ReusesThePooledContainerAndRetriesOnceWhenItIsGone) {
  auto first = run("echo hi");
  ASSERT_TRUE(first.has_value()) << first.error().display();
  EXPECT_EQ(*first, R"({"exit_code":0,"stdout":"hi\n","stderr":""})");
  // The command fails with code 4 but the tool call succeeds, and the container goes back to the
  // pool.
  ASSERT_TRUE(run("exit 4").has_value());
  // One run against two execs shows that the second call reused the first container. The same
  // agent need not wait out the settling time.
  EXPECT_EQ(docker_.calls_of("run").size(), 1u);
  EXPECT_EQ(docker_.calls_of("exec").size(), 2u);
  EXPECT_TRUE(docker_.calls_of("rm").empty());

  // The pooled container vanished: it is removed and the call runs again on a
  // fresh one, which then goes back to the pool.
  docker_.gone("container1");
  auto retried = run("echo again");
  ASSERT_TRUE(retried.has_value()) << retried.error().display();
  EXPECT_EQ(*retried, R"({"exit_code":0,"stdout":"again\n","stderr":""})");
  // Only the vanished container is removed; its replacement is not.
  EXPECT_EQ(docker_.calls_of("rm"), (std::vector<Args>{{"rm", "-f", "container1"}}));
  EXPECT_EQ(docker_.calls_of("run").size(), 2u);
  // Element 1 of an exec line is the container id, so the last command went to the replacement.
  EXPECT_EQ(docker_.calls_of("exec").back()[1], "container2");
}

TEST_F(DockerExecToolTest, RefusesBeforeAnyContainerIsMade) {
  struct Case {
    std::string what;
    // Spoils one part of an otherwise complete context.
    std::function<void(tools::ToolDispatchContext&)> change;
    std::string command;
    std::string error;
  };
  const Case cases[] = {
      {"no settings", [](auto& c) { c.docker_config.reset(); }, "ls", "Docker sandbox unavailable"},
      {"disabled", [](auto& c) { c.docker_config->enabled = false; }, "ls",
       "Upstream error: Docker sandbox is disabled. Set docker.enabled=true in config."},
      {"no workspace", [](auto& c) { c.workspace_root.reset(); }, "ls", "workspace directory unavailable"},
      {"refused command", [](auto&) {}, "ls; id", "Upstream error: " + blocked("semicolon command chaining")},
  };
  for (const auto& c : cases) {
    // A copy for each case, so one change does not carry over into the next.
    tools::ToolDispatchContext context = context_;
    c.change(context);
    const auto outcome = tools::shell::tool_docker_exec(Json{{"command", c.command}}, context);
    ASSERT_FALSE(outcome.has_value()) << c.what;
    EXPECT_EQ(outcome.error().display(), c.error) << c.what;
  }
  // All four refusals come before any docker call at all, not merely before a container is
  // started.
  EXPECT_TRUE(docker_.calls().empty());

  docker_.no_daemon();
  EXPECT_EQ(run("ls").error().display(),
            "Upstream error: Docker is not available on this system. Install Docker to use docker_exec.");
  // Only run calls are ruled out here, since asking whether the daemon is there may itself be
  // logged as a call.
  EXPECT_TRUE(docker_.calls_of("run").empty());
}

// Real Docker, where this machine runs a Docker daemon.
TEST(RealDocker, RunsACommandInAFreshContainerAndRemovesIt) {
  // The shell's exit status is non-zero both when the program is missing and when its daemon does
  // not answer; either way the test is skipped.
  if (std::system("docker info >/dev/null 2>&1") != 0) GTEST_SKIP() << "skipped: no docker";
  TempDir dir;
  types::DockerSandboxConfig config;
  config.image = "busybox";
  auto made = create_sandbox(config, "real-docker-test", dir.path().string());
  // A failed create also skips, because the image may be neither present nor obtainable on this
  // machine.
  if (!made) GTEST_SKIP() << "skipped: no docker image: " << made.error();
  auto ran = exec_in_sandbox(*made, "echo hello", std::chrono::seconds(60));
  // Removal comes before the ASSERT on the result: a failing ASSERT returns at once and would
  // leave the real container running.
  EXPECT_TRUE(destroy_sandbox(*made).has_value());
  ASSERT_TRUE(ran.has_value()) << ran.error();
  EXPECT_EQ(ran->stdout_text, "hello\n");
  EXPECT_EQ(ran->exit_code, 0);
}

}  // namespace
}  // namespace corvexa::runtime::sandbox
