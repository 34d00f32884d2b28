// The web terminal of the built corvexa-daemon: a shell over the terminal
// socket (keystrokes in, output and the exit out, the limits of the frames),
// who may open one, and the tmux windows over HTTP with a socket attached
// to them. tmux runs on a server of the test's own (a private TMUX_TMPDIR).

#include <signal.h>
#include <unistd.h>

#include <memory>

#include <gtest/gtest.h>

#include "api/terminal/tmux_controller.h"
#include "core/base64.h"
#include "core/json.h"
#include "support/daemon_process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/write_file.h"
#include "support/ws_client.h"

namespace corvexa::testing {
namespace {

constexpr std::string_view kSecret = "sk-e2e-terminal-secret";

class Terminal {
 public:
  explicit Terminal(std::unique_ptr<WsClient> client) : client_(std::move(client)) {}
  WsClient& client() { return *client_; }

  // The next frame; null when the socket ended or went quiet.
  Json next() {
    const auto text = client_->read_text(std::chrono::seconds(20));
    return text ? Json::parse(*text) : Json();
  }
  // Frames until one of `type`, the output on the way collected; null when
  // none came.
  Json until(std::string_view type) {
    for (Json frame = next(); frame.is_object(); frame = next()) {
      if (frame["type"] == "output") collect(frame);
      if (frame["type"] == type) return frame;
    }
    return Json();
  }
  // Output until `marker` shows; false when it never does.
  bool output_shows(std::string_view marker) {
    while (output_.find(marker) == std::string::npos) {
      Json frame = next();
      if (!frame.is_object()) return false;
      if (frame["type"] == "output") collect(frame);
    }
    return true;
  }
  bool send(const Json& frame) { return client_->send_text(frame.dump()); }
  bool input(std::string_view keys) { return send(Json{{"type", "input"}, {"data", keys}}); }
  const std::string& output() const { return output_; }

