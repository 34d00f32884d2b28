// The built corvexa-daemon in its default mode (no credential, the loopback
// caller is the owner) against the requests a web page of another site can
// make without asking: HTML form posts in their three encodings and fetch()
// with a text/plain body. Each is refused, and nothing it aimed at changes:
// no agent is planted, no session is wiped, no file is stored, the daemon
// keeps running. The same requests from the daemon's own origin with a wrong
// body type answer 415; the dashboard's own forms still work.

#include <gtest/gtest.h>

#include <filesystem>

#include "core/json.h"
#include "support/daemon_process.h"
#include "support/suite_daemon.h"
#include "support/temp_dir.h"

namespace corvexa::testing {
namespace {

// Used only as the value of the Origin header; the test never connects to it.
constexpr std::string_view kEvil = "https://evil.example";
// The name that would turn up in agent_names() if one of the refused requests got through.
constexpr std::string_view kPlantedName = "planted";

// How a page would send one request: the headers a browser adds and the body
// type the page chose.
struct BrowserForm {
  // Labels the case in failure messages.
  const char* what;
  std::string content_type;  // empty: none
  std::string body;
  std::string origin;  // empty: none
  std::string fetch_site;  // empty: none
};

// The body has the same shape as the one SetUpTestSuite() spawns its agent with, so a refusal
// cannot be put down to a bad manifest.
std::string planted_manifest_json() {
  return Json{{"manifest_toml", "name = \"" + std::string(kPlantedName) +
                                    "\"\n[model]\nprovider = \"ollama\"\nmodel = \"llama3\"\n"}}
      .dump();
}

// The body of each encoding a page can give its form or fetch.
std::vector<BrowserForm> cross_site_forms() {
  const std::string json = planted_manifest_json();
  // The header carries the boundary as it stands; in the body each delimiter puts "--" before it,
  // and the last one also "--" after it.
  const std::string boundary = "----WebKitFormBoundaryx5KqNZ";
  // The rows vary the two browser headers as well as the body type: both together, Origin alone,
  // Sec-Fetch-Site alone, and the "null" origin of a sandboxed frame. Either header must be enough
  // for a refusal, and a JSON type must not excuse a foreign origin.
  return {
      {"form urlencoded", "application/x-www-form-urlencoded", "manifest_toml=name%3D%22planted%22", std::string(kEvil),
       "cross-site"},
      {"form multipart", "multipart/form-data; boundary=" + boundary,
       "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + json + "\"\r\n\r\nx\r\n--" + boundary + "--\r\n",
       std::string(kEvil), "cross-site"},
      // <form enctype="text/plain"> with an input named to spell out JSON.
      {"form text/plain", "text/plain", json.substr(0, json.size() - 1) + "=\"}\r\n", std::string(kEvil), "cross-site"},
      {"fetch text/plain", "text/plain;charset=UTF-8", json, std::string(kEvil), "cross-site"},
      {"fetch text/plain, Origin only", "text/plain;charset=UTF-8", json, std::string(kEvil), ""},
      {"fetch, Sec-Fetch-Site only", "text/plain;charset=UTF-8", json, "", "cross-site"},
      {"fetch application/json from another site", "application/json", json, std::string(kEvil), "cross-site"},
      {"sandboxed frame", "application/x-www-form-urlencoded", "a=b", "null", "cross-site"},
  };
}

// One daemon serves all tests of this suite, so what one test leaves behind the next one sees. The
// first two expect no stored uploads and the third stores three, so a test that stores files has
// to come after those that count none.
class CrossSiteDaemon : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    daemon_ = new SuiteDaemon(CORVEXA_DAEMON_PATH, {});
    port_ = daemon_->port();
    // Port 0 means the daemon did not come up; its error output is then the only clue.
    ASSERT_NE(port_, 0u) << daemon_->error_output();
    const WireResponse spawned =
        send("POST", "/api/agents", "application/json",
             Json{{"manifest_toml", "name = \"resident\"\n[model]\nprovider = \"ollama\"\nmodel = \"llama3\"\n"}}.dump());
    ASSERT_EQ(spawned.status, 201u) << spawned.body;
    // The id goes into the agent paths that targets() builds.
    resident_ = Json::parse(spawned.body)["radur_id"].get<std::string>();
  }
  // The suite owns the daemon through a raw pointer. Deleting it is harmless if set-up never
  // assigned it, since delete accepts null.
  static void TearDownTestSuite() { delete daemon_; }

  // Writes the request text by hand so that a test decides exactly which headers are present. An
  // empty content_type leaves the header out altogether, and extra must be whole header lines,
  // each ending in CRLF, or it would run into Content-Length.
  static WireResponse send(std::string_view method, std::string_view path, std::string_view content_type,
                           std::string_view body, std::string_view extra = {}) {
    std::string request = std::string(method) + " " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                          std::to_string(port_) + "\r\n";
    if (!content_type.empty()) request += "Content-Type: " + std::string(content_type) + "\r\n";
    request += std::string(extra);
    // The length is sent even when it is 0, so a body-less post is still a complete request.
    request += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    request += body;
    const auto answers = http_exchange(port_, request);
    return answers.empty() ? WireResponse{} : answers.front();
  }

