// Device pairing through the built daemon: a signed-in user's pairing token
// (and its QR deep link) pairs one device, whose own bearer then signs in
// with the role user, survives a restart and stops working the moment the
// device is removed; the token is single use, bad metadata is refused, and
// a notification goes to the configured push service once for all devices.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "api/oauth/jwt_validation.h"
#include "core/json.h"
#include "support/daemon_process.h"
#include "support/daemon_suite.h"
#include "support/fake_openai_server.h"
#include "support/temp_dir.h"
#include "support/write_file.h"

namespace corvexa::testing {
namespace {

class DaemonPairing : public ::testing::Test {
 protected:
  void start(bool enabled = true) {
    write_file(home_.path() / "config.toml",
               api_user_entry("olga", "owner", "olga-key") + "\n[pairing]\nenabled = " + (enabled ? "true" : "false") +
                   "\nmax_devices = 2\npush_provider = \"ntfy\"\nntfy_url = \"http://127.0.0.1:" + std::to_string(push_.port()) +
                   "/\"\nntfy_topic = \"radur-phones\"\n");
    restart();
  }
  void restart() {
    daemon_.reset();
    daemon_ = std::make_unique<DaemonProcess>(CORVEXA_DAEMON_PATH, home_.path());
    const auto port = daemon_->wait_until_serving();
    ASSERT_TRUE(port) << daemon_->error_output();
    port_ = *port;
  }
  WireResponse send(std::string_view method, std::string_view path, std::string_view key, std::string_view body = {},
                    std::string_view extra = {}) {
    std::string request = std::string(method) + " " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1:4545\r\n";
    if (!key.empty()) request += "Authorization: Bearer " + std::string(key) + "\r\n";
    if (!body.empty()) request += "Content-Type: application/json\r\n";
    request += std::string(extra) + "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    request += body;
    const auto answers = http_exchange(port_, request);
    return answers.empty() ? WireResponse{} : answers.front();
  }
  static Json json_of(const WireResponse& answer) { return Json::parse(answer.body, nullptr, false); }
  std::string new_token() {
    const WireResponse made = send("POST", "/api/pairing/request", "olga-key", "{}");
    EXPECT_EQ(made.status, 200u) << made.body;
    return json_of(made).value("token", "");
  }

