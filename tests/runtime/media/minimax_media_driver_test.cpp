// The MiniMax media driver against a fake provider on loopback: the in-band
// status of its replies, the hex audio of speech and music, what each
// request sends, a video task from submission to its download link, and
// which key variable each region reads first.

#include <gtest/gtest.h>

#include <string>

#include "core/json.h"
#include "runtime/media/media_driver_cache.h"
#include "runtime/media/minimax_media_driver.h"
#include "support/fake_openai_server.h"
#include "support/scoped_env.h"

namespace corvexa::runtime::media {
namespace {

using testing::FakeOpenAiServer;
using Kind = MediaError::Kind;

// The provider reports failures inside the JSON body, so the helper looks at base_resp and gives
// either an error or nothing. Nothing means that the caller goes on to read the reply as a normal
// one.
TEST(MiniMaxReplies, TheInBandStatusSelectsTheError) {
  const struct {
    Json reply;
    // Empty where the reply must pass as no error; display is then not compared.
    std::optional<Kind> kind;
    std::string display;
  } cases[] = {
      {Json{{"base_resp", {{"status_code", 1004}, {"status_msg", "bad key"}}}}, Kind::MissingKey,
       "API key not set: bad key"},
      {Json{{"base_resp", {{"status_code", 1002}, {"status_msg", "slow down"}}}}, Kind::RateLimited,
       "Rate limited: slow down"},
      {Json{{"base_resp", {{"status_code", 1026}, {"status_msg", "no"}}}}, Kind::ContentFiltered,
       "Content filtered: no"},
      {Json{{"base_resp", {{"status_code", 1027}, {"status_msg", "no"}}}}, Kind::ContentFiltered,
       "Content filtered: no"},
      {Json{{"base_resp", {{"status_code", 2013}, {"status_msg", "bad size"}}}}, Kind::InvalidRequest,
       "Invalid request: bad size"},
      // The code's low 16 bits become the status; no message is "unknown
      // error".
      {Json{{"base_resp", {{"status_code", 70000}}}}, Kind::Api, "API error (HTTP 4464): unknown error"},
      {Json{{"base_resp", {{"status_code", -1}, {"status_msg", 5}}}}, Kind::Api,
       "API error (HTTP 65535): unknown error"},
      // These pass to the normal reading.
      {Json{{"base_resp", {{"status_code", 0}, {"status_msg", "success"}}}}, std::nullopt, ""},
      {Json{{"data", 1}}, std::nullopt, ""},
      {Json{{"base_resp", {{"status_code", 1004.0}}}}, std::nullopt, ""},
      {Json{{"base_resp", {{"status_code", "1004"}}}}, std::nullopt, ""},
      {Json{{"base_resp", 1004}}, std::nullopt, ""},
      {Json::array({1004}), std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const auto error = minimax_base_resp_error(c.reply);
    // Stops the test on a mismatch, because the lines after the next one dereference both
    // optionals.
    ASSERT_EQ(error.has_value(), c.kind.has_value()) << c.reply;
    if (!error) continue;
    EXPECT_EQ(error->kind, *c.kind) << c.reply;
    EXPECT_EQ(error->display(), c.display) << c.reply;
  }
}

TEST(MiniMaxReplies, HexAudioDecodesOrNamesWhatIsWrong) {
  // The length 6 is given because the decoded bytes contain a zero, at which a plain C string
  // would end. Digits of either case are accepted: "ff" and "7F" both decode.
  EXPECT_EQ(decode_hex_text("49443300ff7F"), std::string("ID3\0\xff\x7f", 6));
  EXPECT_EQ(decode_hex_text(""), "");
  // The digits themselves are valid here, so it is the length that is refused.
  EXPECT_EQ(decode_hex_text("abc").error(), "Odd number of digits");
  // The position counts characters of the text from 0, not decoded bytes: 'G' is the second digit
  // of the first byte.
  EXPECT_EQ(decode_hex_text("aG").error(), "Invalid character 'G' at position 1");
  EXPECT_EQ(decode_hex_text("zz00").error(), "Invalid character 'z' at position 0");
}

class MiniMaxDriverTest : public ::testing::Test {
 protected:
  // The request the provider received last, and its JSON body.
  testing::RecordedRequest last() const { return provider_.requests().back(); }

  // Declared before driver_, whose initializer asks it for the base URL; members are built in this
  // order and destroyed in reverse, so the server also outlives the driver.
  FakeOpenAiServer provider_;
  // The second key is unset explicitly, so that one from the machine running the tests cannot
  // change which key is sent.
  testing::ScopedEnv env_{{"MINIMAX_API_KEY", "mm-intl"}, {"MINIMAX_CN_API_KEY", std::nullopt}};
  // Given with trailing slashes: they are dropped.
  MiniMaxMediaDriver driver_{provider_.base_url() + "//"};
};

TEST_F(MiniMaxDriverTest, ImagesComeAsLinksThenAsBase64) {
  // The list mixes a link, a number and an empty string. The number is skipped and the empty
  // string kept, so two links and one base64 image make the three results expected below.
  provider_.enqueue_json(Json{{"data", {{"image_urls", {"https://img/1", 7, ""}}, {"image_base64", {"aGk="}}}},
                              {"base_resp", {{"status_code", 0}}}});
  MediaImageRequest request;
  request.prompt = "a fox";
  request.count = 2;
  // Set on purpose although the body below has no quality key: this driver does not send it.
  request.quality = "hd";
  request.aspect_ratio = "16:9";
  request.seed = 42;
  auto result = driver_.generate_image(request);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(last().path, "/v1/image_generation");
  EXPECT_EQ(last().header("authorization"), "Bearer mm-intl");
  // Compared as raw text, so the order of the keys matters as well as their values.
  EXPECT_EQ(last().body,
            R"({"model":"image-01","prompt":"a fox","n":2,"response_format":"url","aspect_ratio":"16:9","seed":42})");
  ASSERT_EQ(result->images.size(), 3u);
  EXPECT_EQ(result->images[0].url, "https://img/1");
  EXPECT_EQ(result->images[1].url, "");
  EXPECT_EQ(result->images[2].data_base64, "aGk=");
  // A base64 image has no link at all, which differs from the empty link of the image before it.
  EXPECT_EQ(result->images[2].url, std::nullopt);
  EXPECT_EQ(result->model, "image-01");
  EXPECT_EQ(result->provider, "minimax");

  // An empty list and no base_resp: the reply passes the status check and fails afterwards, when
  // no image has been collected.
  provider_.enqueue_json(Json{{"data", {{"image_urls", Json::array()}}}});
  EXPECT_EQ(driver_.generate_image(request).error().display(), "No images returned by MiniMax");
  // Failures inside a 200 reply.
  provider_.enqueue_json(Json{{"base_resp", {{"status_code", 1026}, {"status_msg", "unsafe"}}}});
  EXPECT_EQ(driver_.generate_image(request).error().display(), "Content filtered: unsafe");
}

TEST_F(MiniMaxDriverTest, SpeechAndMusicDecodeTheirHexAudio) {
  // The audio is hex text: 49 44 33 are the letters "ID3". The format "mp3" differs from the "wav"
  // requested below, which lets the test tell which of the two the result reports.
  provider_.enqueue_json(Json{{"data", {{"audio", "494433"}}},
                              {"extra_info", {{"audio_format", "mp3"}, {"audio_length", 1200},
                                              {"audio_sample_rate", 32000}}}});
  MediaTtsRequest speech;
  speech.text = "hello";
  speech.speed = 1.5F;
  speech.format = "wav";
  speech.language = "English";
  // The pitch has no counterpart in the body expected below.
  speech.pitch = 2.0F;
  auto spoken = driver_.synthesize_speech(speech);
  ASSERT_TRUE(spoken) << spoken.error().display();
  EXPECT_EQ(last().path, "/v1/t2a_v2");
  // The voice and the model come from the driver's defaults, as the request names neither. Speed
  // 1.5 is exact in binary, so it prints without stray digits.
  EXPECT_EQ(last().body,
            R"({"model":"speech-2.8-hd","text":"hello","voice_setting":{"voice_id":"English_Graceful_Lady","speed":1.5},)"
            R"("output_format":"hex","audio_setting":{"format":"wav"},"language_boost":"English"})");
  EXPECT_EQ(spoken->audio_data, "ID3");
  EXPECT_EQ(spoken->format, "mp3") << "the reply's format, not the one asked for";
  EXPECT_EQ(spoken->duration_ms, 1200u);
  EXPECT_EQ(spoken->sample_rate, 32000u);

  // 4f 67 decodes to "Og". The negative duration cannot be a length, so the result is expected to
  // carry none instead of a wrapped unsigned number.
  provider_.enqueue_json(Json{{"data", {{"audio", "4f67"}}}, {"extra_info", {{"music_duration", -4}}}});
  MediaMusicRequest music;
  music.lyrics = "la la";
  music.instrumental = false;
  auto tune = driver_.generate_music(music);
  ASSERT_TRUE(tune) << tune.error().display();
  EXPECT_EQ(last().path, "/v1/music_generation");
  // A false instrumental flag is left out of the body, while audio_setting is sent as an empty
  // object when no format is chosen.
  EXPECT_EQ(last().body, R"({"model":"music-2.5","output_format":"hex","lyrics":"la la","audio_setting":{}})");
  EXPECT_EQ(tune->audio_data, "Og");
  // Neither the request nor the reply names a format here, so this is the driver's default.
  EXPECT_EQ(tune->format, "mp3");
  EXPECT_EQ(tune->duration_ms, std::nullopt);

  music.prompt = "blues";
  music.instrumental = true;
  music.format = "wav";
  // One digit cannot form a byte. The decoding fails after the request has gone out, which is why
  // the body can still be checked below.
  provider_.enqueue_json(Json{{"data", {{"audio", "0"}}}});
  EXPECT_EQ(driver_.generate_music(music).error().display(), "Failed to decode hex audio: Odd number of digits");
  EXPECT_EQ(last().body,
            R"({"model":"music-2.5","output_format":"hex","prompt":"blues","lyrics":"la la","is_instrumental":true,)"
            R"("audio_setting":{"format":"wav"}})");
  provider_.enqueue_json(Json{{"data", Json::object()}});
  EXPECT_EQ(driver_.generate_music(music).error().display(), "No audio data in MiniMax music response");
  // Audio that is present but not a string is reported like missing audio; the speech message
  // lacks the word "music".
  provider_.enqueue_json(Json{{"data", {{"audio", 7}}}});
  EXPECT_EQ(driver_.synthesize_speech(speech).error().display(), "No audio data in MiniMax response");
}

TEST_F(MiniMaxDriverTest, AVideoTaskGoesFromSubmissionToItsDownloadLink) {
  provider_.enqueue_json(Json{{"task_id", "106916112212032"}, {"base_resp", {{"status_code", 0}}}});
  MediaVideoRequest request;
  request.prompt = "a fox at dusk";
  request.duration_secs = 6;
  // Unlike the instrumental flag of music, a false value here is sent, as
  // "prompt_optimizer":false; leaving it out would leave the choice to the provider.
  request.optimize_prompt = false;
  auto submitted = driver_.submit_video(request);
  ASSERT_TRUE(submitted) << submitted.error().display();
  EXPECT_EQ(submitted->task_id, "106916112212032");
  EXPECT_EQ(submitted->provider, "minimax");
  EXPECT_EQ(last().path, "/v1/video_generation");
  EXPECT_EQ(last().body, R"({"model":"MiniMax-Hailuo-2.3","prompt":"a fox at dusk","duration":6,"prompt_optimizer":false})");
  // The status reports success, yet without a task_id there is nothing to poll, so the submission
  // is an error.
  provider_.enqueue_json(Json{{"base_resp", {{"status_code", 0}}}});
  EXPECT_EQ(driver_.submit_video(request).error().display(), "No task_id in video generation response");

  using State = MediaTaskStatus::State;
  // State names are matched with their case: "Queueing" is queued, but "queueing" is an unknown
  // name. Unknown names and a missing status both read as processing, so a caller keeps polling
  // instead of giving up.
  const struct {
    Json reply;
    State state;
  } polls[] = {
      {Json{{"status", "Preparing"}}, State::Pending},   {Json{{"status", "Queueing"}}, State::Queued},
      {Json{{"status", "queueing"}}, State::Processing}, {Json{{"status", "Processing"}}, State::Processing},
      {Json{{"status", "Success"}}, State::Completed},   {Json{{"status", "Fail"}}, State::Failed},
      {Json::object(), State::Processing},
  };
  for (const auto& poll : polls) {
    provider_.enqueue_json(poll.reply);
    auto status = driver_.poll_video("task 1");
    ASSERT_TRUE(status) << status.error().display();
    EXPECT_EQ(status->state, poll.state) << poll.reply;
    EXPECT_EQ(last().method, "GET");
    // The task id goes into the query percent-encoded; the space in "task 1" becomes %20.
    EXPECT_EQ(last().target, "/v1/query/video_generation?task_id=task%201");
  }
  // Two submissions and seven polls: a poll costs exactly one request.
  EXPECT_EQ(provider_.requests().size(), 9u);

  // Before success the result is refused; after it, the file's link.
  provider_.enqueue_json(Json{{"status", "Processing"}});
  EXPECT_EQ(driver_.get_video_result("t").error().display(), "Video task not completed, status: Processing");
  // Both replies are queued before the call because get_video_result makes two requests, first for
  // the task's state and then for the file that its file_id names.
  provider_.enqueue_json(Json{{"status", "Success"}, {"file_id", "f-9"}, {"video_width", 1366}, {"video_height", 768}});
  provider_.enqueue_json(Json{{"file", {{"download_url", "https://cdn.minimax/f-9.mp4"}}}});
  auto video = driver_.get_video_result("t");
  ASSERT_TRUE(video) << video.error().display();
  // The last request is the second of the two, and it carries the key as well.
  EXPECT_EQ(last().target, "/v1/files/retrieve?file_id=f-9");
  EXPECT_EQ(last().header("authorization"), "Bearer mm-intl");
  EXPECT_EQ(video->file_url, "https://cdn.minimax/f-9.mp4");
  EXPECT_EQ(video->model, "hailuo");
  EXPECT_EQ(video->width, 1366u);
  EXPECT_EQ(video->height, 768u);
  // The result holds the link alone; the video itself is not fetched, and a duration missing from
  // the reply stays absent.
  EXPECT_EQ(video->video_data, std::nullopt);
  EXPECT_EQ(video->duration_secs, std::nullopt);

  provider_.enqueue_json(Json{{"status", "Success"}});
  EXPECT_EQ(driver_.get_video_result("t").error().display(), "No file_id in completed video task");
  provider_.enqueue_json(Json{{"status", "Success"}, {"file_id", "f-9"}});
  // The 404 reply is still read as JSON, so the message is about the missing link and not about
  // the status.
  provider_.enqueue_json(Json{{"nothing", true}}, 404);
  EXPECT_EQ(driver_.get_video_result("t").error().display(), "No download_url in file response");
  provider_.enqueue_json(Json{{"status", "Success"}, {"file_id", "f-9"}});
  provider_.enqueue_status(200, "not json");
  // The rest of the message comes from the JSON parser, so the test checks just the driver's own
  // prefix.
  EXPECT_TRUE(driver_.get_video_result("t").error().display().starts_with("HTTP error: Failed to parse file response: "));
}

TEST_F(MiniMaxDriverTest, TheRegionChoosesWhichKeyIsTriedFirst) {
  // Reads the key back from the Authorization header that the fake provider saw, or gives the
  // error text when the poll fails. It queues its own reply, so callers need no setup.
  const auto sent_key = [this](const MiniMaxMediaDriver& driver) -> std::string {
    provider_.enqueue_json(Json{{"status", "Success"}});
    if (auto status = driver.poll_video("t"); !status) return "error: " + status.error().display();
    return last().header("authorization").value_or("");
  };
  // The China-region domain anywhere in the base URL marks that region.
  const MiniMaxMediaDriver china{provider_.base_url() + "/api.minimaxi.com"};
  EXPECT_TRUE(china.china_region());
  EXPECT_FALSE(driver_.china_region());
  EXPECT_EQ(driver_.base_url(), provider_.base_url());

  // With both keys set, the two drivers send different ones. The drivers were built before this
  // change, so the key must be read at the time of a call and not kept from construction.
  env_.set("MINIMAX_CN_API_KEY", "mm-cn");
  EXPECT_EQ(sent_key(china), "Bearer mm-cn");
  EXPECT_EQ(sent_key(driver_), "Bearer mm-intl");
  env_.set("MINIMAX_API_KEY", std::nullopt);
  // The region decides the order, not the exclusive choice: with its first variable unset, the
  // other region's key is used.
  EXPECT_EQ(sent_key(driver_), "Bearer mm-cn");
  env_.set("MINIMAX_CN_API_KEY", std::nullopt);
  EXPECT_FALSE(driver_.is_configured());
  // With both unset, the error names the variable that this region tries first.
  EXPECT_TRUE(sent_key(driver_).starts_with("error: API key not set: MINIMAX_API_KEY not set. Get one at "));
}

// The cache builds this driver for "minimax" with the configured URL, and
// finds it for video and music once its key is set.
TEST_F(MiniMaxDriverTest, TheCacheOffersItForVideoAndMusic) {
  MediaDriverCache cache({{"minimax", provider_.base_url() + "/"}});
  auto driver = cache.get_or_create("minimax");
  ASSERT_TRUE(driver) << driver.error().display();
  EXPECT_EQ((*driver)->provider_name(), "minimax");
  for (MediaCapability capability : {MediaCapability::VideoGeneration, MediaCapability::MusicGeneration}) {
    auto found = cache.detect_for_capability(capability);
    ASSERT_TRUE(found) << found.error().display();
    // Detection hands back the very object that get_or_create made, so the driver is built once
    // and shared.
    EXPECT_EQ(found->get(), driver->get());
  }
  env_.set("MINIMAX_API_KEY", std::nullopt);
  // The driver is still cached, but it stops being offered once its key is gone: detection asks
  // again whether it is configured.
  EXPECT_EQ(cache.detect_for_capability(MediaCapability::VideoGeneration).error().display(),
            "API key not set: No configured provider found for video_generation");
}

}  // namespace
}  // namespace corvexa::runtime::media
