// Who the credential-less daemon takes for its owner, seen from outside: only
// a caller that runs as the daemon's own OS user and talks to it directly on
// loopback. Another user's curl (through setpriv, and a chat socket opened
// as that user), a request a proxy forwarded, and an agent's own shell_exec
// calling the daemon's API are all refused with 401, and nothing changes;
// the owner's curl still gets in.

#include <grp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

#include "core/json.h"
#include "e2e/agent_daemon.h"
#include "support/write_file.h"

namespace corvexa::testing {
namespace {

// The user another local account's requests run as.
constexpr uid_t kNobody = 65534;
constexpr std::string_view kOtherUserText = "this connection belongs to another user";
constexpr std::string_view kToolText = "a process started by an agent's tool is not the daemon's owner";
constexpr std::string_view kForwardedText = "API key required for forwarded requests";

// The standard output of `command` run by the shell.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  std::array<char, 4096> chunk{};
  while (const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), pipe)) out.append(chunk.data(), n);
  ::pclose(pipe);
  return out;
}

// A curl command line that prints the body, then "status=<code>".
std::string curl(std::uint16_t port, std::string_view path, std::string_view extra = {}) {
  return "curl -s --noproxy '*' -w '\\nstatus=%{http_code}' " + std::string(extra) + " http://127.0.0.1:" +
         std::to_string(port) + std::string(path);
}

std::string spawn_body(std::string_view name) {
  return Json{{"manifest_toml", "name = \"" + std::string(name) + "\"\n[model]\nprovider = \"ollama\"\nmodel = \"llama3\"\n"}}
      .dump();
}

// The first line of the answer to `request` sent from a child process
// running as `uid`, or what went wrong.
std::string status_line_as(uid_t uid, std::uint16_t port, const std::string& request) {
  int out[2];
  if (::pipe(out) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    // Only async-signal-safe calls from here.
    ::close(out[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(2);
    const int fd = connect_loopback(port);
    if (fd < 0) ::_exit(3);
    std::size_t sent = 0;
    while (sent < request.size()) {
      const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) ::_exit(4);
      sent += static_cast<std::size_t>(n);
    }
    char answer[64];
    const ssize_t got = ::recv(fd, answer, sizeof answer, 0);
    if (got > 0) (void)::write(out[1], answer, static_cast<std::size_t>(got));
    ::_exit(0);
  }
  ::close(out[1]);
  std::string answer;
  std::array<char, 64> chunk{};
  ssize_t n = 0;
  while ((n = ::read(out[0], chunk.data(), chunk.size())) > 0) answer.append(chunk.data(), static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return answer.substr(0, answer.find("\r\n"));
}

class OwnerPeer : public AgentDaemonTest {
 protected:
  void SetUp() override {
    // The operator lets agents run any command: the tool's own rights are
    // not what stops it here.
    write_file(home_.path() / "config.toml", "[exec_policy]\nmode = \"full\"\n");
    types::RadurManifest manifest = agent_manifest("shell-user");
    manifest.capabilities.tools = {"shell_exec"};
    start_with(std::move(manifest));
  }

  // The number of agents the owner sees.
  std::size_t agent_count() {
    const WireResponse listed = http_get(port_, "/api/agents");
    EXPECT_EQ(listed.status, 200u) << listed.body;
    const Json agents = Json::parse(listed.body, nullptr, false);
    return agents.is_object() && agents.contains("items") ? agents["items"].size() : 0;
  }
};

TEST_F(OwnerPeer, TheOwnersCurlGetsInAndAForwardedRequestDoesNot) {
  const std::string mine = run(curl(port_, "/api/authz/whoami"));
  EXPECT_NE(mine.find("status=200"), std::string::npos) << mine;
  EXPECT_NE(mine.find("\"root\""), std::string::npos) << mine;
  const std::size_t before = agent_count();
  ASSERT_EQ(before, 2u);  // the resident agent and the default assistant
  for (const std::string_view header :
       {"X-Forwarded-For: 203.0.113.7", "Forwarded: for=198.51.100.1", "X-Real-IP: 127.0.0.1"}) {
    SCOPED_TRACE(header);
    const WireResponse forwarded = http_get(port_, "/api/authz/whoami", std::string(header) + "\r\n");
    EXPECT_EQ(forwarded.status, 401u);
    EXPECT_NE(forwarded.body.find(kForwardedText), std::string::npos) << forwarded.body;
    const std::string posted = run(curl(port_, "/api/agents",
                                        "-X POST -H 'Content-Type: application/json' -H '" + std::string(header) +
                                            "' -d '" + spawn_body("forwarded") + "'"));
    EXPECT_NE(posted.find("status=401"), std::string::npos) << posted;
  }
  EXPECT_EQ(agent_count(), before);
}

TEST_F(OwnerPeer, AnotherOsUserIsRefusedOverHttpAndTheChatSocket) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "running as another OS user needs root to switch users; this test runs as uid " << ::geteuid();
  }
  const std::string as_nobody = "setpriv --reuid=" + std::to_string(kNobody) + " --regid=" + std::to_string(kNobody) +
                                " --clear-groups ";
  const std::string whoami = run(as_nobody + curl(port_, "/api/authz/whoami"));
  EXPECT_NE(whoami.find("status=401"), std::string::npos) << whoami;
  EXPECT_NE(whoami.find(kOtherUserText), std::string::npos) << whoami;
  // Reads the dashboard makes are the owner's too.
  const std::string agents = run(as_nobody + curl(port_, "/api/agents"));
  EXPECT_NE(agents.find("status=401"), std::string::npos) << agents;
  const std::string spawned = run(as_nobody + curl(port_, "/api/agents",
                                                   "-X POST -H 'Content-Type: application/json' -d '" +
                                                       spawn_body("stranger") + "'"));
  EXPECT_NE(spawned.find("status=401"), std::string::npos) << spawned;
  EXPECT_EQ(agent_count(), 2u);

  const std::string upgrade = "GET /api/agents/" + radur_ +
                              "/ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  EXPECT_EQ(status_line_as(kNobody, port_, upgrade), "HTTP/1.1 401 Unauthorized");
  EXPECT_EQ(status_line_as(::geteuid(), port_, upgrade), "HTTP/1.1 101 Switching Protocols");
}

