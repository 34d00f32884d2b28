// Images sent to an agent whose model cannot see them: the media engine boot
// built describes each one through the configured vision endpoint, and the
// model reads the description placed before the image.

#include <gtest/gtest.h>

#include "core/base64.h"
#include "core/metrics.h"
#include "kernel/kernel_fixture.h"
#include "kernel/media/kernel_media.h"
#include "runtime/media/image_description.h"
#include "support/scoped_env.h"

namespace corvexa::kernel {
namespace {

using testing::FakeOpenAiServer;
using testing::KernelTest;

// The eight leading bytes are the PNG signature; the rest is plain text, not image data. The tests
// therefore hold as long as nothing on the way decodes the pixels.
const std::string kPhoto = std::string("\x89PNG\r\n\x1a\n", 8) + "a red kite over a field";

// Two fake servers take part: the inherited `server_` plays the agent's chat model and `vision_`
// the endpoint that describes images. Keeping them apart lets a test count the requests of each.
class ImageDescriptionKernelTest : public KernelTest {
 protected:
  // Boots with `[media]` pointing its custom vision endpoint at `vision_`,
  // and a catalogue that knows the agent's model as unable to see images.
  void boot_with_media(std::string_view extra = "") {
    // This must be on disk before the boot below, which builds the catalogue. The address in it
    // serves no turn here: the agent's manifest points at `server_`.
    testing::write_file(home_ / "providers" / "blindco.toml",
                        "[provider]\nid = \"blindco\"\ndisplay_name = \"Blind Co\"\n"
                        "base_url = \"http://127.0.0.1:9/v1\"\n\n"
                        "[[models]]\nid = \"gpt-4o\"\ndisplay_name = \"Blind\"\ntier = \"smart\"\n"
                        "context_window = 128000\nmax_output_tokens = 4096\ninput_cost_per_m = 0.0\n"
                        "output_cost_per_m = 0.0\nsupports_tools = true\nsupports_vision = false\n");
    // SetUp has already booted once, so this shuts that kernel down and boots again on the same
    // home. `extra` lands before the next table header, so it must hold plain keys of `[media]`,
    // each on its own line.
    boot_kernel("[media]\nimage_provider = \"local-llava\"\n" + std::string(extra) +
                "\n[media.custom_image]\nbase_url = \"" + vision_.base_url() + "/chat/completions\"\nmodel = \"llava\"\n");
  }

  SendOptions with_photo() {
    SendOptions options;
    options.content_blocks = {types::ContentBlock::Text{"What is in it?", std::nullopt},
                              types::ContentBlock::Image{"image/png", core::base64_encode(kPhoto)}};
    return options;
  }