  TempDir home_;
  FakeOpenAiServer push_;
  std::unique_ptr<DaemonProcess> daemon_;
  std::uint16_t port_ = 0;
};

TEST_F(DaemonPairing, APairedDevicesBearerSignsInUntilTheDeviceIsRemoved) {
  start();
  const WireResponse made =
      send("POST", "/api/pairing/request", "olga-key", "{}", "X-Forwarded-Proto: HTTPS, http\r\n");
  ASSERT_EQ(made.status, 200u) << made.body;
  const Json request = json_of(made);
  const std::string token = request["token"];
  EXPECT_EQ(token.size(), 64u);
  const std::string uri = request["qr_uri"];
  ASSERT_TRUE(uri.starts_with("corvexa://pair?payload="));
  const auto payload = corvexa::api::base64url_decode(uri.substr(uri.find('=') + 1));
  ASSERT_TRUE(payload) << payload.error();
  const Json qr = Json::parse(*payload);
  EXPECT_EQ(qr.begin().key(), "v");
  EXPECT_EQ(qr["v"], 1);
  EXPECT_EQ(qr["base_url"], "https://127.0.0.1:4545");
  EXPECT_EQ(qr["token"], token);
  EXPECT_EQ(qr["expires_at"], request["expires_at"]);

  // Without a credential only the completion is served.
  EXPECT_EQ(send("POST", "/api/pairing/request", "", "{}").status, 401u);
  const WireResponse paired =
      send("POST", "/api/pairing/complete", "", Json{{"token", "  " + token + " "}, {"platform", "android"}}.dump());
  ASSERT_EQ(paired.status, 200u) << paired.body;
  const Json device = json_of(paired);
  const std::string bearer = device["api_key"];
  const std::string device_id = device["device_id"];
  EXPECT_EQ(device["display_name"], "unknown");
  EXPECT_EQ(device["platform"], "android");

  const WireResponse again = send("POST", "/api/pairing/complete", "", Json{{"token", token}}.dump());
  EXPECT_EQ(again.status, 410u);
  EXPECT_NE(again.body.find("Invalid or expired pairing token"), std::string::npos);

  EXPECT_EQ(send("GET", "/api/agents", bearer).status, 200u) << "the bearer signs in at once";
  EXPECT_EQ(send("POST", "/api/pairing/request", bearer, "{}").status, 403u) << "a device has the role user";
  const WireResponse listed = send("GET", "/api/pairing/devices", "olga-key");
  ASSERT_EQ(listed.status, 200u);
  EXPECT_EQ(json_of(listed)["devices"].size(), 1u);
  for (const char* secret : {"api_key", "api_key_hash", "push_token"}) {
    EXPECT_EQ(listed.body.find(secret), std::string::npos) << secret;
  }
  EXPECT_EQ(listed.body.find(bearer), std::string::npos);

  restart();
  EXPECT_EQ(send("GET", "/api/agents", bearer).status, 200u) << "the device is read back from the database";
  EXPECT_EQ(send("DELETE", "/api/pairing/devices/" + device_id, "olga-key").status, 204u);
  EXPECT_EQ(send("GET", "/api/agents", bearer).status, 401u) << "a removed device's bearer is refused at once";
  EXPECT_EQ(send("DELETE", "/api/pairing/devices/" + device_id, "olga-key").status, 404u);
  restart();
  EXPECT_EQ(send("GET", "/api/agents", bearer).status, 401u);
}

TEST_F(DaemonPairing, RefusalsLeaveTheTokenAndTheDevicesAsTheyWere) {
  start();
  const std::string token = new_token();
  const std::pair<Json, unsigned> refused[] = {
      {Json{{"token", "   "}}, 400},
      {Json{{"token", token}, {"display_name", std::string(129, 'n')}}, 400},
      {Json{{"token", token}, {"platform", "phone\tx"}}, 400},
      {Json{{"token", token}, {"display_name", "C1 \xC2\x85 control"}}, 400},
      {Json{{"token", token}, {"extra", 1}}, 422},
      {Json{{"token", std::string(64, 'a')}}, 410},
  };
  for (const auto& [body, status] : refused) {
    EXPECT_EQ(send("POST", "/api/pairing/complete", "", body.dump()).status, status) << body.dump();
  }
  // Still unused: the 128-byte name is taken.
  const WireResponse paired =
      send("POST", "/api/pairing/complete", "", Json{{"token", token}, {"display_name", std::string(128, 'n')}}.dump());
  EXPECT_EQ(paired.status, 200u) << paired.body;

  // Two devices at most: the third token waits for a free slot.
  ASSERT_EQ(send("POST", "/api/pairing/complete", "", Json{{"token", new_token()}}.dump()).status, 200u);
  const std::string third = new_token();
  const WireResponse full = send("POST", "/api/pairing/complete", "", Json{{"token", third}}.dump());
  EXPECT_EQ(full.status, 409u);
  EXPECT_EQ(json_of(full).value("code", ""), "pairing_capacity_reached") << full.body;
  const std::string first_id = json_of(paired)["device_id"];
  ASSERT_EQ(send("DELETE", "/api/pairing/devices/" + first_id, "olga-key").status, 204u);
  EXPECT_EQ(send("POST", "/api/pairing/complete", "", Json{{"token", third}}.dump()).status, 200u);

  // Five pending requests at most.
  for (int i = 0; i < 5; ++i) ASSERT_FALSE(new_token().empty());
  const WireResponse sixth = send("POST", "/api/pairing/request", "olga-key", "{}");
  EXPECT_EQ(sixth.status, 400u);
  EXPECT_NE(sixth.body.find("Too many pending pairing requests. Try again later."), std::string::npos);
}

TEST_F(DaemonPairing, ANotificationIsPostedOnceToTheTopicForEveryDevice) {
  start();
  ASSERT_EQ(send("POST", "/api/pairing/complete", "", Json{{"token", new_token()}}.dump()).status, 200u);
  push_.enqueue_json(Json{{"id", "m1"}});
  const WireResponse sent =
      send("POST", "/api/pairing/notify", "olga-key", R"({"message":"Build finished","title":"CI"})");
  ASSERT_EQ(sent.status, 200u) << sent.body;
  EXPECT_EQ(json_of(sent), Json::parse(R"({"ok":true,"notified":1,"failed":[]})"));
  const auto requests = push_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/radur-phones");
  EXPECT_EQ(requests[0].header("title"), "CI");
  EXPECT_EQ(requests[0].body, "Build finished");

  push_.enqueue_json(Json{{"error", "down"}}, 503);
  const WireResponse failed = send("POST", "/api/pairing/notify", "olga-key", R"({"message":"Again"})");
  EXPECT_EQ(failed.status, 502u) << failed.body;
  EXPECT_EQ(json_of(failed).value("code", ""), "notification_delivery_failed");
  EXPECT_EQ(send("POST", "/api/pairing/notify", "olga-key", R"({"message":""})").status, 400u);
}

TEST_F(DaemonPairing, WithPairingOffEveryRouteAnswersNotFound) {
  start(false);
  EXPECT_EQ(send("POST", "/api/pairing/request", "olga-key", "{}").status, 404u);
  EXPECT_EQ(send("POST", "/api/pairing/complete", "", R"({"token":"x"})").status, 404u);
  EXPECT_EQ(send("GET", "/api/pairing/devices", "olga-key").status, 404u);
  EXPECT_EQ(send("POST", "/api/pairing/notify", "olga-key", R"({"message":"x"})").status, 404u);
}

}  // namespace
}  // namespace corvexa::testing
