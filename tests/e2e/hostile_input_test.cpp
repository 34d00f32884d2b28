// Hostile input against the built corvexa-daemon: bodies and socket frames
// shaped to exhaust the stack or cost more than linear work are refused with
// a clear answer, and the daemon keeps serving after each.

#include <gtest/gtest.h>

#include "core/json.h"
#include "support/daemon_process.h"
#include "support/suite_daemon.h"
#include "support/ws_client.h"

namespace corvexa::testing {
namespace {

constexpr std::string_view kMaster = "hostile-master-key-0123456789abcd";

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// An object of `count` members "k0" … whose values are small numbers.
std::string wide_object(std::size_t count, std::string_view first_members = {}) {
  std::string text = "{" + std::string(first_members);
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0 || !first_members.empty()) text += ',';
    text += "\"k" + std::to_string(i) + "\":1";
  }
  return text + "}";
}

class HostileInputDaemon : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    suite_ = new SuiteDaemon(CORVEXA_DAEMON_PATH, "api_key = \"" + std::string(kMaster) +
                                                      "\"\ndashboard_user = \"dash\"\ndashboard_pass = \"hostile-1\"\n");
    ASSERT_NE(suite_->port(), 0) << suite_->error_output();
    const Json manifest{
        {"manifest_toml", "name = \"target\"\n[model]\nprovider = \"ollama\"\nmodel = \"llama3\"\n"}};
    const auto created = send("POST", "/api/agents", "application/json", manifest.dump());
    ASSERT_EQ(created.status, 201u) << created.body;
    agent_ = Json::parse(created.body)["radur_id"].get<std::string>();
  }
  static void TearDownTestSuite() {
    delete suite_;
    suite_ = nullptr;
  }

  static WireResponse send(std::string_view method, std::string_view path, std::string_view type,
                           std::string_view body) {
    const auto answers = http_exchange(
        suite_->port(), std::string(method) + " " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                            "Authorization: Bearer " + std::string(kMaster) + "\r\nContent-Type: " +
                            std::string(type) + "\r\nContent-Length: " + std::to_string(body.size()) +
                            "\r\nConnection: close\r\n\r\n" + std::string(body));
    return answers.empty() ? WireResponse{} : answers.front();
  }

  static void expect_still_serving() { EXPECT_EQ(http_get(suite_->port(), "/api/health").status, 200u); }

  static inline SuiteDaemon* suite_ = nullptr;
  static inline std::string agent_;
};

// A content type with a byte outside visible ASCII is still JSON to the
// route, so the depth guard measures the body too.
TEST_F(HostileInputDaemon, EveryJsonBodyIsMeasuredWhateverItsParameters) {
  const std::string body = R"({"schedule":)" + nested_arrays(100000) + "}";
  for (const std::string_view type : {"application/json", "application/json; charset=\xff", "Application/JSON"}) {
    const auto answer = send("PATCH", "/api/agents/" + agent_, type, body);
    EXPECT_EQ(answer.status, 400u) << type << ": " << answer.body;
    EXPECT_NE(answer.body.find("nesting depth"), std::string::npos) << answer.body;
  }
  expect_still_serving();
}

// Bodies of many keys are refused by their widest object before any route
// builds a value of them, sign-in included; a body within the limit still
// reads.
TEST_F(HostileInputDaemon, ObjectsOfTooManyMembersAreRefusedOnEveryRoute) {
  const std::string wide = wide_object(80000, R"("username":"dash","password":"hostile-1")");
  const std::pair<std::string, std::string> routes[] = {
      {"POST", "/api/auth/dashboard-login"},
      {"PATCH", "/api/agents/" + agent_},
      {"POST", "/api/agents/" + agent_ + "/sessions"},
  };
  for (const auto& [method, path] : routes) {
    const auto answer = send(method, path, "application/json", wide);
    EXPECT_EQ(answer.status, 400u) << path << ": " << answer.body;
    EXPECT_NE(answer.body.find("members"), std::string::npos) << answer.body;
  }
  const auto fits = send("POST", "/api/agents/" + agent_ + "/sessions", "application/json",
                         wide_object(100, R"("label":"wide but fine")"));
  EXPECT_LT(fits.status, 300u) << fits.body;
  // As many keys spread over objects within the limit are read and served.
  std::string spread = R"({"username":"dash","password":"hostile-1")";
  for (int i = 0; i < 20; ++i) spread += ",\"o" + std::to_string(i) + "\":" + wide_object(4000);
  spread += "}";
  for (const auto& [method, path] : routes) {
    const auto answer = send(method, path, "application/json", spread);
    EXPECT_LT(answer.status, 500u) << path << ": " << answer.body;
    EXPECT_EQ(answer.body.find("members"), std::string::npos) << path << ": " << answer.body;
  }
  expect_still_serving();
}

// A socket frame nested far past what any record holds is answered with an
// error frame, not walked; the socket and the daemon stay up.
TEST_F(HostileInputDaemon, ADeeplyNestedChatFrameIsAnsweredWithAnError) {
  WsClient client(suite_->port(), "/api/agents/" + agent_ + "/ws",
                  {{"Sec-WebSocket-Protocol", "bearer." + std::string(kMaster)}});
  ASSERT_TRUE(client.open()) << client.status();
  ASSERT_TRUE(client.send_text(R"({"type":"message","content":"hi","attachments":)" + nested_arrays(30000) + "}"));
  bool answered = false;
  while (const auto text = client.read_text(std::chrono::seconds(20))) {
    const Json frame = Json::parse(*text, nullptr, false);
    if (frame.value("type", "") == "error") {
      EXPECT_NE(frame.value("content", "").find("Invalid message frame"), std::string::npos) << *text;
      answered = true;
      break;
    }
  }
  EXPECT_TRUE(answered);
  ASSERT_TRUE(client.send_text(R"({"type":"ping"})"));
  bool ponged = false;
  while (const auto text = client.read_text(std::chrono::seconds(20))) {
    if (Json::parse(*text, nullptr, false).value("type", "") == "pong") {
      ponged = true;
      break;
    }
  }
  EXPECT_TRUE(ponged);
  expect_still_serving();
}

}  // namespace
}  // namespace corvexa::testing