  // Destroyed before the base class's `kernel_`, but TearDown has shut that kernel down by then.
  FakeOpenAiServer vision_;
};

TEST_F(ImageDescriptionKernelTest, TheModelReadsTheVisionEndpointsDescriptionBeforeTheImage) {
  boot_with_media();
  ASSERT_NE(media_engine_of(*kernel_), nullptr);
  const auto id = spawn();
  // Queued before the turn starts, because the turn blocks until it is answered. The blanks and
  // the newline around the text are there to be trimmed: the model is sent "A red kite over a
  // field." without them.
  vision_.enqueue_chat("  A red kite over a field.\n");
  const Json sent = blocking_turn_request(id, "What is in it?", with_photo());

  const auto vision_requests = vision_.requests();
  ASSERT_EQ(vision_requests.size(), 1u);
  const auto& asked = vision_requests[0];
  EXPECT_EQ(asked.path, "/v1/chat/completions");
  // A keyless endpoint still gets the header, with no token after "Bearer"
  // (a receiver drops the trailing blank).
  EXPECT_EQ(asked.header("authorization").value_or("<none>"), "Bearer");
  const Json body = asked.json();
  EXPECT_EQ(body["model"], "llava");
  EXPECT_EQ(body["max_tokens"], 1024);
  EXPECT_EQ(body["messages"][0]["content"][0]["image_url"]["url"],
            "data:image/png;base64," + core::base64_encode(kPhoto));

  // The search runs over the whole request as JSON text, so an offset in it stands for the order
  // in which the blocks are sent.
  const std::string text = sent.dump();
  const auto described = text.find("[Image description: A red kite over a field.]");
  ASSERT_NE(described, std::string::npos) << text;
  EXPECT_LT(described, text.find(core::base64_encode(kPhoto))) << text;
}

TEST_F(ImageDescriptionKernelTest, AFailedDescriptionIsCountedAndTheModelIsToldTheImageIsUnavailable) {
  boot_with_media();
  const auto id = spawn();
  const core::metrics::Labels labels = {{"kind", "image"}, {"provider", "local-llava"}, {"model", "llava"}};
  // The counter belongs to the process, not to this kernel, so the test measures the rise from
  // here instead of expecting a fixed value.
  const auto before = core::metrics::counter_value("corvexa_media_understanding_failures_total", labels);
  // The vision endpoint's 503 must not fail the turn: the helper below still demands a successful
  // turn with exactly one call to the agent's own provider.
  vision_.enqueue_json(Json{{"error", "model retired"}}, 503);
  const Json sent = blocking_turn_request(id, "What is in it?", with_photo());

  EXPECT_NE(sent.dump().find("[Image description unavailable]"), std::string::npos) << sent.dump();
  EXPECT_EQ(core::metrics::counter_value("corvexa_media_understanding_failures_total", labels), before + 1);
}

TEST_F(ImageDescriptionKernelTest, WithDescriptionsOffTheVisionEndpointIsNeverAsked) {
  boot_with_media("image_description = false\n");
  const auto id = spawn();
  const Json sent = blocking_turn_request(id, "What is in it?", with_photo());
  EXPECT_TRUE(vision_.requests().empty());
  // The bracket is left open so that the search covers both a real description and the
  // "unavailable" note.
  EXPECT_EQ(sent.dump().find("[Image description"), std::string::npos) << sent.dump();
}

// The engine's own checks, before any provider is asked.
TEST(MediaEngineChecks, RefusalsAndProviderChoice) {
  using runtime::media::MediaAttachment;
  using runtime::media::MediaType;
  struct Case {
    const char* name;
    MediaAttachment attachment;
    std::string error;
  };
  // The path "/nope" is never opened: these refusals come from the type, the declared size or the
  // missing provider. The limit is 10 * 1024 * 1024 = 10485760, so 10485761 is one byte over, and
  // "image/png; q=1" gets that far because its parameter is ignored. The base64 text has 11
  // characters and lacks the "=" that would make it 12.
  const Case cases[] = {
      {"an audio attachment", {MediaType::Audio, "audio/mpeg", runtime::media::FilePathSource{"/nope"}, 10},
       "Expected image attachment"},
      {"an unknown image type", {MediaType::Image, "image/tiff", runtime::media::FilePathSource{"/nope"}, 10},
       "Unsupported MIME type 'image/tiff' for Image media"},
      {"too large", {MediaType::Image, "image/png; q=1", runtime::media::FilePathSource{"/nope"}, 10485761},
       "image file too large: 10485761 bytes (max 10485760 bytes)"},
      {"no provider at all", {MediaType::Image, "image/png", runtime::media::FilePathSource{"/nope"}, 10},
       "No vision-capable LLM provider configured. Set ANTHROPIC_API_KEY, OPENAI_API_KEY, GROQ_API_KEY, or "
       "GEMINI_API_KEY"},
      {"a link", {MediaType::Image, "image/png", runtime::media::UrlSource{"https://example.com/a.png"}, 10},
       "URL-based image source not supported for describe_image: https://example.com/a.png. Download the image "
       "first."},
      {"unpadded base64", {MediaType::Image, "image/png", runtime::media::Base64Source{"iVBORw0KGgo", ""}, 10},
       "Failed to decode base64 image: "},
  };
  // All five variables are pinned, so keys set in the shell that runs the tests cannot change what
  // is detected.
  const testing::ScopedEnv keys{{"ANTHROPIC_API_KEY", "   "},
                                {"OPENAI_API_KEY", std::nullopt},
                                {"GROQ_API_KEY", std::nullopt},
                                {"GEMINI_API_KEY", std::nullopt},
                                {"GOOGLE_API_KEY", std::nullopt}};
  // A blank key does not count: nothing is detected.
  EXPECT_EQ(runtime::media::detect_vision_provider(), std::nullopt);
  for (const Case& c : cases) {
    runtime::media::ImageSettings settings;
    // Past detection the custom endpoint answers; it is never reached here.
    if (std::string_view(c.name) == "a link" || std::string_view(c.name) == "unpadded base64") {
      // Naming a provider skips detection, which finds nothing in this environment and would
      // refuse the attachment before its source is looked at.
      settings.provider = "local-llava";
    }
    const runtime::media::MediaEngine engine(settings);
    auto described = engine.describe_image(c.attachment);
    ASSERT_FALSE(described) << c.name;
    EXPECT_TRUE(described.error().starts_with(c.error)) << c.name << ": " << described.error();
  }
  // The other four variables stay as set above, so this key alone decides the answer.
  const testing::ScopedEnv google{{"GOOGLE_API_KEY", "g-key"}};
  EXPECT_EQ(runtime::media::detect_vision_provider(), "gemini");
  // The permit count is held between bounds: 0 is raised to 1, so one description can still run,
  // and 100 is cut to 8.
  EXPECT_EQ(runtime::media::media_permit_count(0), 1u);
  EXPECT_EQ(runtime::media::media_permit_count(100), 8u);
}

}  // namespace
}  // namespace corvexa::kernel

