/*
 * Covers how images in a message get a text description when the model cannot see them. The lower
 * tests check how an existing description is recognised, how its text is built and how
 * enrich_blocks_with_image_descriptions inserts one before an image. The routing tests then go
 * through describe_images_for_text_only_model, which decides from the manifest, the kernel's
 * vision answer and the media service whether that work is done at all. Fakes stand in for the
 * describer and the kernel and record what they were asked, so a test can also prove that no call
 * was made.
 */
#include "runtime/inputs/media_routing.h"

#include <gtest/gtest.h>

#include "support/fake_image_describer.h"
#include "support/log_capture.h"

namespace corvexa::runtime {
using namespace corvexa::runtime::catalog;
using namespace corvexa::runtime::handle;
using namespace corvexa::runtime::inputs;
namespace {

using testing::FakeImageDescriber;
using testing::FakeImageDescriptionService;
using types::ContentBlock;
using Blocks = std::vector<ContentBlock>;

ContentBlock text(std::string t) { return ContentBlock::Text{std::move(t), std::nullopt}; }
ContentBlock image(std::string media_type = "image/png") { return ContentBlock::Image{std::move(media_type), "aGVsbG8="}; }
ContentBlock image_file(std::string path = "/tmp/a.jpg") { return ContentBlock::ImageFile{"image/jpeg", std::move(path)}; }

// Gives a placeholder for a block that is not text, so a wrong block type shows up as a failed
// comparison instead of a null dereference. An index past the end throws from at().
std::string text_at(const Blocks& blocks, std::size_t i) {
  const auto* t = blocks.at(i).get_if<ContentBlock::Text>();
  return t ? t->text : "<not text>";
}

// Gives the same vision answer for whatever model it is asked about and keeps the last name asked,
// which lets a test see the name in the form the kernel receives it.
class FixedKernel : public CatalogQuery {
 public:
  explicit FixedKernel(VisionSupport vision) : vision_(vision) {}
  types::ReasoningEchoPolicy reasoning_echo_policy_for(std::string_view) override { return {}; }
  VisionSupport vision_support_for(std::string_view model) override {
    asked_model = std::string(model);
    return vision_;
  }
  std::string asked_model;

