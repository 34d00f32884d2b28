/*
 * Places a text block in front of image blocks that lack a description, with words obtained from
 * an ImageDescriber. describe_images_for_text_only_model decides whether to act at all,
 * enrich_blocks_with_image_descriptions picks the images and rebuilds the list, and describe_one
 * turns each outcome, good or bad, into the text of a block while the cause of a failure goes to
 * the log. The two marker texts serve both as output and as the sign that an image is done, so
 * running the stage over its own result adds nothing.
 */
#include "runtime/inputs/media_routing.h"

#include <algorithm>

#include <fmt/core.h>

#include "core/log.h"
#include "core/text.h"
#include "llm/provider_error_text.h"
#include "runtime/turn/deadline_stop.h"
#include "runtime/turn/turn_routines.h"

namespace corvexa::runtime::inputs {
namespace {

using core::log::Level;
using types::ContentBlock;

bool is_image(const ContentBlock& block) {
  return block.get_if<ContentBlock::Image>() || block.get_if<ContentBlock::ImageFile>();
}

// The result holds views into the block, so it must be used before the block is moved or
// destroyed. The kinds accepted here must match is_image, because the enrichment loop dereferences
// the result unchecked.
std::optional<ImageInput> image_input(const ContentBlock& block) {
  if (const auto* image = block.get_if<ContentBlock::Image>()) return InlineImage{image->data, image->media_type};
  if (const auto* file = block.get_if<ContentBlock::ImageFile>()) return FileImage{file->path, file->media_type};
  return std::nullopt;
}

// Characters of a describer's error kept in its warning.
constexpr std::size_t kLoggedErrorChars = 500;

// Secrets are redacted before the cut; cutting first could leave a fragment that redaction no
// longer recognises.
void warn_unavailable(std::string_view error) {
  core::log::event(Level::Warn, "Image description failed for a model with no vision support",
                   {{"error", llm::cap_message(llm::redact_secrets(error), kLoggedErrorChars)}});
}

std::string describe_one(ImageDescriber& describer, const ImageInput& image, const std::stop_token& stop,
                         std::chrono::milliseconds limit) {
  turn::DeadlineStop deadline(stop, limit);
  auto described = describer.describe(image, deadline.token());
  // Tested before the answer is looked at, so a description that arrives after the limit is
  // dropped, and an error that came with the time-out is logged as a time-out.
  if (deadline.expired()) {
    // Whole seconds, rounded down: the default 30'000 ms prints as "30s", 1500 ms as "1s".
    warn_unavailable(fmt::format("no answer within {}s",
                                 std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
    return std::string(kImageDescriptionUnavailable);
  }
  if (!described) {
    warn_unavailable(described.error());
    return std::string(kImageDescriptionUnavailable);
  }
  if (core::is_blank(*described)) {
    core::log::event(Level::Warn,
                     "Image description returned empty text for a model with no vision support; the agent will be "
                     "told the image is unavailable rather than being left to guess");
    return std::string(kImageDescriptionUnavailable);
  }
  return image_description_block_text(*described);
}

}  // namespace

// The text has to begin with kImageDescriptionOpening, since image_at_is_already_described
// recognises a finished image by that prefix.
std::string image_description_block_text(std::string_view description) {
  return fmt::format("{}{}]", kImageDescriptionOpening, core::trim_white_space(description));
}

// `index` may equal blocks.size(), in which case the last block is examined; anything larger is
// refused, so blocks[index - 1] stays in range. The block at `index` itself is not checked to be
// an image.
bool image_at_is_already_described(const std::vector<ContentBlock>& blocks, std::size_t index) {
  if (index == 0 || index > blocks.size()) return false;
  const auto* before = blocks[index - 1].get_if<ContentBlock::Text>();
  if (!before) return false;
  // Only leading white space is skipped.
  const std::string_view text = before->text;
  const std::string_view trimmed = core::trim_white_space(text);
  // The pointer difference is the number of leading white-space bytes: 2 for a text that starts
  // with two spaces. Blank text is handled apart and matches neither marker.
  const std::string_view rest =
      trimmed.empty() ? std::string_view() : text.substr(static_cast<std::size_t>(trimmed.data() - text.data()));
  return rest.starts_with(kImageDescriptionOpening) || rest.starts_with(kImageDescriptionUnavailable);
}

// Without any image the answer is false, so callers must not read false as "some image needs a
// description".
bool blocks_already_describe_images(const std::vector<ContentBlock>& blocks) {
  bool seen = false;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (!is_image(blocks[i])) continue;
    if (!image_at_is_already_described(blocks, i)) return false;
    seen = true;
  }
  return seen;
}

std::vector<ContentBlock> enrich_blocks_with_image_descriptions(std::vector<ContentBlock> blocks,
                                                                ImageDescriber& describer,
                                                                const std::stop_token& stop,
                                                                std::chrono::milliseconds per_image_timeout) {
  if (blocks_already_describe_images(blocks)) return blocks;
  std::vector<bool> marked(blocks.size(), false);
  // All decisions are taken before the rebuilding loop, because that loop moves blocks out and the
  // block before an image could then no longer be inspected. Of two images in a row the second is
  // marked even if the first is described, as its predecessor is not a text block.
  for (std::size_t i = 0; i < blocks.size(); ++i) marked[i] = is_image(blocks[i]) && !image_at_is_already_described(blocks, i);

  std::vector<ContentBlock> out;
  // The worst case is a list of undescribed images, where each block gains one.
  out.reserve(blocks.size() * 2);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (marked[i]) {
      // `input` refers to strings inside blocks[i], so the describer must have returned before the
      // block is moved into `out` below.
      const ImageInput input = *image_input(blocks[i]);
      out.push_back(ContentBlock::Text{describe_one(describer, input, stop, per_image_timeout), std::nullopt});
    }
    out.push_back(std::move(blocks[i]));
  }
  return out;
}

std::optional<std::vector<ContentBlock>> describe_images_for_text_only_model(
    std::optional<std::vector<ContentBlock>> blocks, const types::RadurManifest& manifest, handle::CatalogQuery* kernel,
    ImageDescriptionService* media, const std::stop_token& stop, std::chrono::milliseconds per_image_timeout) {
  if (!blocks) return std::nullopt;
  // Messages without images leave here with no log line, before the catalogue is asked.
  if (std::none_of(blocks->begin(), blocks->end(), is_image)) return blocks;

  const std::string model = turn::strip_provider_prefix(manifest.model.model, manifest.model.provider);
  // A missing kernel, or any answer other than Unsupported, counts as able to see, so images are
  // left as they are when the catalogue gives no clear no.
  const bool blind = kernel && kernel->vision_support_for(model) == catalog::VisionSupport::Unsupported;
  // The first obstacle found wins and an empty reason means go ahead. The null test on `media`
  // must stay ahead of the call to image_description_enabled.
  std::string_view reason;
  if (blocks_already_describe_images(*blocks)) {
    reason = "images already described upstream";
  } else if (!blind) {
    reason = "model supports vision";
  } else if (!media) {
    reason = "no media engine wired";
  } else if (!media->image_description_enabled()) {
    reason = "[media] image_description is off";
  }
  if (!reason.empty()) {
    core::log::event(Level::Debug, "Inbound image not routed for description",
                     {{"radur", manifest.name}, {"model", model}, {"reason", reason}});
    return blocks;
  }

  core::log::event(Level::Info,
                   "Model has no vision support — routing the inbound image to the configured image_understanding "
                   "capability instead of dropping it",
                   {{"radur", manifest.name}, {"model", model}});
  // The switch being on does not guarantee a describer: a null one is logged with the same reason
  // as a missing engine and the blocks go back untouched. The describer is owned here and lives
  // until the enrichment returns.
  auto describer = media->describer_for(manifest.capabilities.routing);
  if (!describer) {
    core::log::event(Level::Debug, "Inbound image not routed for description",
                     {{"radur", manifest.name}, {"model", model}, {"reason", "no media engine wired"}});
    return blocks;
  }
  return enrich_blocks_with_image_descriptions(std::move(*blocks), *describer, stop, per_image_timeout);
}

}  // namespace corvexa::runtime::inputs
