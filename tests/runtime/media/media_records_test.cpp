// What a media request is refused for before any provider is asked, and the
// texts of the media errors and task states as callers show them.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/serde/serde.h"
#include "runtime/media/media_driver.h"
#include "runtime/media/media_records.h"

namespace corvexa::runtime::media {
namespace {

// The table holds finished results: each lambda builds a request and calls validate() while the
// array is being filled, and the loop merely compares. A case therefore needs no request type of
// its own, and an empty refusal stands for a valid request.
TEST(MediaRequests, ValidationRefusesWithItsText) {
  struct Case {
    const char* name;
    std::optional<std::string> refusal;
    std::optional<std::string> expected;
  };
  // The count defaults to 1, which is in range, so that the prompt cases can fail for their prompt
  // alone.
  const auto image = [](std::string prompt, std::uint8_t count = 1) {
    MediaImageRequest r;
    r.prompt = std::move(prompt);
    r.count = count;
    return r.validate();
  };
  const auto speech = [](std::string text, std::optional<float> speed = {}, std::optional<float> pitch = {}) {
    MediaTtsRequest r;
    r.text = std::move(text);
    r.speed = speed;
    r.pitch = pitch;
    return r.validate();
  };
  // Both fields stay optional, because validation tells an absent prompt from an empty one.
  const auto music = [](std::optional<std::string> prompt, std::optional<std::string> lyrics) {
    MediaMusicRequest r;
    r.prompt = std::move(prompt);
    r.lyrics = std::move(lyrics);
    return r.validate();
  };
  // Comparisons with NaN are false, so a check written as "below the minimum or above the maximum"
  // would let it through. This value keeps the range check honest about that.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Limits are inclusive: 4000 characters pass and 4001 do not, and speed 4.0 and pitch -20.0 are
  // accepted. The bytes C2 85 are the UTF-8 form of U+0085, so control characters must be found
  // among decoded characters, not just among single bytes below 0x20. Tab, newline and carriage
  // return are exempt. For music, an empty prompt counts as present and satisfies the rule that a
  // prompt or lyrics be given.
  const Case cases[] = {
      {"empty prompt", image(""), "Image generation prompt cannot be empty"},
      {"prompt at the limit", image(std::string(4000, 'a')), std::nullopt},
      {"prompt past the limit", image(std::string(4001, 'a')), "Prompt too long: 4001 chars (max 4000)"},
      {"a bell", image("a\x07"), "Prompt contains invalid control characters"},
      {"a C1 control", image("a\xC2\x85"), "Prompt contains invalid control characters"},
      {"tab and newlines pass", image("a\tb\nc\r"), std::nullopt},
      {"count 0", image("cat", 0), "Invalid count 0. Must be 1-9"},
      {"count 10", image("cat", 10), "Invalid count 10. Must be 1-9"},
      {"count 9", image("cat", 9), std::nullopt},
      {"empty text", speech(""), "TTS text cannot be empty"},
      {"long text", speech(std::string(10001, 'a')), "Text too long: 10001 chars (max 10000)"},
      {"slow speed", speech("hi", 0.2F), "Invalid speed 0.2. Must be 0.25-4.0"},
      {"edge speeds", speech("hi", 4.0F), std::nullopt},
      {"NaN speed", speech("hi", nan), "Invalid speed NaN. Must be 0.25-4.0"},
      {"high pitch", speech("hi", std::nullopt, 20.5F), "Invalid pitch 20.5. Must be -20.0 to 20.0"},
      {"low pitch edge", speech("hi", std::nullopt, -20.0F), std::nullopt},
      {"neither prompt nor lyrics", music(std::nullopt, std::nullopt), "Music generation requires a prompt or lyrics"},
      {"lyrics alone", music(std::nullopt, "la la"), std::nullopt},
      {"an empty prompt is present", music("", std::nullopt), std::nullopt},
      {"long lyrics", music(std::nullopt, std::string(3501, 'l')), "Lyrics too long: 3501 chars (max 3500)"},
      {"long music prompt", music(std::string(2001, 'p'), std::nullopt), "Prompt too long: 2001 chars (max 2000)"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.refusal, c.expected) << c.name;
}

TEST(MediaRequests, ReadFromJsonWithDefaultsAndUnknownKeysIgnored) {
  // "style" is not a field of the request and must not make the reading fail; "width" shows that
  // known keys beside it still arrive.
  auto image = core::serde::from_json<MediaImageRequest>(R"({"prompt":"cat","style":"ignored","width":512})");
  ASSERT_TRUE(image) << image.error().display();
  EXPECT_EQ(image->count, 1);
  EXPECT_EQ(image->width, 512u);
  auto music = core::serde::from_json<MediaMusicRequest>(R"({"lyrics":"la"})");
  ASSERT_TRUE(music) << music.error().display();
  EXPECT_FALSE(music->instrumental);
  // The prompt has no default, so leaving it out fails the reading.
  EXPECT_FALSE(core::serde::from_json<MediaImageRequest>(R"({"count":1})"));
  // 300 does not fit in eight bits. It must fail here and not wrap to 300 - 256 = 44.
  EXPECT_FALSE(core::serde::from_json<MediaImageRequest>(R"({"prompt":"x","count":300})"));
}

TEST(MediaErrors, DisplayTexts) {
  // Most kinds put a prefix before their text. Two differ: not_supported puts its wording after
  // the name of the operation, and other shows the text as it is. The api kind also carries the
  // status number into its prefix.
  const std::pair<MediaError, std::string> cases[] = {
      {MediaError::not_supported("video generation"), "video generation not supported by this driver"},
      {MediaError::missing_key("OPENAI_API_KEY not set"), "API key not set: OPENAI_API_KEY not set"},
      {MediaError::http("timed out"), "HTTP error: timed out"},
      {MediaError::api(429, "slow"), "API error (HTTP 429): slow"},
      {MediaError{MediaError::Kind::RateLimited, "wait"}, "Rate limited: wait"},
      {MediaError{MediaError::Kind::ContentFiltered, "no"}, "Content filtered: no"},
      {MediaError::invalid_request("bad"), "Invalid request: bad"},
      {MediaError::task_not_found("t1"), "Task not found: t1"},
      {MediaError::other("plain"), "plain"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.display(), text);
  // The extra parentheses keep the preprocessor from splitting the braced initializer at its
  // comma. A failed state appends its message; the queued one with an empty message shows no
  // colon.
  EXPECT_EQ((MediaTaskStatus{MediaTaskStatus::State::Failed, "boom"}.display()), "failed: boom");
  EXPECT_EQ((MediaTaskStatus{MediaTaskStatus::State::Queued, ""}.display()), "queued");
}

// A driver that offers nothing: every operation keeps its default body.
class BareDriver final : public MediaDriver {
 public:
  // Image generation is listed here although generate_image is not overridden, so the test below
  // also shows that the default body fails whatever this list says.
  std::vector<MediaCapability> capabilities() const override { return {MediaCapability::ImageGeneration}; }
  bool is_configured() const override { return true; }
  std::string_view provider_name() const override { return "bare"; }
};

TEST(MediaDriverDefaults, UnofferedOperationsFailAsNotSupportedNamingThem) {
  const BareDriver driver;
  // An empty request would fail validation for its missing prompt; getting the operation's name
  // instead shows that the default body does not validate first.
  EXPECT_EQ(driver.generate_image({}).error().text, "image generation");
  EXPECT_EQ(driver.synthesize_speech({}).error().text, "text-to-speech");
  EXPECT_EQ(driver.poll_video("t").error().text, "video generation");
  EXPECT_EQ(driver.get_video_result("t").error().text, "video generation");
  // The error's text is the bare operation name, and display() adds the rest of the sentence.
  EXPECT_EQ(driver.generate_music({}).error().display(), "music generation not supported by this driver");
  EXPECT_EQ(driver.generate_music({}).error().kind, MediaError::Kind::NotSupported);
}

}  // namespace
}  // namespace corvexa::runtime::media