 private:
  VisionSupport vision_;
};

// An image counts as described when the block directly before it is text that starts with a
// marker, leading whitespace ignored. The "unavailable" marker counts too, so a failed description
// is not tried again. In the third case the marker covers the first image, but the second image
// follows an image, so the answer is false. A message without images is false as well, and so is a
// marker that appears later in the text.
TEST(ImageDescribed, MarkersBeforeTheImageCount) {
  struct Case {
    Blocks blocks;
    bool all_described;
  };
  const std::vector<Case> cases{
      {{text("hello")}, false},
      {{image()}, false},  // index 0 is never described
      {{text("[Image description: a cat]"), image(), image()}, false},
      {{text(" \n\t[Image description unavailable]"), image_file()}, true},
      {{text("  [Image description: x]"), image(), text("[Image description: y]"), image_file()}, true},
      {{text("see [Image description: x]"), image()}, false},
      {{image(), image()}, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(blocks_already_describe_images(cases[i].blocks), cases[i].all_described) << "case " << i;
  }
  // Index 0 has no block before it, so the check must answer without looking back.
  EXPECT_FALSE(image_at_is_already_described({image()}, 0));
}

TEST(ImageDescriptionBlockText, TrimsTheDescription) {
  EXPECT_EQ(image_description_block_text("  a red bicycle\n"), "[Image description: a red bicycle]");
}

// The first image already has its marker and is left alone, so the single scripted answer goes to
// the JPEG file. Three blocks become four: marker, image, new description, image file.
TEST(EnrichBlocks, DescribesOnlyUndescribedImagesInOrder) {
  FakeImageDescriber describer({std::string("  second  ")});
  const Blocks in{text("[Image description: first]"), image("image/png"), image_file()};
  const Blocks out = enrich_blocks_with_image_descriptions(in, describer, {});
  ASSERT_EQ(out.size(), 4U);
  EXPECT_EQ(text_at(out, 0), "[Image description: first]");
  EXPECT_EQ(out[1], in[1]);
  EXPECT_EQ(text_at(out, 2), "[Image description: second]");
  EXPECT_EQ(out[3], in[2]);
  EXPECT_EQ(describer.asked(), std::vector<std::string>{"image/jpeg"});
  // Idempotent on its own output.
  EXPECT_EQ(enrich_blocks_with_image_descriptions(out, describer, {}), out);
  // Still one request after the second pass, because the inserted description now marks the second
  // image as described.
  EXPECT_EQ(describer.asked().size(), 1U);
}

// An error, a blank answer and a timeout all end in the same marker, and the image itself stays in
// the message. Two images and one text give five blocks: marker, image, "between", marker, image,
// hence the checks at 0 and 3.
TEST(EnrichBlocks, FailuresBlanksAndTimeOutsMarkTheImageUnavailable) {
  testing::LogCapture log(core::log::Level::Warn);
  FakeImageDescriber describer({std::unexpected(std::string("engine down")), std::string("   ")});
  const Blocks out = enrich_blocks_with_image_descriptions({image(), text("between"), image()}, describer, {});
  ASSERT_EQ(out.size(), 5U);
  EXPECT_EQ(text_at(out, 0), kImageDescriptionUnavailable);
  EXPECT_EQ(text_at(out, 3), kImageDescriptionUnavailable);
  const std::string logged = log.text();
  EXPECT_NE(logged.find("Image description failed for a model with no vision support error=\"engine down\""),
            std::string::npos)
      << logged;
  EXPECT_NE(logged.find("Image description returned empty text"), std::string::npos);

  // The answer needs 5,000 ms but the limit is 20 ms. The log states the limit in whole seconds,
  // so it reads 0s.
  FakeImageDescriber slow({std::string("late")}, std::chrono::milliseconds(5'000));
  const Blocks timed_out = enrich_blocks_with_image_descriptions({image()}, slow, {}, std::chrono::milliseconds(20));
  EXPECT_EQ(text_at(timed_out, 0), kImageDescriptionUnavailable);
  // Reads the log afresh, since the string taken earlier was copied before this call.
  EXPECT_NE(log.text().find("no answer within 0s"), std::string::npos);
}

struct RoutingCase {
  std::string name;
  std::optional<VisionSupport> vision;  // none: no kernel handle
  bool media;
  bool enabled;
  Blocks blocks;
  std::string reason;  // empty: routed
};

class Routing : public ::testing::TestWithParam<RoutingCase> {};

// Runs one routing decision per row. A row with a reason must return its blocks unchanged, leave
// the describer unasked and log that reason once. A row without one must show the inserted
// description.
TEST_P(Routing, DescribesOnlyForKnownBlindModels) {
  const RoutingCase& c = GetParam();
  testing::LogCapture log(core::log::Level::Debug);
  auto describer = std::make_shared<FakeImageDescriber>(std::vector<FakeImageDescriber::Answer>{std::string("a dog")});
  FakeImageDescriptionService service(describer, c.enabled);
  // Stays empty when the row has no vision value, and the call below then receives a null kernel
  // pointer.
  std::optional<FixedKernel> kernel;
  if (c.vision) kernel.emplace(*c.vision);
  types::RadurManifest manifest;
  manifest.name = "helper";
  manifest.model.provider = "groq";
  // The provider prefix is repeated in the model name on purpose: the kernel and the log must both
  // see "llama-3" without "groq/".
  manifest.model.model = "groq/llama-3";
  manifest.capabilities.routing.image_understanding = types::CapabilityTarget::parse("openai/gpt-4o");

  const auto out = describe_images_for_text_only_model(c.blocks, manifest, kernel ? &*kernel : nullptr,
                                                       c.media ? &service : nullptr, {});
  ASSERT_TRUE(out.has_value());
  if (c.reason.empty()) {
    // One description is added for the row's single image. The row starts with a text block, so
    // the description lands at index 1, just before the image.
    EXPECT_EQ(out->size(), c.blocks.size() + 1);
    EXPECT_EQ(text_at(*out, 1), "[Image description: a dog]");
    EXPECT_EQ(service.last_routing(), manifest.capabilities.routing);
    EXPECT_EQ(kernel->asked_model, "llama-3");
    EXPECT_EQ(log.count("Model has no vision support"), 1U);
  } else {
    EXPECT_EQ(*out, c.blocks);
    EXPECT_TRUE(describer->asked().empty());
    EXPECT_EQ(log.count("Inbound image not routed for description radur=helper model=llama-3 reason=\"" + c.reason +
                        "\""),
              1U)
        << log.text();
  }
}

// Each row after the first fails one condition that "blind" meets. Unknown vision support and a
// missing kernel are both treated as a model that can see, so description needs a definite
// Unsupported.
INSTANTIATE_TEST_SUITE_P(
    Cases, Routing,
    ::testing::Values(
        RoutingCase{"blind", VisionSupport::Unsupported, true, true, {text("look"), image()}, ""},
        RoutingCase{"unknown_model", VisionSupport::Unknown, true, true, {image()}, "model supports vision"},
        RoutingCase{"no_kernel", std::nullopt, true, true, {image()}, "model supports vision"},
        RoutingCase{"described_upstream", VisionSupport::Unsupported, true, true,
                    {text("[Image description: x]"), image()}, "images already described upstream"},
        RoutingCase{"no_media", VisionSupport::Unsupported, false, true, {image()}, "no media engine wired"},
        RoutingCase{"switched_off", VisionSupport::Unsupported, true, false, {image()},
                    "[media] image_description is off"}),
    [](const auto& info) { return info.param.name; });

// Absent blocks stay absent instead of becoming an empty list, and text without images comes back
// unchanged even with no media service.
TEST(Routing, NoBlocksAndNoImagesPassThrough) {
  types::RadurManifest manifest;
  FixedKernel kernel(VisionSupport::Unsupported);
  EXPECT_FALSE(describe_images_for_text_only_model(std::nullopt, manifest, &kernel, nullptr, {}).has_value());
  const Blocks only_text{text("hi")};
  EXPECT_EQ(describe_images_for_text_only_model(only_text, manifest, &kernel, nullptr, {}), only_text);
}

}  // namespace
}  // namespace corvexa::runtime
