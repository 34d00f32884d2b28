#pragma once

// Image description: one image attachment turned into prose by a
// vision-capable model, so that agents whose model cannot see images still
// get the content as text. The provider is `[media] image_provider` (with the
// `[capabilities] image_understanding` nominee folded on), else the first
// vision provider whose key is in the environment (Anthropic, OpenAI, Groq,
// Gemini). Anthropic and Gemini are asked in their own formats; OpenAI, Groq
// and any other name (the `[media.custom_image]` endpoint) in the
// chat-completions format.
//
// The engine is built once at boot from the configuration of that moment and
// kept for the kernel's life (a changed `[media]` needs a restart); the
// environment is read afresh on every call, so a key exported after boot is
// seen by the next description.
//
// Threading: any thread. At most the engine's permit count of descriptions
// do their work at once; the others wait in arrival order.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/semaphore.h"
#include "runtime/inputs/media_routing.h"
#include "types/config/kernel_config.h"
#include "types/manifest/model/capability_routing.h"

namespace corvexa::runtime::media {

enum class MediaType { Image, Audio, Video };

// "image", "audio", "video".
std::string_view media_type_name(MediaType type);

// The largest declared size of an attachment of each kind, in bytes.
inline constexpr std::uint64_t kMaxImageAttachmentBytes = 10ULL * 1024 * 1024;
inline constexpr std::uint64_t kMaxAudioAttachmentBytes = 20ULL * 1024 * 1024;
inline constexpr std::uint64_t kMaxVideoAttachmentBytes = 50ULL * 1024 * 1024;

struct FilePathSource {
  std::string path;
};
struct UrlSource {
  std::string url;
};
struct Base64Source {
  std::string data;
  std::string mime_type;  // not consulted: the attachment's own type holds
};
using MediaSource = std::variant<FilePathSource, UrlSource, Base64Source>;

// One piece of media handed to the engine.
struct MediaAttachment {
  MediaType media_type = MediaType::Image;
  std::string mime_type;  // as received, possibly with parameters
  MediaSource source;
  std::uint64_t size_bytes = 0;  // declared; the bytes are not measured here

  // Nothing when the base MIME type is one of the kind's and the declared
  // size is within its limit; else the refusal's text.
  std::optional<std::string> validate() const;
};

// A successful description.
struct MediaUnderstanding {
  MediaType media_type = MediaType::Image;
  std::string description;  // trimmed, never empty
  std::string provider;
  std::string model;
};

// A self-hosted OpenAI-compatible endpoint block (`[media.custom_image]`).
struct CustomEndpoint {
  std::string base_url;  // the whole endpoint; empty: not configured
  std::string api_key_env;
  bool key_required = false;
  std::optional<std::string> model;
};

// What the engine keeps of `[media]` for images.
struct ImageSettings {
  bool image_description = true;
  std::uint64_t max_concurrency = 2;
  std::optional<std::string> provider;
  std::optional<std::string> model;
  CustomEndpoint custom_image;
};

// The `[media]` section's image keys (defaults for what is missing or of the
// wrong kind) with the global `[capabilities] image_understanding` folded on.
ImageSettings image_settings(const types::KernelConfig& config);

// The permits of `max_concurrency`: 0 gives 1, more than 8 gives 8.
std::size_t media_permit_count(std::uint64_t max_concurrency);

// The first vision provider whose key is set and not blank, or none.
std::optional<std::string> detect_vision_provider();
// The default model of a vision provider; "unknown" for any other name.
std::string default_vision_model(std::string_view provider);

struct VisionEndpoint {
  std::string url;
  std::string key;
};
// The chat-completions endpoint of "openai" and "groq" (the key variable
// need only be set; an empty value is sent as it is).
std::expected<VisionEndpoint, std::string> openai_vision_provider_config(std::string_view provider);
// The custom block's endpoint for a provider name that is not built in.
std::expected<VisionEndpoint, std::string> custom_image_config(std::string_view provider, const CustomEndpoint& block);
// The block's model for a name that selects the block; none for the built-in
// vision providers.
std::optional<std::string> custom_image_model_ref(std::string_view provider, const CustomEndpoint& block);

// Counts a failed description or transcription on
// "corvexa_media_understanding_failures_total" and warns. Never fails.
void record_media_understanding_failure(std::string_view kind, std::string_view provider, std::string_view model,
                                        std::string_view error);

// Where the built-in providers are reached; tests point them elsewhere.
struct VisionHosts {
  std::string anthropic = "https://api.anthropic.com";
  std::string gemini = "https://generativelanguage.googleapis.com";
  std::string openai = "https://api.openai.com";
  std::string groq = "https://api.groq.com";
};

class MediaEngine {
 public:
  explicit MediaEngine(ImageSettings settings, VisionHosts hosts = {});

  const ImageSettings& settings() const { return settings_; }

  // The description of one image attachment under the engine's own
  // settings. Does not consult `image_description`: whether to describe at
  // all is the caller's business. A stop while waiting for a permit ends the
  // call with "semaphore closed".
  std::expected<MediaUnderstanding, std::string> describe_image(const MediaAttachment& attachment,
                                                                const std::stop_token& stop = {}) const;
  // The same under `settings` (the engine's with an agent's routing folded
  // on), sharing the engine's permits.
  std::expected<MediaUnderstanding, std::string> describe_image_with(const ImageSettings& settings,
                                                                     const MediaAttachment& attachment,
                                                                     const std::stop_token& stop = {}) const;

 private:
  // Constant after construction.
  const ImageSettings settings_;
  const VisionHosts hosts_;
  const std::shared_ptr<core::Semaphore> permits_;
};

// The engine as a turn uses it: the `image_description` switch, and a
// describer that folds the agent's own `image_understanding` target onto the
// engine's settings. An image-file block names its path in outside input, so
// it is read only beneath one of `image_roots` (the rules of the model
// requests' own image files).
class EngineImageDescriptions final : public inputs::ImageDescriptionService {
 public:
  EngineImageDescriptions(std::shared_ptr<const MediaEngine> engine, std::vector<std::filesystem::path> image_roots)
      : engine_(std::move(engine)), image_roots_(std::move(image_roots)) {}

  bool image_description_enabled() const override;
  std::unique_ptr<inputs::ImageDescriber> describer_for(const types::CapabilityRouting& radur_routing) override;

 private:
  const std::shared_ptr<const MediaEngine> engine_;
  const std::vector<std::filesystem::path> image_roots_;
};

}  // namespace corvexa::runtime::media
