#pragma once

// The media drivers that speak the OpenAI wire format: the "openai" provider
// (images and speech), and any other provider with a configured base URL
// that offers an OpenAI-compatible images endpoint (images only).

#include <string>

#include "runtime/media/media_driver.h"

namespace corvexa::runtime::media {

// The OpenAI API's public root.
inline constexpr std::string_view kOpenAiMediaBaseUrl = "https://api.openai.com/v1";
// The largest image (as base64 text) and speech answer a call accepts.
inline constexpr std::size_t kMaxGeneratedMediaBytes = 10 * 1024 * 1024;
inline constexpr std::chrono::seconds kImageTimeout{120};
inline constexpr std::chrono::seconds kSpeechTimeout{60};

class OpenAiMediaDriver final : public MediaDriver {
 public:
  explicit OpenAiMediaDriver(std::string base_url);

  std::vector<MediaCapability> capabilities() const override;
  bool is_configured() const override;
  std::string_view provider_name() const override { return "openai"; }
  std::expected<MediaImageResult, MediaError> generate_image(const MediaImageRequest& request) const override;
  std::expected<MediaTtsResult, MediaError> synthesize_speech(const MediaTtsRequest& request) const override;

 private:
  std::string base_url_;
};

class OpenAiCompatMediaDriver final : public MediaDriver {
 public:
  // `api_key_env` names the variable the key is read from.
  OpenAiCompatMediaDriver(std::string name, std::string base_url, std::string api_key_env);

  std::vector<MediaCapability> capabilities() const override;
  bool is_configured() const override;
  std::string_view provider_name() const override { return name_; }
  std::expected<MediaImageResult, MediaError> generate_image(const MediaImageRequest& request) const override;

  const std::string& api_key_env() const { return api_key_env_; }
  const std::string& base_url() const { return base_url_; }

 private:
  std::string name_;
  std::string base_url_;
  std::string api_key_env_;
};

// The key variable of a provider without a driver of its own: the id upper-
// cased, "-" as "_", then "_API_KEY" ("my-lab" reads MY_LAB_API_KEY).
std::string media_key_variable(std::string_view provider);

// The speech duration estimate: 400 ms a word (150 words a minute), never
// under half a second.
std::uint64_t estimate_speech_ms(std::string_view text);

}  // namespace corvexa::runtime::media
