// The OpenAI and OpenAI-compatible media drivers against a fake provider:
// what each request sends, how each answer is read, and how failures come
// back.

#include <gtest/gtest.h>

#include <string>

#include "core/json.h"
#include "runtime/media/openai_media_driver.h"
#include "support/fake_openai_server.h"
#include "support/scoped_env.h"

namespace corvexa::runtime::media {
namespace {

using testing::FakeOpenAiServer;

// Size, count and quality stay at their defaults. The model is optional because the two drivers
// differ on it: one has a default, the other refuses a request without a model.
MediaImageRequest image_request(std::optional<std::string> model = std::nullopt) {
  MediaImageRequest request;
  request.prompt = "a red fox";
  request.model = std::move(model);
  return request;
}

class OpenAiMediaDriverTest : public ::testing::Test {
 protected:
  // Comes first because the two drivers below take its base URL when they are built. Both talk to
  // this one server, so replies must be queued in the order of the calls, and the key in the
  // Authorization header tells which driver sent a request.
  FakeOpenAiServer provider_;
  testing::ScopedEnv env_{{"OPENAI_API_KEY", "sk-media"}, {"MY_LAB_API_KEY", "sk-lab"}};
  OpenAiMediaDriver openai_{provider_.base_url()};
  OpenAiCompatMediaDriver lab_{"my-lab", provider_.base_url(), media_key_variable("my-lab")};
};

TEST_F(OpenAiMediaDriverTest, ImageRequestBodyFollowsTheModelAndSize) {
  struct Case {
    const char* name;
    std::optional<std::string> model;
    std::optional<std::uint32_t> width, height;
    std::optional<std::string> quality;
    std::string expected_model;
    std::string expected_size;
    // Whether the body must contain the response_format key, not what its value is.
    bool response_format;
  };
  // The size is taken from the request when both sides are given; with one side missing the given
  // one is ignored and 1024x1024 is sent. "gpt-image-1" gets no response_format, while "gpt" does:
  // sharing the first letters of the family name is not enough.
  const Case cases[] = {
      {"default model", std::nullopt, 512, 768, std::nullopt, "dall-e-3", "512x768", true},
      {"one side only", "dall-e-2", 512, std::nullopt, "hd", "dall-e-2", "1024x1024", true},
      {"gpt-image family", "gpt-image-1", std::nullopt, std::nullopt, std::nullopt, "gpt-image-1", "1024x1024", false},
      {"short model name", "gpt", std::nullopt, std::nullopt, std::nullopt, "gpt", "1024x1024", true},
  };
  for (const Case& c : cases) {
    // The reply is a minimal valid one, one per case; the test is about what was sent.
    provider_.enqueue_json(Json{{"data", Json::array({Json{{"b64_json", "aGk="}}})}});
    MediaImageRequest request = image_request(c.model);
    request.width = c.width;
    request.height = c.height;
    request.quality = c.quality;
    request.count = 2;
    ASSERT_TRUE(openai_.generate_image(request)) << c.name;
    const auto sent = provider_.requests().back();
    EXPECT_EQ(sent.path, "/v1/images/generations") << c.name;
    EXPECT_EQ(sent.header("authorization"), "Bearer sk-media") << c.name;
    const Json body = sent.json();
    EXPECT_EQ(body["model"], c.expected_model) << c.name;
    EXPECT_EQ(body["size"], c.expected_size) << c.name;
    EXPECT_EQ(body["n"], 2) << c.name;
    EXPECT_EQ(body.contains("response_format"), c.response_format) << c.name;
    // The quality key appears just when the request has a value, so no default is sent in its
    // place.
    EXPECT_EQ(body.contains("quality"), c.quality.has_value()) << c.name;
  }
}

TEST_F(OpenAiMediaDriverTest, ImageAnswersAreReadInOrderWithLinksAndTheFirstRevisedPrompt) {
  // Four entries give four images: entries without usable data are kept as empty images, so that
  // positions still match the reply. The third entry shows that a later revised_prompt does not
  // replace the first.
  provider_.enqueue_json(Json{{"data", Json::array({Json{{"url", "https://img/1"}},
                                                    Json{{"b64_json", "aGk="}, {"revised_prompt", "a fox, red"}},
                                                    Json{{"revised_prompt", "later"}}, 7})}});
  auto result = lab_.generate_image(image_request("lab-image"));
  ASSERT_TRUE(result) << result.error().display();
  ASSERT_EQ(result->images.size(), 4u);
  EXPECT_EQ(result->images[0].data_base64, "");
  EXPECT_EQ(result->images[0].url, "https://img/1");
  EXPECT_EQ(result->images[1].data_base64, "aGk=");
  EXPECT_EQ(result->images[3].data_base64, "");  // not an object: an empty image
  EXPECT_EQ(result->revised_prompt, "a fox, red");
  EXPECT_EQ(result->provider, "my-lab");
  EXPECT_EQ(result->model, "lab-image");
  EXPECT_EQ(provider_.requests().back().header("authorization"), "Bearer sk-lab");
}

TEST_F(OpenAiMediaDriverTest, OnlyOpenAiDropsAnOversizedImage) {
  // One character more than the limit, the smallest size that must be dropped.
  const Json huge{{"data", Json::array({Json{{"b64_json", std::string(kMaxGeneratedMediaBytes + 1, 'A')}}})}};
  // Queued twice because the two drivers make one request each.
  provider_.enqueue_json(huge);
  provider_.enqueue_json(huge);
  auto dropped = openai_.generate_image(image_request());
  ASSERT_FALSE(dropped);
  // The oversized image was the only one, so dropping it leaves an empty list, which is then an
  // error.
  EXPECT_EQ(dropped.error().display(), "No images returned by OpenAI");
  auto kept = lab_.generate_image(image_request("m"));
  ASSERT_TRUE(kept) << kept.error().display();
  EXPECT_EQ(kept->images.size(), 1u);
}

TEST_F(OpenAiMediaDriverTest, FailuresComeBackAsTheirKinds) {
  struct Case {
    const char* name;
    // Queues the reply for a case; left empty where the request must be refused without any reply
    // prepared.
    std::function<void(FakeOpenAiServer&)> script;
    const MediaDriver* driver;
    MediaImageRequest request;
    MediaError::Kind kind;
    std::string display;
  };
  // The MediaImageRequest{} case has no prompt and the lab_ case no model, so both fail on the
  // request itself. The display text of the "not JSON" case is empty, which means that just the
  // kind is compared, as the rest depends on the parser.
  const Case cases[] = {
      {"a compatible provider needs a model", {}, &lab_, image_request(), MediaError::Kind::InvalidRequest,
       "Invalid request: 'model' is required for the my-lab provider \u2014 specify the model name in your request"},
      {"validation first", {}, &openai_, MediaImageRequest{}, MediaError::Kind::InvalidRequest,
       "Invalid request: Image generation prompt cannot be empty"},
      {"an upstream status", [](FakeOpenAiServer& p) { p.enqueue_status(503, "overloaded"); }, &openai_,
       image_request(), MediaError::Kind::Api, "API error (HTTP 503): overloaded"},
      {"not JSON", [](FakeOpenAiServer& p) { p.enqueue_status(200, "<html>"); }, &openai_, image_request(),
       MediaError::Kind::Http, ""},
      {"no data", [](FakeOpenAiServer& p) { p.enqueue_json(Json{{"data", Json::array()}}); }, &lab_,
       image_request("m"), MediaError::Kind::Other, "No images returned by provider"},
  };
  for (const Case& c : cases) {
    // Calling an empty std::function throws, so cases without a script must skip the call.
    if (c.script) c.script(provider_);
    auto result = c.driver->generate_image(c.request);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().kind, c.kind) << c.name;
    if (!c.display.empty()) EXPECT_EQ(result.error().display(), c.display) << c.name;
  }
}

TEST_F(OpenAiMediaDriverTest, AnUpstreamErrorBodyIsCutAtACharacterBoundary) {
  struct Case {
    std::string body;
    // Length in bytes, not characters.
    std::size_t kept;
  };
  // The limit is 500 bytes. The euro sign takes three, and 500 / 3 is 166 whole characters, so 166
  // * 3 = 498 bytes are kept; a cut at 500 would leave two bytes of the next one. A body of
  // exactly 500 bytes stays whole.
  const Case cases[] = {
      {std::string(600, 'x'), 500},
      {[] {
         std::string s;
         for (int i = 0; i < 200; ++i) s += "\u20AC";  // three bytes each
         return s;
       }(),
       498},
      {std::string(500, 'y'), 500},
  };
  for (const Case& c : cases) {
    provider_.enqueue_status(400, c.body);
    auto result = openai_.generate_image(image_request());
    ASSERT_FALSE(result);
    // The status is kept as a number beside the text, so callers need not parse it out of the
    // message.
    EXPECT_EQ(result.error().status, 400);
    EXPECT_EQ(result.error().text, c.body.substr(0, c.kept));
  }
}

TEST_F(OpenAiMediaDriverTest, MissingKeysNameTheirVariable) {
  // Hides the keys that the fixture set. The drivers already exist, so this also shows that they
  // look up their key when asked and not when built.
  testing::ScopedEnv unset{{"OPENAI_API_KEY", std::nullopt}, {"MY_LAB_API_KEY", std::nullopt}};
  EXPECT_FALSE(openai_.is_configured());
  EXPECT_FALSE(lab_.is_configured());
  EXPECT_EQ(openai_.generate_image(image_request()).error().display(),
            "API key not set: OPENAI_API_KEY not set. Image and TTS generation require an OpenAI API key.");
  EXPECT_EQ(lab_.generate_image(image_request("m")).error().display(),
            "API key not set: MY_LAB_API_KEY not set. Set this environment variable to use the my-lab provider for "
            "media generation.");
  // The missing key is noticed before anything is sent.
  EXPECT_TRUE(provider_.requests().empty());
  // Present but empty still counts.
  testing::ScopedEnv empty{{"OPENAI_API_KEY", ""}};
  EXPECT_TRUE(openai_.is_configured());
}

TEST_F(OpenAiMediaDriverTest, SpeechSendsItsDefaultsAndEstimatesTheDuration) {
  // The answer is the audio itself, not JSON, and must arrive byte for byte.
  provider_.enqueue_status(200, "ID3-audio-bytes");
  MediaTtsRequest request;
  request.text = "hello world";
  // Sent as response_format and, since the reply is raw audio without a format field, also
  // reported in the result.
  request.format = "opus";
  request.speed = 1.5F;
  auto result = openai_.synthesize_speech(request);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->audio_data, "ID3-audio-bytes");
  EXPECT_EQ(result->format, "opus");
  EXPECT_EQ(result->model, "tts-1");
  // Estimated from the two words of the text; the speed of 1.5 does not shorten it.
  EXPECT_EQ(result->duration_ms, 800u);
  EXPECT_FALSE(result->sample_rate);
  const auto sent = provider_.requests().back();
  EXPECT_EQ(sent.path, "/v1/audio/speech");
  // The voice and the model are the driver's defaults. The extra parentheses protect the commas
  // inside the braces from the macro.
  EXPECT_EQ(sent.json(), (Json{{"model", "tts-1"}, {"input", "hello world"}, {"voice", "alloy"},
                               {"response_format", "opus"}, {"speed", 1.5}}));
  // The figures fit 400 ms a word with a floor of 500: one word would give 400 and is raised, two
  // give 800 and three 1200.
  EXPECT_EQ(estimate_speech_ms("one"), 500u);
  // Runs of blanks, blanks at the ends and the ideographic space U+3000 separate words without
  // adding any, so this counts three.
  EXPECT_EQ(estimate_speech_ms("  three  little\u3000words "), 1200u);
  // The compatible driver speaks no speech.
  EXPECT_EQ(lab_.synthesize_speech(request).error().kind, MediaError::Kind::NotSupported);
}

TEST(MediaKeyVariable, UpperCasesAndTurnsDashesToUnderscores) {
  EXPECT_EQ(media_key_variable("acme"), "ACME_API_KEY");
  // The dash has to go because shells do not accept it in a variable name.
  EXPECT_EQ(media_key_variable("my-lab"), "MY_LAB_API_KEY");
}

}  // namespace
}  // namespace corvexa::runtime::media
