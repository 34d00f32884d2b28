#pragma once

// Image descriptions for text-only models: when the agent's model is known
// to be blind, each image of the incoming user message that has no
// description yet gets a text block with one, placed directly before it, so
// the model reads what it cannot see. The description comes from the media
// engine's image-understanding capability through the ImageDescriber seam.
// A failure never ends the turn: the image is then marked as having no
// description. Runs on the turn's thread, one image at a time.

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "runtime/handle/catalog_query.h"
#include "types/manifest/model/capability_routing.h"
#include "types/manifest/radur_manifest.h"
#include "types/message/content_block.h"

namespace corvexa::runtime::inputs {

inline constexpr std::string_view kImageDescriptionOpening = "[Image description: ";
inline constexpr std::string_view kImageDescriptionUnavailable = "[Image description unavailable]";
// Each image's description must arrive within this time.
inline constexpr std::chrono::milliseconds kImageDescriptionTimeout{30'000};

// A view of one image block, valid while the block lives.
struct InlineImage {
  std::string_view data;  // base64
  std::string_view media_type;
};
struct FileImage {
  std::string_view path;
  std::string_view media_type;
};
using ImageInput = std::variant<InlineImage, FileImage>;

// Describes one image. The turn calls describe once per undescribed image;
// a call that waits must end when `stop` fires (the turn stopped or the
// image's time limit passed). Errors are texts fit for a log line.
class ImageDescriber {
 public:
  virtual ~ImageDescriber() = default;
  virtual std::expected<std::string, std::string> describe(const ImageInput& image, std::stop_token stop) = 0;
};

// The media engine as a turn uses it: whether its `[media]` switch
// `image_description` is on, and a describer for one turn that routes by the
// agent's own capability targets over the engine's configuration while
// sharing the engine's concurrency limit. Shared between turns.
class ImageDescriptionService {
 public:
  virtual ~ImageDescriptionService() = default;
  virtual bool image_description_enabled() const = 0;
  virtual std::unique_ptr<ImageDescriber> describer_for(const types::CapabilityRouting& radur_routing) = 0;
};

// "[Image description: " + the description without white space at either
// end + "]".
std::string image_description_block_text(std::string_view description);

// True when the block before the image at `index` is a text block whose
// text, after leading white space, starts with either description marker.
// Never true for index 0.
bool image_at_is_already_described(const std::vector<types::ContentBlock>& blocks, std::size_t index);

// True when the blocks hold at least one image and every image is described.
bool blocks_already_describe_images(const std::vector<types::ContentBlock>& blocks);

// The blocks with a description block before every undescribed image, each
// asked of `describer` within `per_image_timeout`; a failure, a blank answer
// or a time-out gives kImageDescriptionUnavailable (with a warning).
std::vector<types::ContentBlock> enrich_blocks_with_image_descriptions(
    std::vector<types::ContentBlock> blocks, ImageDescriber& describer, const std::stop_token& stop,
    std::chrono::milliseconds per_image_timeout = kImageDescriptionTimeout);

// The turn stage: nothing without blocks; the blocks unchanged unless the
// kernel reports the manifest's model as unable to see images, some image is
// undescribed, and `media` is present with image descriptions on (the reason
// is logged at debug level); otherwise the enriched blocks.
std::optional<std::vector<types::ContentBlock>> describe_images_for_text_only_model(
    std::optional<std::vector<types::ContentBlock>> blocks, const types::RadurManifest& manifest,
    handle::CatalogQuery* kernel, ImageDescriptionService* media, const std::stop_token& stop,
    std::chrono::milliseconds per_image_timeout = kImageDescriptionTimeout);

}  // namespace corvexa::runtime::inputs