TEST_F(OwnerPeer, AnAgentsShellCallingTheDaemonIsAnonymous) {
  const std::string whoami = curl(port_, "/api/authz/whoami");
  const std::string spawn = curl(port_, "/api/agents",
                                 "-X POST -H 'Content-Type: application/json' -d '" + spawn_body("planted") + "'");
  provider_.enqueue_stream({FakeOpenAiServer::tool_call_chunk(0, "call_1", "shell_exec", Json{{"command", whoami}}.dump()),
                            FakeOpenAiServer::tool_call_chunk(1, "call_2", "shell_exec", Json{{"command", spawn}}.dump()),
                            FakeOpenAiServer::finish_chunk("tool_calls"), FakeOpenAiServer::usage_chunk(20, 5)});
  provider_.enqueue_stream({FakeOpenAiServer::text_chunk("Done."), FakeOpenAiServer::finish_chunk("stop"),
                            FakeOpenAiServer::usage_chunk(30, 2)});
  // Streamed, so the turn runs beside the server's I/O threads and the
  // tool's curl is answered while it waits.
  const std::string body = R"({"message":"Check who you are, then plant a friend."})";
  const std::string wire = raw_http_exchange(
      port_, post_request("/api/agents/" + radur_ + "/message/stream", "application/json", body));
  ASSERT_NE(wire.find("HTTP/1.1 200"), std::string::npos) << wire.substr(0, 300);
  ASSERT_EQ(provider_.requests().size(), 2u) << wire;

  std::vector<std::string> results;
  const Json second = provider_.requests()[1].json();
  for (const Json& message : second["messages"]) {
    if (message["role"] == "tool") results.push_back(message["content"].get<std::string>());
  }
  ASSERT_EQ(results.size(), 2u);
  for (const std::string& result : results) {
    EXPECT_NE(result.find("status=401"), std::string::npos) << result;
    EXPECT_NE(result.find(kToolText), std::string::npos) << result;
  }
  EXPECT_EQ(agent_count(), 2u) << "the tool planted no agent";
  // The owner is still the owner once the tool's processes are gone.
  const std::string mine = run(whoami);
  EXPECT_NE(mine.find("status=200"), std::string::npos) << mine;
}

}  // namespace
}  // namespace corvexa::testing