  // Adds the two browser headers only when the form has them, because an absent header and an
  // empty one are different cases for the daemon.
  static WireResponse send_form(std::string_view path, const BrowserForm& form, std::string_view extra = {}) {
    std::string headers(extra);
    if (!form.origin.empty()) headers += "Origin: " + form.origin + "\r\n";
    if (!form.fetch_site.empty()) headers += "Sec-Fetch-Site: " + form.fetch_site + "\r\n";
    return send("POST", path, form.content_type, form.body, headers);
  }

  // Returns the names in the order the daemon lists them, and callers compare that order too.
  static std::vector<std::string> agent_names() {
    const WireResponse listed = http_get(port_, "/api/agents");
    EXPECT_EQ(listed.status, 200u) << listed.body;
    const Json body = Json::parse(listed.body, nullptr, false);
    // The listing may be a bare array or an object with "items"; the reference points into body,
    // which outlives the loop.
    const Json& items = body.is_array() ? body : body["items"];
    std::vector<std::string> names;
    for (const auto& agent : items) names.push_back(agent.value("name", ""));
    return names;
  }

  // Callers take the id before and after their requests; a different id means the session was
  // replaced.
  static std::string session_of(const std::string& agent) {
    const WireResponse session = http_get(port_, "/api/agents/" + agent + "/session");
    EXPECT_EQ(session.status, 200u) << session.body;
    return Json::parse(session.body, nullptr, false).value("session_id", "");
  }

  // Stored uploads (their bytes; the metadata beside each is a dot file).
  static std::size_t stored_uploads() {
    const auto dir = daemon_->home() / "uploads";
    // A home without the folder counts as no uploads; directory_iterator would throw on a missing
    // path.
    if (!std::filesystem::exists(dir)) return 0;
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      // The condition as a whole picks 1 or 0, so an upload and its dot file together count as
      // one.
      count += entry.is_regular_file() && !entry.path().filename().string().starts_with('.') ? 1 : 0;
    }
    return count;
  }

  // Eight paths that change something, two of them under /api/v1 so that both prefixes are
  // covered. The list is built on each call because resident_ is known only after set-up.
  static std::vector<std::string> targets() {
    const std::string agent = "/api/agents/" + resident_;
    return {"/api/agents",           "/api/v1/agents",        "/api/shutdown",       agent + "/upload",
            agent + "/session/reboot", agent + "/session/reset", agent + "/stop",      "/api/v1/agents/" + resident_ + "/stop"};
  }

  static inline SuiteDaemon* daemon_ = nullptr;
  static inline std::uint16_t port_ = 0;
  static inline std::string resident_;
};

// Eight paths times eight forms make 64 requests, and the state is checked once after all of them.
TEST_F(CrossSiteDaemon, PagesOfAnotherSiteAreRefusedAndChangeNothing) {
  const std::string session = session_of(resident_);
  // An empty id before and after would compare equal and hide a lost session.
  ASSERT_FALSE(session.empty());
  for (const std::string& path : targets()) {
    for (const BrowserForm& form : cross_site_forms()) {
      const WireResponse answer = send_form(path, form);
      EXPECT_EQ(answer.status, 403u) << form.what << " to " << path << ": " << answer.body;
      // The code tells this refusal from a 403 given for another reason.
      EXPECT_EQ(Json::parse(answer.body, nullptr, false).value("code", ""), "cross_site_request")
          << form.what << " to " << path;
    }
  }
  // "assistant" is not spawned by the tests; the daemon has it from the start.
  EXPECT_EQ(agent_names(), (std::vector<std::string>{"assistant", "resident"}));
  EXPECT_EQ(session_of(resident_), session);
  EXPECT_EQ(stored_uploads(), 0u);
  // /api/shutdown is among the targets, so a daemon that still answers shows that none of those
  // requests took effect.
  EXPECT_EQ(http_get(port_, "/api/health").status, 200u) << "the daemon stopped";
}

