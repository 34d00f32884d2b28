// The media routes on a booted kernel, with a fake provider standing in for
// the OpenAI images, speech and transcription endpoints: what is stored as
// an upload, what is handed back inline, and how each refusal answers.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "api/routes/media/media_helpers.h"
#include "api/routes/media/media_routes.h"
#include "api/uploads/upload_store.h"
#include "core/base64.h"
#include "api/routes/route_fixture.h"

namespace corvexa::api::routes::media {
namespace {

using testing::FakeOpenAiServer;

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";

TEST(MediaErrorResponse, EachKindAnswersItsStatusAndCode) {
  struct Case {
    MediaError error;
    std::uint16_t status;
    std::string code;
  };
  const Case cases[] = {
      {MediaError::not_supported("video generation"), 400, "not_supported"},
      {MediaError::missing_key("k"), 422, "missing_key"},
      {MediaError::http("down"), 502, "upstream_http_error"},
      {MediaError::api(404, "gone"), 404, "upstream_api_error"},
      {MediaError::api(503, "busy"), 502, "upstream_api_error"},
      {MediaError::api(500, "broke"), 502, "upstream_api_error"},
      {MediaError::api(302, "moved"), 502, "upstream_api_error"},
      {MediaError{MediaError::Kind::RateLimited, "slow"}, 429, "rate_limited"},
      {MediaError{MediaError::Kind::ContentFiltered, "no"}, 400, "content_filtered"},
      {MediaError::invalid_request("bad"), 400, "invalid_request"},
      {MediaError::task_not_found("t"), 404, "task_not_found"},
      {MediaError::other("secret detail"), 500, "internal_error"},
  };
  for (const Case& c : cases) {
    const ApiErrorResponse answer = media_error_response(c.error);
    EXPECT_EQ(answer.status, c.status) << c.error.display();
    EXPECT_EQ(answer.code, c.code) << c.error.display();
  }
  EXPECT_EQ(media_error_response(MediaError::other("secret detail")).message, "Internal server error");
  EXPECT_EQ(media_error_response(MediaError::api(404, "gone")).message, "API error (HTTP 404): gone");
}

TEST(ImageContentType, SignaturesFromTheirMinimumLength) {
  struct Case {
    std::string bytes;
    std::optional<std::string_view> mime;
  };
  const Case cases[] = {
      {kPng, "image/png"},
      {std::string("\x89PNG\r\n\x1a", 7), std::nullopt},
      {"\xFF\xD8\xFF", "image/jpeg"},
      {"\xFF\xD8", std::nullopt},
      {"GIF89a", "image/gif"},
      {"GIF87axx", "image/gif"},
      {"RIFF1234WEBP", "image/webp"},
      {"RIFF1234WEB", std::nullopt},
      {"plain text", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto kind = image_content_type(c.bytes);
    EXPECT_EQ(kind ? std::optional(kind->first) : std::nullopt, c.mime) << c.bytes;
  }
}

class MediaRouteTest : public RouteTest {
 protected:
  std::string config_toml() const override {
    return "[provider_urls]\nopenai = \"" + media_.base_url() + "\"\n\n[media]\naudio_provider = \"local-stt\"\n\n" +
           "[media.custom_stt]\nbase_url = \"" + media_.base_url() + "/audio/transcriptions\"\nmodel = \"tiny\"\n";
  }

  HttpRequest json_request(const Json& body) { return request(body.dump()); }

  // The stored upload behind an "/api/uploads/<id>" URL: its metadata and
  // bytes.
  std::pair<uploads::UploadMetadata, std::string> stored(const std::string& url) {
    const std::string id = url.substr(std::string("/api/uploads/").size());
    const auto dir = uploads::upload_dir(*state_.kernel->config_ref(), state_.kernel->home_dir());
    const auto meta = uploads::UploadRegistry::instance().lookup(dir, id);
    EXPECT_TRUE(meta) << url;
    if (!meta) return {};
    const auto name = uploads::find_upload_name(dir, id, meta->content_type, meta->filename);
    EXPECT_TRUE(name);
    return {*meta, uploads::read_upload(dir, name.value_or(""), 1 << 20).value_or("")};
  }

  // Files left in the upload folder.
  std::size_t files_in_upload_dir() const {
    const auto dir = uploads::upload_dir(*state_.kernel->config_ref(), state_.kernel->home_dir());
    std::error_code ec;
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) n += entry.is_regular_file() ? 1 : 0;
    return n;
  }

  FakeOpenAiServer media_;
  testing::ScopedEnv media_env_{{"OPENAI_API_KEY", "sk-media"}};
};

TEST_F(MediaRouteTest, ImagesAreStoredWhenTheyAreImagesAndHandedBackOtherwise) {
  media_.enqueue_json(Json{{"data", Json::array({Json{{"b64_json", core::base64_encode(kPng)}},
                                                 Json{{"b64_json", "not base64!"}, {"url", "https://img/2"}},
                                                 Json{{"b64_json", core::base64_encode("just text")}},
                                                 Json{{"b64_json", core::base64_encode("GIF89a..")}}})}});
  const HttpResponse answer = generate_image(state_, json_request(Json{{"prompt", "a fox"}}));
  ASSERT_EQ(answer.status, 200u) << answer.body;
  const Json body = Json::parse(answer.body);
  ASSERT_EQ(body["images"].size(), 4u);
  EXPECT_EQ(body["model"], "dall-e-3");
  EXPECT_EQ(body["provider"], "openai");
  EXPECT_TRUE(body["revised_prompt"].is_null());

  const auto [png_meta, png_bytes] = stored(body["images"][0]["url"]);
  EXPECT_EQ(png_meta.filename, "image_0.png");
  EXPECT_EQ(png_meta.content_type, "image/png");
  EXPECT_FALSE(png_meta.uploaded_by);
  EXPECT_EQ(png_bytes, kPng);
  EXPECT_EQ(body["images"][1], (Json{{"data_base64", "not base64!"}, {"url", "https://img/2"}}));
  EXPECT_EQ(body["images"][2], (Json{{"data_base64", core::base64_encode("just text")}, {"url", nullptr}}));
  // Its position names it, whatever fell back before it.
  EXPECT_EQ(stored(body["images"][3]["url"]).first.filename, "image_3.gif");
}

TEST_F(MediaRouteTest, SpeechIsStoredUnderTheTypeItsFormatNames) {
  struct Case {
    std::string format;
    std::string mime;
  };
  const Case cases[] = {{"opus", "audio/opus"}, {"MP3", "audio/mpeg"}, {"wav", "audio/wav"}};
  for (const Case& c : cases) {
    media_.enqueue_status(200, "audio-bytes-" + c.format);
    const HttpResponse answer =
        synthesize_speech(state_, json_request(Json{{"text", "hello there"}, {"format", c.format}}));
    ASSERT_EQ(answer.status, 200u) << answer.body;
    const Json body = Json::parse(answer.body);
    EXPECT_EQ(body["format"], c.format);
    EXPECT_EQ(body["duration_ms"], 800);
    EXPECT_TRUE(body["sample_rate"].is_null());
    const auto [meta, bytes] = stored(body["url"]);
    EXPECT_EQ(meta.content_type, c.mime) << c.format;
    EXPECT_EQ(meta.filename, "speech." + c.format);
    EXPECT_EQ(bytes, "audio-bytes-" + c.format);
  }
}

TEST_F(MediaRouteTest, RefusalsAnswerBeforeAnythingIsStored) {
  struct Case {
    const char* name;
    HttpResponse (*handler)(const AppState&, const HttpRequest&);
    Json body;
    unsigned status;
    std::string needle;
  };
  const Case cases[] = {
      {"count out of range", generate_image, Json{{"prompt", "x"}, {"count", 10}}, 400,
       "Invalid count 10. Must be 1-9"},
      {"unknown provider", generate_image, Json{{"prompt", "x"}, {"provider", "nowhere"}}, 400, "invalid_request"},
      {"no music driver", generate_music, Json{{"prompt", "a tune"}}, 422,
       "No configured provider found for music_generation"},
      {"music from openai", generate_music, Json{{"prompt", "a tune"}, {"provider", "openai"}}, 400,
       "music generation not supported by this driver"},
      {"nothing to sing", generate_music, Json{{"instrumental", true}}, 400,
       "Music generation requires a prompt or lyrics"},
      {"empty speech", synthesize_speech, Json{{"text", ""}}, 400, "TTS text cannot be empty"},
  };
  for (const Case& c : cases) {
    const HttpResponse answer = c.handler(state_, json_request(c.body));
    EXPECT_EQ(answer.status, c.status) << c.name << ": " << answer.body;
    EXPECT_NE(answer.body.find(c.needle), std::string::npos) << c.name << ": " << answer.body;
  }
  EXPECT_TRUE(media_.requests().empty());
  EXPECT_EQ(files_in_upload_dir(), 0u);

  // A provider's 5xx is a bad gateway, its 4xx passes through.
  media_.enqueue_status(503, "overloaded");
  EXPECT_EQ(generate_image(state_, json_request(Json{{"prompt", "x"}})).status, 502u);
  media_.enqueue_status(404, "no such model");
  EXPECT_EQ(generate_image(state_, json_request(Json{{"prompt", "x"}})).status, 404u);
}

TEST_F(MediaRouteTest, TranscriptionSendsTheClipAndRemovesItAfterwards) {
  media_.enqueue_status(200, "  hello from the clip \n");
  HttpRequest clip = request("OggS-fake-audio");
  clip.headers.set("content-type", "audio/ogg; codecs=opus");
  const HttpResponse answer = transcribe_audio(state_, clip);
  ASSERT_EQ(answer.status, 200u) << answer.body;
  EXPECT_EQ(Json::parse(answer.body),
            (Json{{"text", "hello from the clip"}, {"provider", "local-stt"}, {"model", "tiny"}}));
  const auto sent = media_.requests().back();
  EXPECT_EQ(sent.path, "/v1/audio/transcriptions");
  EXPECT_NE(sent.body.find("OggS-fake-audio"), std::string::npos);
  EXPECT_NE(sent.body.find("filename=\"audio.ogg\""), std::string::npos);
  EXPECT_FALSE(sent.header("authorization")) << "a keyless custom endpoint gets no credential";
  EXPECT_EQ(files_in_upload_dir(), 0u);

  // The custom model failing is retried once with the fallback model; a
  // failure then answers the scrubbed 500 and leaves no file either.
  media_.enqueue_status(404, "no model tiny");
  media_.enqueue_status(500, "provider secret");
  const HttpResponse failed = transcribe_audio(state_, clip);
  EXPECT_EQ(failed.status, 500u);
  EXPECT_EQ(failed.body.find("provider secret"), std::string::npos);
  EXPECT_NE(media_.requests().back().body.find("whisper-large-v3"), std::string::npos);
  EXPECT_EQ(files_in_upload_dir(), 0u);
}

TEST_F(MediaRouteTest, TranscriptionChecksTypeThenEmptinessThenSize) {
  struct Case {
    const char* name;
    std::optional<std::string> content_type;
    std::string body;
    unsigned status;
    std::string needle;
  };
  const Case cases[] = {
      {"video", "video/webm", "x", 400, "Content-Type must be an audio type"},
      {"capital A", "Audio/ogg", "x", 400, "Content-Type must be an audio type"},
      {"empty type", "", "x", 400, "Content-Type must be an audio type"},
      {"wrong type and empty", "text/plain", "", 400, "Content-Type must be an audio type"},
      {"empty", "audio/ogg", "", 400, "Empty audio body"},
      {"too large", "audio/ogg", std::string(kMaxTranscribeBytes + 1, 'a'), 413,
       R"x({"error":"Audio too large (max 10MB)"})x"},
      {"too large and not audio", "image/png", std::string(kMaxTranscribeBytes + 1, 'a'), 400, "audio type"},
  };
  for (const Case& c : cases) {
    HttpRequest clip = request(c.body);
    clip.headers = {};
    if (c.content_type) clip.headers.set("content-type", *c.content_type);
    const HttpResponse answer = transcribe_audio(state_, clip);
    EXPECT_EQ(answer.status, c.status) << c.name;
    EXPECT_NE(answer.body.find(c.needle), std::string::npos) << c.name << ": " << answer.body;
  }
  // No type at all counts as a WebM recording, and a clip of exactly the
  // limit is accepted.
  media_.enqueue_status(200, "ok");
  HttpRequest untyped = request(std::string(kMaxTranscribeBytes, 'a'));
  untyped.headers = {};
  EXPECT_EQ(transcribe_audio(state_, untyped).status, 200u);
  EXPECT_NE(media_.requests().back().body.find("filename=\"audio.webm\""), std::string::npos);
}

TEST_F(MediaRouteTest, VideoPollsNeedTheirProvider) {
  HttpRequest poll;
  poll.method = "GET";
  poll.params = {{"task_id", "task-7"}};
  EXPECT_EQ(video_task_status(state_, poll).status, 400u);
  poll.query = "provider=openai";
  const HttpResponse unsupported = video_task_status(state_, poll);
  EXPECT_EQ(unsupported.status, 400u);
  EXPECT_NE(unsupported.body.find("video generation not supported by this driver"), std::string::npos);
  poll.query = "provider=nowhere";
  EXPECT_NE(video_task_status(state_, poll).body.find("invalid_request"), std::string::npos);
}

}  // namespace
}  // namespace corvexa::api::routes::media
