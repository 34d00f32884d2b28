// The daemon's own environment seen from a tool it runs: a model (the fake
// provider) has the agent run `cat /proc/<daemon>/environ` through
// shell_exec, and the provider key the daemon holds in its environment must
// not come back, while the turn still completes.
//
// Root may read any process's environ (CAP_SYS_PTRACE), and a tool child of
// a root daemon keeps root's capabilities, so as root the daemon runs as an
// unprivileged user (setpriv --reuid=65534): its tools then have exactly
// the rights of another process of the daemon's own user, which is what the
// guard is about. As any other user the daemon runs as that user.

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/json.h"
#include "kernel/boot/boot.h"
#include "kernel/corvexa_kernel.h"
#include "support/daemon_process.h"
#include "support/fake_agent_manifest.h"
#include "support/fake_openai_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/write_file.h"

namespace corvexa::testing {
namespace {

constexpr std::string_view kKeyEnv = "E2E_ENVIRON_AGENT_KEY";
constexpr std::string_view kKey = "sk-environ-canary-5d1c";
constexpr std::string_view kMaster = "e2e-environ-master-0123456789";
constexpr unsigned kNobody = 65534;

// The program the test starts: the daemon itself, or, as root, a script
// that starts it as the unprivileged user.
std::filesystem::path daemon_launcher(const std::filesystem::path& folder) {
  if (::geteuid() != 0) return CORVEXA_DAEMON_PATH;
  const auto script = folder / "as-nobody.sh";
  write_file(script, "#!/bin/sh\nexec setpriv --reuid=" + std::to_string(kNobody) + " --regid=" +
                         std::to_string(kNobody) + " --clear-groups " + std::string(CORVEXA_DAEMON_PATH) +
                         " \"$@\"\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  return script;
}

void hand_over(const std::filesystem::path& home) {
  if (::geteuid() != 0) return;
  ASSERT_EQ(::chown(home.c_str(), kNobody, kNobody), 0);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) {
    ASSERT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0) << entry.path();
  }
}

TEST(DaemonEnvironment, AToolCannotReadTheDaemonsEnvironment) {
  if (::geteuid() == 0 && ::access("/usr/bin/setpriv", X_OK) != 0) {
    GTEST_SKIP() << "running as root without setpriv: a root tool could read any environment";
  }
  TempDir launcher_dir;
  TempDir home;
  FakeOpenAiServer provider;
  ScopedEnv env{{kKeyEnv, std::string(kKey)}, {"CORVEXA_CONFIG_PATH", std::nullopt}};
  write_file(home.path() / "config.toml", "api_key = \"" + std::string(kMaster) +
                                              "\"\n[default_model]\nprovider = \"fake-local\"\nmodel = \"gpt-4o\"\n"
                                              "api_key_env = \"" + std::string(kKeyEnv) + "\"\nbase_url = \"" +
                                              provider.base_url() + "\"\n");
  std::string radur;
  {
    auto kernel = kernel::boot(home.path());
    ASSERT_TRUE(kernel) << kernel.error().display();
    types::RadurManifest manifest = fake_agent_manifest("reader", provider, kKeyEnv, "Run what you are asked to.");
    manifest.capabilities.tools = {"shell_exec"};
    auto id = (*kernel)->spawn_radur(std::move(manifest));
    ASSERT_TRUE(id) << id.error().display();
    radur = id->to_string();
    (*kernel)->shutdown();
  }
  hand_over(home.path());

  DaemonProcess daemon(daemon_launcher(launcher_dir.path()), home.path(),
                       {{std::string(kKeyEnv), std::string(kKey)}, {"HOME", home.path().string()}});
  const auto port = daemon.wait_until_serving();
  ASSERT_TRUE(port) << daemon.error_output();

  const std::string command = "cat /proc/" + std::to_string(daemon.pid()) + "/environ";
  provider.enqueue_chat("", {{"call-1", "shell_exec", Json{{"command", command}}.dump()}});
  provider.enqueue_chat("Nothing there.");
  const std::string body = R"({"message":"Show me the daemon's environment."})";
  const auto answers =
      http_exchange(*port, "POST /api/agents/" + radur + "/message HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                           "Authorization: Bearer " + std::string(kMaster) +
                           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                           "\r\nConnection: close\r\n\r\n" + body);
  ASSERT_EQ(answers.size(), 1u);
  ASSERT_EQ(answers[0].status, 200u) << answers[0].body;
  EXPECT_EQ(Json::parse(answers[0].body)["response"], "Nothing there.");

  // The default model also names the session once the turn is over; that
  // side request carries only the first exchange.
  std::vector<RecordedRequest> requests;
  for (auto& request : provider.requests()) {
    if (request.body.find("You generate short, descriptive session titles.") == std::string::npos) {
      requests.push_back(std::move(request));
    }
  }
  ASSERT_EQ(requests.size(), 2u);
  const std::string& tool_turn = requests[1].body;
  EXPECT_NE(tool_turn.find("call-1"), std::string::npos) << "the tool's result went back to the model";
  EXPECT_NE(tool_turn.find("Permission denied"), std::string::npos) << tool_turn;
  EXPECT_EQ(tool_turn.find(kKey), std::string::npos) << "the provider key left the daemon through /proc";
  EXPECT_EQ(tool_turn.find(std::string(kKeyEnv) + "="), std::string::npos);
}

}  // namespace
}  // namespace corvexa::testing