TEST_F(CrossSiteDaemon, TheDaemonsOwnOriginWithAFormBodyTypeGets415) {
  const std::string session = session_of(resident_);
  // An origin is scheme, host and port, so the port the daemon was given belongs in it.
  const std::string own = "http://127.0.0.1:" + std::to_string(port_);
  const std::string json = planted_manifest_json();
  // The first three rows pass the origin check and fail on body type alone. The last has no
  // browser headers and no type, yet has a body, which is refused as well.
  const BrowserForm same_origin[] = {
      {"form urlencoded", "application/x-www-form-urlencoded", "a=b", own, "same-origin"},
      {"form multipart", "multipart/form-data; boundary=b", "--b\r\n\r\nx\r\n--b--\r\n", own, "same-origin"},
      {"text/plain", "text/plain", json, own, "same-origin"},
      {"no type, a body", "", json, "", ""},
  };
  for (const std::string& path : targets()) {
    for (const BrowserForm& form : same_origin) {
      const WireResponse answer = send_form(path, form);
      EXPECT_EQ(answer.status, 415u) << form.what << " to " << path << ": " << answer.body;
    }
  }
  // A body-less form post still carries its form type.
  const BrowserForm empty_form{"empty form", "application/x-www-form-urlencoded", "", own, "same-origin"};
  // With no body to look at, the form type alone decides.
  EXPECT_EQ(send_form("/api/agents/" + resident_ + "/session/reset", empty_form).status, 415u);
  EXPECT_EQ(agent_names(), (std::vector<std::string>{"assistant", "resident"}));
  EXPECT_EQ(session_of(resident_), session);
  EXPECT_EQ(stored_uploads(), 0u);

  // The shutdown switch wants a JSON body, not merely no other one.
  const WireResponse bare = send("POST", "/api/shutdown", "", "");
  EXPECT_EQ(bare.status, 415u) << bare.body;
  // The type is accepted here and the body fails to parse, hence 400 and not 415.
  const WireResponse not_json = send("POST", "/api/shutdown", "application/json", "stop");
  EXPECT_EQ(not_json.status, 400u) << not_json.body;
  EXPECT_EQ(http_get(port_, "/api/health").status, 200u) << "the daemon stopped";
}

TEST_F(CrossSiteDaemon, TheDashboardsOwnRequestsStillWork) {
  const std::string own = "Origin: http://127.0.0.1:" + std::to_string(port_) + "\r\nSec-Fetch-Site: same-origin\r\n";
  const std::string upload = "/api/agents/" + resident_ + "/upload";
  // The dashboard names the file, whatever type the file has.
  const WireResponse named = send("POST", upload, "text/plain", "notes", own + "X-Filename: notes.txt\r\n");
  EXPECT_EQ(named.status, 201u) << named.body;
  // Without a file name, a type that no HTML form can send is still accepted.
  const WireResponse typed = send("POST", upload, "application/octet-stream", "\x01\x02", own);
  EXPECT_EQ(typed.status, 201u) << typed.body;
  const WireResponse loopback_name = send("POST", upload, "image/png", "png", "Origin: http://localhost:" +
                                                                             std::to_string(port_) + "\r\n");
  EXPECT_EQ(loopback_name.status, 201u) << loopback_name.body;
  // One file for each 201 above, which holds only if the earlier tests stored nothing.
  EXPECT_EQ(stored_uploads(), 3u);

  // A body-less reset from the dashboard reaches the route (its answer is the
  // kernel's business).
  const WireResponse reset = send("POST", "/api/agents/" + resident_ + "/session/reset", "", "", own);
  EXPECT_NE(reset.status, 403u) << reset.body;
  EXPECT_NE(reset.status, 415u) << reset.body;

  const WireResponse stop = send("POST", "/api/agents/" + resident_ + "/stop", "application/json", "{}", own);
  EXPECT_EQ(stop.status, 200u) << stop.body;
}

// This test starts its own daemon because it ends by stopping it, which would take the shared one
// from the other tests.
TEST(CrossSiteShutdown, OnlyAJsonRequestOfTheOwnerStopsTheDaemon) {
  TempDir home;
  DaemonProcess daemon(CORVEXA_DAEMON_PATH, home.path());
  const auto port = daemon.wait_until_serving();
  ASSERT_TRUE(port) << daemon.error_output();
  // Returns just the status, or 0 when no answer came, which equals none of the expected values.
  const auto post = [&](std::string_view content_type, std::string_view body, std::string_view extra) {
    std::string request = "POST /api/shutdown HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(*port) + "\r\n";
    if (!content_type.empty()) request += "Content-Type: " + std::string(content_type) + "\r\n";
    request += std::string(extra) + "Content-Length: " + std::to_string(body.size()) +
               "\r\nConnection: close\r\n\r\n" + std::string(body);
    const auto answers = http_exchange(*port, request);
    return answers.empty() ? 0u : answers.front().status;
  };
  EXPECT_EQ(post("text/plain", "{}", "Origin: https://evil.example\r\nSec-Fetch-Site: cross-site\r\n"), 403u);
  EXPECT_EQ(post("application/x-www-form-urlencoded", "", ""), 415u);
  EXPECT_EQ(post("", "", ""), 415u);
  // The daemon must be alive at this point, so that the exit below can be credited to the next
  // request.
  ASSERT_EQ(http_get(*port, "/api/health").status, 200u) << "the daemon stopped on a refused request";
  // No Origin and no Sec-Fetch-Site, as from a client that is not a browser: a JSON type and body
  // are then enough.
  EXPECT_EQ(post("application/json", "{}", ""), 200u);
  // The 200 only confirms the request; the process must also exit within 60 seconds with code 0.
  EXPECT_EQ(daemon.wait_exit(std::chrono::seconds(60)), 0) << daemon.error_output();
}

}  // namespace
}  // namespace corvexa::testing
