// The media routes of the built daemon against a fake OpenAI-compatible
// images provider: a generated image is stored as an upload and served from
// its URL; the refusals answer their codes; the provider list shows only the
// providers this build can drive, with what each can make.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "core/base64.h"
#include "core/json.h"
#include "e2e/agent_daemon.h"
#include "support/daemon_process.h"
#include "support/fake_openai_server.h"
#include "support/http_wire.h"
#include "support/temp_dir.h"
#include "support/write_file.h"

namespace corvexa::testing {
namespace {

// Each test runs a daemon process on a temporary home whose config.toml points both the images
// provider "lab" and the speech-to-text endpoint at one fake server. SetUp queues the fake's
// answers and writes the configuration before it starts the daemon, then keeps the port it serves
// on. The tests talk to that port over HTTP, compare status and body, and read the fake's recorded
// requests to see what the daemon passed on. The bytes below tie both ends together: the fake
// sends them as base64, and the image test expects them back unchanged from the upload URL.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "fake image body";

class DaemonMedia : public ::testing::Test {
 protected:
  void SetUp() override {
    // The daemon may call the provider on its own (a key check); every
    // request is answered by what it asks for, whatever the order.
    for (int i = 0; i < 16; ++i) {
      // The same responder is queued sixteen times and chooses by path, so a test does not depend
      // on which request comes first. Raise the count if a test needs more provider calls than
      // that.
      provider_.enqueue_responder([](const RecordedRequest& request) {
        if (request.path.ends_with("/audio/transcriptions")) {
          // The spaces around the text are deliberate: the transcription test expects "spoken
          // words", so it also covers the trimming.
          return FakeOpenAiServer::json_reply(200, Json{{"text", " spoken words "}});
        }
        if (request.path.ends_with("/images/generations")) {
          return FakeOpenAiServer::json_reply(
              200, Json{{"data", Json::array({Json{{"b64_json", core::base64_encode(kPng)}}})}});
        }
        // Other paths, such as a key check, get a successful empty list.
        return FakeOpenAiServer::json_reply(200, Json{{"data", Json::array()}});
      });
    }
    // The two addresses differ in form: "lab" takes the server's base URL, while the custom
    // speech-to-text entry takes the full endpoint path. The file has to exist before the daemon
    // is started below.
    write_file(home_.path() / "config.toml",
               "[provider_urls]\nlab = \"" + provider_.base_url() + "\"\n\n" +
                   "[media]\naudio_provider = \"local-stt\"\n\n[media.custom_stt]\nbase_url = \"" +
                   provider_.base_url() + "/audio/transcriptions\"\n");
    // The keys decide what the tests can expect: "lab" and OpenAI get one, MiniMax gets none. The
    // "missing_key" refusals and the "configured" flags of the provider list rest on this, so
    // adding a key here changes them.
    daemon_ = std::make_unique<DaemonProcess>(CORVEXA_DAEMON_PATH, home_.path(),
                                              std::vector<std::pair<std::string, std::string>>{
                                                  {"LAB_API_KEY", "sk-lab"}, {"OPENAI_API_KEY", "sk-openai"}});
    const auto port = daemon_->wait_until_serving();
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against port
    // 0.
    ASSERT_TRUE(port) << daemon_->error_output();
    port_ = *port;
  }

  WireResponse post_json(const std::string& path, const Json& body) {
    const auto answers = http_exchange(port_, post_request(path, "application/json", body.dump()));
    // With no answer at all, a default response is returned instead of indexing an empty list.
    return answers.empty() ? WireResponse{} : answers[0];
  }