namespace corvexa::kernel {
namespace {

// "media_describe" called by the model reads the image from the agent's
// workspace and answers the engine's record.
TEST_F(ImageDescriptionKernelTest, TheMediaDescribeToolDescribesAWorkspaceImage) {
  boot_with_media();
  auto m = manifest("looker");
  m.capabilities.tools = {"media_describe"};
  auto spawned = kernel_->spawn_radur(std::move(m));
  ASSERT_TRUE(spawned) << spawned.error().display();
  // The workspace is read back from the registry after the spawn, since `m` has been moved from.
  // The image has to be in it before the turn, because the tool call names just the relative path
  // "kite.png".
  const auto workspace = kernel_->radur_registry().get(*spawned)->manifest.workspace;
  ASSERT_TRUE(workspace);
  testing::write_file(std::filesystem::path(*workspace) / "kite.png", kPhoto);

  vision_.enqueue_chat("A kite.");
  // The order of the two answers matters: the first makes the model call the tool, the second ends
  // the turn once the result has been sent back. That result is therefore in the second request,
  // `requests[1]`.
  server_.enqueue_chat("", {{"call_1", "media_describe", R"({"path":"kite.png"})"}});
  server_.enqueue_chat("It is a kite.");
  auto sent = kernel_->send_message(*spawned, "What is kite.png?");
  ASSERT_TRUE(sent) << sent.error().display();

  const auto requests = server_.requests();
  ASSERT_GE(requests.size(), 2u);
  const Json follow_up = requests[1].json();
  std::string tool_text;
  for (const auto& message : follow_up["messages"]) {
    if (message["role"] == "tool") tool_text = message["content"].get<std::string>();
  }
  ASSERT_FALSE(tool_text.empty()) << follow_up.dump();
  // The tool's result travels as a string inside the message, so it is parsed a second time.
  // Comparing the whole record also catches an added or missing field.
  const Json report = Json::parse(tool_text);
  EXPECT_EQ(report, (Json{{"media_type", "image"}, {"description", "A kite."}, {"provider", "local-llava"},
                          {"model", "llava"}}));
  ASSERT_EQ(vision_.requests().size(), 1u);
}

}  // namespace
}  // namespace corvexa::kernel
