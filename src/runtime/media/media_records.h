#pragma once

// The records of media generation: what a caller asks a media provider for
// (an image, speech, music), each with the checks that refuse a request
// before any provider is asked, and what the drivers answer. The request
// records are read from the JSON bodies of the media routes; unknown keys are
// ignored.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/serde/describe.h"

namespace corvexa::runtime::media {

// The six media capabilities, in declaration order. Drivers offer only the
// first four; the last two are served by media understanding and appear here
// as routing keys.
enum class MediaCapability {
  ImageGeneration,
  TextToSpeech,
  VideoGeneration,
  MusicGeneration,
  SpeechToText,
  ImageUnderstanding,
};

// "image_generation", "text_to_speech", ...
std::string_view capability_name(MediaCapability capability);

// The longest prompt, text and lyrics a request may carry, in bytes.
inline constexpr std::size_t kMaxImagePromptBytes = 4000;
inline constexpr std::size_t kMaxSpeechTextBytes = 10000;
inline constexpr std::size_t kMaxMusicPromptBytes = 2000;
inline constexpr std::size_t kMaxLyricsBytes = 3500;
inline constexpr unsigned kMaxImageCount = 9;

struct MediaImageRequest {
  std::string prompt;
  std::optional<std::string> provider;
  std::optional<std::string> model;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::string> aspect_ratio;
  std::optional<std::string> quality;
  std::uint8_t count = 1;
  std::optional<std::uint64_t> seed;

  // None, or the refusal text.
  std::optional<std::string> validate() const;
};

constexpr auto serde_describe(serde::Tag<MediaImageRequest>) {
  using serde::field;
  using R = MediaImageRequest;
  return serde::record<R>("MediaImageRequest", field("prompt", &R::prompt), field("provider", &R::provider),
                          field("model", &R::model), field("width", &R::width), field("height", &R::height),
                          field("aspect_ratio", &R::aspect_ratio), field("quality", &R::quality),
                          field("count", &R::count).defaulted(), field("seed", &R::seed));
}

struct MediaTtsRequest {
  std::string text;
  std::optional<std::string> provider;
  std::optional<std::string> model;
  std::optional<std::string> voice;
  std::optional<float> speed;
  std::optional<std::string> format;
  std::optional<std::string> language;
  std::optional<float> pitch;

  std::optional<std::string> validate() const;
};

constexpr auto serde_describe(serde::Tag<MediaTtsRequest>) {
  using serde::field;
  using R = MediaTtsRequest;
  return serde::record<R>("MediaTtsRequest", field("text", &R::text), field("provider", &R::provider),
                          field("model", &R::model), field("voice", &R::voice), field("speed", &R::speed),
                          field("format", &R::format), field("language", &R::language), field("pitch", &R::pitch));
}

struct MediaMusicRequest {
  std::optional<std::string> prompt;
  std::optional<std::string> lyrics;
  std::optional<std::string> provider;
  std::optional<std::string> model;
  bool instrumental = false;
  std::optional<std::string> format;

  std::optional<std::string> validate() const;
};

constexpr auto serde_describe(serde::Tag<MediaMusicRequest>) {
  using serde::field;
  using R = MediaMusicRequest;
  return serde::record<R>("MediaMusicRequest", field("prompt", &R::prompt), field("lyrics", &R::lyrics),
                          field("provider", &R::provider), field("model", &R::model),
                          field("instrumental", &R::instrumental).defaulted(), field("format", &R::format));
}

// One generated image: standard padded base64 (empty when the provider gave
// only a link) and the provider's link, when it gave one.
struct GeneratedImage {
  std::string data_base64;
  std::optional<std::string> url;
};

struct MediaImageResult {
  std::vector<GeneratedImage> images;  // in the provider's order
  std::string model;
  std::string provider;
  std::optional<std::string> revised_prompt;
};

// Speech, and music too.
struct MediaTtsResult {
  std::optional<std::uint64_t> duration_ms;
  std::string audio_data;
  std::string format;
  std::string provider;
  std::string model;
  std::optional<std::uint32_t> sample_rate;
};

struct MediaVideoResult {
  std::string file_url;
  std::string provider;
  std::string model;
  std::optional<std::string> video_data;  // when the driver already downloaded the file
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::uint32_t> duration_secs;
};

// Where a provider's video task stands.
struct MediaTaskStatus {
  enum class State { Pending, Queued, Processing, Completed, Failed };
  State state = State::Pending;
  std::string error;  // only for Failed

  // "pending", ..., "completed", "failed: <error>".
  std::string display() const;
  // The state's word alone ("failed" for a failed task).
  std::string_view word() const;
};

// The one error type of every media driver.
struct MediaError {
  enum class Kind {
    NotSupported,
    MissingKey,
    Http,
    Api,
    RateLimited,
    ContentFiltered,
    InvalidRequest,
    TaskNotFound,
    Other,
  };
  Kind kind = Kind::Other;
  std::string text;           // the message (for Api: the upstream body, cut)
  std::uint16_t status = 0;   // Api only

  static MediaError not_supported(std::string operation) { return {Kind::NotSupported, std::move(operation)}; }
  static MediaError missing_key(std::string text) { return {Kind::MissingKey, std::move(text)}; }
  static MediaError http(std::string text) { return {Kind::Http, std::move(text)}; }
  static MediaError api(std::uint16_t status, std::string message) { return {Kind::Api, std::move(message), status}; }
  static MediaError invalid_request(std::string text) { return {Kind::InvalidRequest, std::move(text)}; }
  static MediaError task_not_found(std::string text) { return {Kind::TaskNotFound, std::move(text)}; }
  static MediaError other(std::string text) { return {Kind::Other, std::move(text)}; }

  // "image generation not supported by this driver", "API key not set: ...",
  // "API error (HTTP 429): ...", the bare text for Other.
  std::string display() const;
};

}  // namespace corvexa::runtime::media