 private:
  void collect(const Json& frame) {
    const std::string data = frame["data"];
    output_ += frame.value("binary", false) ? core::base64_decode(data).value_or("") : data;
  }
  std::unique_ptr<WsClient> client_;
  std::string output_;
};

Terminal open_terminal(std::uint16_t port, const std::string& target, const WsClient::HeaderList& headers = {}) {
  return Terminal(std::make_unique<WsClient>(port, target, headers));
}

WireResponse call(std::uint16_t port, std::string_view method, std::string_view path, std::string_view body = {}) {
  std::string request = std::string(method) + " " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                        std::to_string(port) + "\r\n";
  if (!body.empty()) request += "Content-Type: application/json\r\n";
  request += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + std::string(body);
  auto answers = http_exchange(port, request);
  return answers.empty() ? WireResponse{} : answers.front();
}

struct TerminalDaemon {
  TerminalDaemon(std::string_view config, std::vector<std::pair<std::string, std::string>> env = {}) {
    write_file(home.path() / "config.toml", config);
    env.emplace_back("SHELL", "/bin/sh");
    env.emplace_back("E2E_TERMINAL_SECRET_KEY", std::string(kSecret));
    process = std::make_unique<DaemonProcess>(CORVEXA_DAEMON_PATH, home.path(), env);
    port = process->wait_until_serving().value_or(0);
  }
  TempDir home;
  std::unique_ptr<DaemonProcess> process;
  std::uint16_t port = 0;
};

TEST(TerminalE2e, AShellTakesKeystrokesAndReportsItsExit) {
  TerminalDaemon daemon("[terminal]\ntmux_enabled = false\n");
  ASSERT_NE(daemon.port, 0) << daemon.process->error_output();
  Terminal term = open_terminal(daemon.port, "/api/terminal/ws?cols=100&rows=30");
  ASSERT_TRUE(term.client().open()) << term.client().status();

  const Json started = term.next();
  EXPECT_EQ(started["type"], "started");
  EXPECT_EQ(started["shell"], "sh");
  EXPECT_GT(started["pid"].get<std::uint32_t>(), 0u);
  EXPECT_EQ(started["isRoot"], ::geteuid() == 0);

  // The shell sees the size asked for and none of the daemon's secrets.
  ASSERT_TRUE(term.input("stty size; echo K=${E2E_TERMINAL_SECRET_KEY-none}; echo $((6*7))x\n"));
  ASSERT_TRUE(term.output_shows("42x")) << term.output();
  EXPECT_NE(term.output().find("30 100"), std::string::npos) << term.output();
  EXPECT_NE(term.output().find("K=none"), std::string::npos) << term.output();
  EXPECT_EQ(term.output().find(kSecret), std::string::npos);

  const struct {
    std::string frame;
    std::string error;
  } refused[] = {
      {R"({"type":"resize","cols":0,"rows":10})", "Invalid cols: 0, must be 1..=1000"},
      {R"({"type":"resize","cols":0,"rows":900})", "Invalid cols: 0, must be 1..=1000"},
      {R"({"type":"resize","cols":80,"rows":501})", "Invalid rows: 501, must be 1..=500"},
      {R"({"type":"switch_window","window":"3"})", R"(Invalid window id: "3")"},
      {R"({"type":"switch_window","window":"@3"})", "tmux not available"},
      {"not json", "Invalid JSON"},
      {Json{{"type", "input"}, {"data", std::string(65'536, 'x')}}.dump(), "Message too large (max 64KB)"},
  };
  for (const auto& c : refused) {
    ASSERT_TRUE(term.client().send_text(c.frame));
    const Json error = term.until("error");
    EXPECT_EQ(error["content"], c.error) << c.frame.substr(0, 60);
  }

  ASSERT_TRUE(term.send(Json{{"type", "resize"}, {"cols", 90}, {"rows", 20}}));
  ASSERT_TRUE(term.input("stty size; echo $((5*5))z\n"));
  ASSERT_TRUE(term.output_shows("25z")) << term.output();
  EXPECT_NE(term.output().find("20 90"), std::string::npos) << term.output();

  ASSERT_TRUE(term.input("exit 3\n"));
  const Json exit = term.until("exit");
  EXPECT_EQ(exit, Json({{"type", "exit"}, {"code", 3}, {"signal", nullptr}}));
  EXPECT_FALSE(term.next().is_object());
  EXPECT_TRUE(term.client().closed());
  EXPECT_EQ(daemon.process->stop(SIGTERM), 0) << daemon.process->error_output();
}

TEST(TerminalE2e, AClosingClientEndsItsShell) {
  TerminalDaemon daemon("[terminal]\ntmux_enabled = false\n");
  ASSERT_NE(daemon.port, 0) << daemon.process->error_output();
  pid_t shell = 0;
  {
    Terminal term = open_terminal(daemon.port, "/api/v1/terminal/ws");
    ASSERT_TRUE(term.client().open()) << term.client().status();
    shell = term.next()["pid"].get<pid_t>();
    ASSERT_GT(shell, 0);
    ASSERT_TRUE(term.input("stty size; echo $((6*7))x\n"));
    ASSERT_TRUE(term.output_shows("42x"));
    EXPECT_NE(term.output().find("40 120"), std::string::npos) << "the default size";
    ASSERT_TRUE(term.send(Json{{"type", "close"}}));
    const Json exit = term.until("exit");
    EXPECT_EQ(exit["signal"], "SIGHUP");
  }
  EXPECT_NE(::kill(shell, 0), 0) << "the shell outlived its socket";
}

TEST(TerminalE2e, OnlyTheOwnerOrACredentialOpensAShell) {
  {
    TerminalDaemon daemon("[terminal]\ntmux_enabled = false\n");
    ASSERT_NE(daemon.port, 0) << daemon.process->error_output();
    EXPECT_EQ(WsClient(daemon.port, "/api/terminal/ws?token=anything").status(), 401u);
    EXPECT_EQ(WsClient(daemon.port, "/api/terminal/ws", {{"Origin", "http://evil.example"}}).status(), 403u);
    EXPECT_EQ(call(daemon.port, "GET", "/api/terminal/ws").status, 426u);
    const std::string same_origin = "http://127.0.0.1:" + std::to_string(daemon.port);
    EXPECT_TRUE(WsClient(daemon.port, "/api/terminal/ws", {{"Origin", same_origin}}).open());
  }
  {
    TerminalDaemon daemon("[terminal]\nenabled = false\n");
    ASSERT_NE(daemon.port, 0) << daemon.process->error_output();
    EXPECT_EQ(WsClient(daemon.port, "/api/terminal/ws").status(), 403u);
    EXPECT_EQ(call(daemon.port, "GET", "/api/terminal/health").status, 403u);
  }
  {
    TerminalDaemon daemon("api_key = \"sk-terminal-master\"\n[terminal]\ntmux_enabled = false\n");
    ASSERT_NE(daemon.port, 0) << daemon.process->error_output();
    EXPECT_EQ(WsClient(daemon.port, "/api/terminal/ws").status(), 401u);
    EXPECT_EQ(WsClient(daemon.port, "/api/terminal/ws", {{"Sec-WebSocket-Protocol", "bearer.wrong"}}).status(), 401u);
    Terminal term = open_terminal(daemon.port, "/api/terminal/ws",
                                  {{"Sec-WebSocket-Protocol", "json, bearer.sk-terminal-master"}});
    ASSERT_TRUE(term.client().open()) << term.client().status();
    EXPECT_EQ(term.client().subprotocol(), "bearer.sk-terminal-master");
    EXPECT_EQ(term.next()["type"], "started");
  }
}

// The daemon's tmux server, killed when the test ends (it outlives the
// daemon by design).
class TmuxServer {
 public:
  TmuxServer() : env_({{"TMUX_TMPDIR", dir_.path().string()}}) {}
  ~TmuxServer() {
    const api::terminal::TmuxController tmux("tmux", "main");
    auto kill = tmux.base_cmd();
    kill.push_back("kill-server");
    (void)tmux.run(kill);
  }
  std::string dir() const { return dir_.path().string(); }

 private:
  TempDir dir_;
  ScopedEnv env_;
};

TEST(TerminalE2e, TmuxWindowsOverHttpAndASocketAttachedToThem) {
  TmuxServer server;
  TerminalDaemon daemon("[terminal]\nmax_windows = 2\n", {{"TMUX_TMPDIR", server.dir()}});
  ASSERT_NE(daemon.port, 0) << daemon.process->error_output();

  const auto health = call(daemon.port, "GET", "/api/terminal/health");
  ASSERT_EQ(health.status, 200u) << health.body;
  EXPECT_EQ(Json::parse(health.body), Json({{"ok", true}, {"tmux", true}, {"max_windows", 2}, {"os", "linux"}}));

  const auto listed = call(daemon.port, "GET", "/api/terminal/windows");
  ASSERT_EQ(listed.status, 200u) << listed.body;
  const Json first = Json::parse(listed.body);
  ASSERT_EQ(first.size(), 1u) << "the session is made with one window";

  const auto made = call(daemon.port, "POST", "/api/terminal/windows", R"({"name":"build logs"})");
  ASSERT_EQ(made.status, 200u) << made.body;
  const Json window = Json::parse(made.body);
  EXPECT_EQ(window["name"], "build logs");
  const std::string id = window["id"];

  const struct {
    std::string_view method;
    std::string path;
    std::string body;
    unsigned status;
    std::string code;
  } refused[] = {
      {"POST", "/api/terminal/windows", "{}", 429, "window_limit_reached"},
      {"POST", "/api/terminal/windows", R"({"name":""})", 400, "invalid_window_name"},
      {"POST", "/api/terminal/windows", R"({"name":"a|b"})", 400, "invalid_window_name"},
      {"PATCH", "/api/terminal/windows/@1a", R"({"name":"x"})", 400, "invalid_window_id"},
      {"DELETE", "/api/terminal/windows/main", "", 400, "invalid_window_id"},
      {"DELETE", "/api/terminal/windows/@999999", "", 500, "kill_window_failed"},
  };
  for (const auto& c : refused) {
    const auto answer = call(daemon.port, c.method, c.path, c.body);
    EXPECT_EQ(answer.status, c.status) << c.method << " " << c.path << " " << c.body;
    const Json body = Json::parse(answer.body, nullptr, false);
    EXPECT_EQ(body.value("error", ""), c.code) << c.method << " " << c.path << " " << answer.body;
    if (c.status == 429) EXPECT_EQ(body["max"], 2);
  }
  EXPECT_EQ(Json::parse(call(daemon.port, "GET", "/api/terminal/windows").body).size(), 2u) << "nothing was added";
  EXPECT_EQ(call(daemon.port, "POST", "/api/terminal/windows", R"({"name":"x","extra":1})").status, 422u);

  // The id's "@" may come percent-encoded.
  const auto renamed = call(daemon.port, "PATCH", "/api/terminal/windows/%40" + id.substr(1), R"({"name":"renamed"})");
  EXPECT_EQ(renamed.status, 204u) << renamed.body;
  EXPECT_TRUE(renamed.body.empty());

  {
    Terminal term = open_terminal(daemon.port, "/api/terminal/ws?window=" + id);
    ASSERT_TRUE(term.client().open()) << term.client().status();
    const Json started = term.next();
    EXPECT_EQ(started["type"], "started");
    EXPECT_EQ(started["shell"], "tmux");
    ASSERT_TRUE(term.input("echo $((7*6))y\n"));
    EXPECT_TRUE(term.output_shows("42y")) << term.output();
    const std::string other = first[0]["id"];
    ASSERT_TRUE(term.send(Json{{"type", "switch_window"}, {"window", other}}));
    EXPECT_EQ(term.until("active_window"), Json({{"type", "active_window"}, {"window_id", other}}));
  }

  // Leaving detached the client only: both windows are still there.
  const Json after = Json::parse(call(daemon.port, "GET", "/api/terminal/windows").body);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[1]["name"], "renamed");
  EXPECT_EQ(call(daemon.port, "DELETE", "/api/terminal/windows/" + id).status, 200u);
  EXPECT_EQ(Json::parse(call(daemon.port, "GET", "/api/terminal/windows").body).size(), 1u);
}

}  // namespace
}  // namespace corvexa::testing