  // Members are destroyed in reverse order, so the daemon's handle goes before the fake provider
  // and the home folder it uses. Keep `daemon_` declared after both.
  TempDir home_;
  FakeOpenAiServer provider_;
  std::unique_ptr<DaemonProcess> daemon_;
  std::uint16_t port_ = 0;
};

TEST_F(DaemonMedia, AGeneratedImageIsServedFromItsUploadUrl) {
  // The model is named because "lab" has no default one: the same request without it is refused
  // with 400 in the next test.
  const auto answer = post_json("/api/media/image", Json{{"prompt", "a fox"}, {"provider", "lab"}, {"model", "m"}});
  ASSERT_EQ(answer.status, 200u) << answer.body;
  const Json body = Json::parse(answer.body);
  EXPECT_EQ(body["provider"], "lab");
  EXPECT_TRUE(body["revised_prompt"].is_null());
  ASSERT_EQ(body["images"].size(), 1u);
  const std::string url = body["images"][0]["url"].get<std::string>();
  ASSERT_TRUE(url.starts_with("/api/uploads/")) << url;
  // 36 is the length of a hyphenated UUID, 32 hex digits and 4 hyphens. With the 13 characters of
  // the prefix the URL is 49 long; only the length is checked.
  EXPECT_EQ(url.size(), std::string("/api/uploads/").size() + 36);

  const WireResponse served = http_get(port_, url);
  ASSERT_EQ(served.status, 200u) << served.body;
  EXPECT_EQ(served.body, kPng);
  EXPECT_EQ(served.header("content-type"), "image/png");

  // Without this flag the loop would pass even if no image request had reached the provider.
  bool asked = false;
  for (const auto& request : provider_.requests()) {
    if (!request.path.ends_with("/images/generations")) continue;
    asked = true;
    EXPECT_EQ(request.header("authorization"), "Bearer sk-lab");
    EXPECT_EQ(request.json()["prompt"], "a fox");
  }
  EXPECT_TRUE(asked);
}

TEST_F(DaemonMedia, RefusalsAnswerTheirStatusAndCode) {
  struct Case {
    // Used only in failure messages, to tell which row went wrong.
    const char* name;
    std::string path;
    Json body;
    unsigned status;
    std::string code;
  };
  // The rows separate two kinds of refusal: a named provider that cannot serve the request gives
  // 400, while naming none when no configured provider fits gives 422 with "missing_key". The
  // second row goes through the `/api/v1` prefix, so both prefixes are exercised.
  const Case cases[] = {
      {"unknown provider", "/api/media/image", Json{{"prompt", "x"}, {"provider", "nowhere"}}, 400,
       "invalid_request"},
      {"a compatible provider without a model", "/api/v1/media/image", Json{{"prompt", "x"}, {"provider", "lab"}}, 400,
       "invalid_request"},
      {"no music provider", "/api/media/music", Json{{"lyrics", "la la"}}, 422, "missing_key"},
      {"speech from an images-only provider", "/api/media/speech", Json{{"text", "hi"}, {"provider", "lab"}}, 400,
       "not_supported"},
      {"no video provider", "/api/media/video", Json{{"prompt", "a fox"}}, 422, "missing_key"},
      {"video from an images-only provider", "/api/media/video", Json{{"prompt", "a fox"}, {"provider", "lab"}}, 400,
       "not_supported"},
  };
  for (const Case& c : cases) {
    const auto answer = post_json(c.path, c.body);
    EXPECT_EQ(answer.status, c.status) << c.name << ": " << answer.body;
    // The body is parsed only when the status matched, since an unexpected answer may not be JSON
    // and parsing it would throw.
    if (answer.status == c.status) EXPECT_EQ(Json::parse(answer.body)["code"], c.code) << c.name;
  }
  const auto invalid = post_json("/api/media/image", Json{{"prompt", "x"}, {"count", 0}});
  EXPECT_EQ(invalid.status, 400u);
  EXPECT_NE(invalid.body.find("Invalid count 0. Must be 1-9"), std::string::npos) << invalid.body;
  // A video request's own checks answer 400 with their text; one without a
  // prompt does not fit the record.
  for (const auto& [body, message] : {std::pair{Json{{"prompt", ""}}, "Video generation requires a prompt or reference image"},
                                      std::pair{Json{{"prompt", "x"}, {"duration_secs", 0}},
                                                "Invalid duration 0s. Must be 1-60"}}) {
    // Neither body names a provider, yet both get 400 and not the 422 of the "no video provider"
    // row, so these checks come before the search for a provider.
    const auto refused = post_json("/api/media/video", body);
    EXPECT_EQ(refused.status, 400u) << refused.body;
    const Json answer = Json::parse(refused.body, nullptr, false);
    EXPECT_EQ(answer["message"], message) << refused.body;
  }
  EXPECT_EQ(post_json("/api/media/video", Json{{"provider", "lab"}}).status, 422u);

  const WireResponse no_provider = http_get(port_, "/api/media/video/task-1");
  EXPECT_EQ(no_provider.status, 400u);
  EXPECT_NE(no_provider.body.find("Missing required query parameter: provider"), std::string::npos);
  // OpenAI has a key here, so this refusal comes from the missing video capability and not from a
  // missing key.
  const WireResponse no_video = http_get(port_, "/api/media/video/task-1?provider=openai");
  EXPECT_EQ(no_video.status, 400u);
  EXPECT_NE(no_video.body.find("video generation not supported by this driver"), std::string::npos);
}

TEST_F(DaemonMedia, ARecordingIsTranscribedAndNotKeptAsAnUpload) {
  const auto answers =
      http_exchange(port_, post_request("/api/media/transcribe", "audio/ogg; codecs=opus", "OggS-recorded-audio"));
  ASSERT_EQ(answers.size(), 1u);
  ASSERT_EQ(answers[0].status, 200u) << answers[0].body;
  EXPECT_EQ(Json::parse(answers[0].body),
            (Json{{"text", "spoken words"}, {"provider", "local-stt"}, {"model", "whisper-1"}}));
  bool sent = false;
  for (const auto& request : provider_.requests()) {
    // The audio is searched for inside the body, because the upstream request may wrap it in other
    // form data.
    sent = sent || (request.path.ends_with("/audio/transcriptions") &&
                    request.body.find("OggS-recorded-audio") != std::string::npos);
  }
  EXPECT_TRUE(sent);
  // With an error code the iterator does not throw when the folder is missing; it equals the end,
  // the loop is skipped and the test passes, as nothing was kept.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(home_.path() / "uploads", ec)) {
    ADD_FAILURE() << "left in the upload folder: " << entry.path();
  }
}

TEST_F(DaemonMedia, TheProviderListShowsWhatThisBuildCanDrive) {
  const WireResponse answer = http_get(port_, "/api/media/providers");
  ASSERT_EQ(answer.status, 200u) << answer.body;
  const Json providers = Json::parse(answer.body)["providers"];
  // The checks inside the loop run only for entries that are present, so these flags make sure
  // both providers were listed.
  bool openai = false;
  bool minimax = false;
  for (const Json& entry : providers) {
    EXPECT_NE(entry["name"], "elevenlabs") << "no driver for it in this build";
    if (entry["name"] == "minimax") {
      minimax = true;
      EXPECT_EQ(entry["configured"], false) << "no MiniMax key here";
      // MiniMax is listed without a key, so "configured" and not presence tells whether a provider
      // can be used. Array comparison also fixes the order of the capabilities.
      EXPECT_EQ(entry["capabilities"],
                (Json::array({"image_generation", "text_to_speech", "video_generation", "music_generation"})));
    }
    if (entry["name"] != "openai") continue;
    openai = true;
    EXPECT_EQ(entry["configured"], true);
    EXPECT_EQ(entry["capabilities"], (Json::array({"image_generation", "text_to_speech"})));
  }
  EXPECT_TRUE(openai) << answer.body;
  EXPECT_TRUE(minimax) << answer.body;
}

}  // namespace
}  // namespace corvexa::testing
