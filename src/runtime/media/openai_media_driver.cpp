/*
 * Posts image and speech requests in the OpenAI format and turns the replies into media results.
 * Both drivers follow one path for images: validate the request, read the key from the
 * environment, fill an ImageCall and hand it to run_image_call, which sends, parses and collects.
 * Speech takes the same first two steps but sends its own body and keeps the reply as raw audio.
 * The drivers hold just the names and URLs given at construction, so a key is looked up again on
 * each call.
 */
#include "runtime/media/openai_media_driver.h"

#include <algorithm>

#include "core/env.h"
#include "core/log.h"
#include "core/text.h"

namespace corvexa::runtime::media {

namespace {

using core::http::Method;
using core::http::Request;

// What differs between the two drivers for one image call. The views borrow from the driver and
// from literals, so an ImageCall must not outlive the call it is built for.
struct ImageCall {
  std::string_view provider;
  std::string_view base_url;
  std::string key;
  std::string model;
  // OpenAI's own answer drops an image larger than kMaxGeneratedMediaBytes.
  bool drop_oversized = false;
  std::string_view no_images;
};

Request json_post(std::string url, const std::string& key, const Json& body) {
  Request request;
  request.method = Method::Post;
  request.url = std::move(url);
  request.headers = {{"Authorization", "Bearer " + key}, {"Content-Type", "application/json"}};
  request.body = dump_json(body);
  return request;
}

// The images endpoint's request: the model, the prompt, how many, the size
// (both sides given, else 1024x1024), base64 answers unless the model is of
// the gpt-image family (which always answers base64 and refuses the key),
// and the quality when asked for.
Json image_body(const MediaImageRequest& request, const std::string& model) {
  Json body = Json::object();
  body["model"] = model;
  body["prompt"] = request.prompt;
  body["n"] = request.count;
  // One side alone is not enough: a width of 512 without a height still asks for 1024x1024.
  const bool sized = request.width && request.height;
  body["size"] = sized ? std::to_string(*request.width) + "x" + std::to_string(*request.height)
                       : std::string("1024x1024");
  // substr clamps to the length, so a name shorter than nine characters, such as dall-e-3, is
  // compared whole and gets the key, while gpt-image-1 is cut to gpt-image and does not.
  if (std::string_view(model).substr(0, 9) != "gpt-image") body["response_format"] = "b64_json";
  if (request.quality) body["quality"] = *request.quality;
  return body;
}

// Transport and parse errors go back unchanged. A parsed reply without a "data" array is not an
// error of its own: it adds no images and so ends in the no_images error.
std::expected<MediaImageResult, MediaError> run_image_call(const MediaImageRequest& request, const ImageCall& call) {
  auto response = send_media_request(json_post(std::string(call.base_url) + "/images/generations", call.key,
                                               image_body(request, call.model)),
                                     kImageTimeout, core::http::kDefaultMaxBodyBytes);
  if (!response) return std::unexpected(std::move(response.error()));
  auto answer = parse_media_json(response->body);
  if (!answer) return std::unexpected(std::move(answer.error()));

  MediaImageResult result;
  result.model = call.model;
  result.provider = std::string(call.provider);
  if (answer->is_object()) {
    const auto data = answer->find("data");
    if (data != answer->end() && data->is_array()) {
      for (const Json& element : *data) {
        GeneratedImage image;
        if (element.is_object()) {
          if (const auto b64 = element.find("b64_json"); b64 != element.end() && b64->is_string()) {
            image.data_base64 = b64->get<std::string>();
          }
          if (const auto url = element.find("url"); url != element.end() && url->is_string()) {
            image.url = url->get<std::string>();
          }
          // The size is that of the base64 text, not of the picture: 10485760 characters hold
          // about 7.5 MB (7864320 bytes) of image. Exactly the limit is kept. The skip also passes
          // over this element's revised prompt, and the remaining elements are still read.
          if (call.drop_oversized && image.data_base64.size() > kMaxGeneratedMediaBytes) {
            core::log::event(core::log::Level::Warn, "OpenAI generated image base64 exceeds 10MB, skipping");
            continue;
          }
          if (const auto revised = element.find("revised_prompt");
              !result.revised_prompt && revised != element.end() && revised->is_string()) {
            result.revised_prompt = revised->get<std::string>();
          }
        }
        result.images.push_back(std::move(image));
      }
    }
  }
  if (result.images.empty()) return std::unexpected(MediaError::other(std::string(call.no_images)));
  return result;
}

}  // namespace

// The case change is done by hand on a to z, so the locale has no say; digits, dots and other
// bytes pass through unchanged.
std::string media_key_variable(std::string_view provider) {
  std::string out;
  out.reserve(provider.size() + 8);
  for (char c : provider) {
    if (c == '-') {
      out.push_back('_');
    } else if (c >= 'a' && c <= 'z') {
      out.push_back(static_cast<char>(c - 'a' + 'A'));
    } else {
      out.push_back(c);
    }
  }
  return out + "_API_KEY";
}

// Words are runs between white space, so empty text and a single word (400) both come out as 500,
// and two words as 800. The explicit type on std::max is needed because the two arguments differ
// in type.
std::uint64_t estimate_speech_ms(std::string_view text) {
  const std::uint64_t words = core::split_white_space(text).size();
  return std::max<std::uint64_t>(words * 400, 500);
}

OpenAiMediaDriver::OpenAiMediaDriver(std::string base_url) : base_url_(std::move(base_url)) {}

std::vector<MediaCapability> OpenAiMediaDriver::capabilities() const {
  return {MediaCapability::ImageGeneration, MediaCapability::TextToSpeech};
}

bool OpenAiMediaDriver::is_configured() const { return core::env_get("OPENAI_API_KEY").has_value(); }

namespace {

constexpr std::string_view kOpenAiMissingKey =
    "OPENAI_API_KEY not set. Image and TTS generation require an OpenAI API key.";

}  // namespace

// Validation comes before the key, so a malformed request is reported as such even where no key is
// set.
std::expected<MediaImageResult, MediaError> OpenAiMediaDriver::generate_image(const MediaImageRequest& request) const {
  if (auto refusal = request.validate()) return std::unexpected(MediaError::invalid_request(std::move(*refusal)));
  auto key = core::env_get("OPENAI_API_KEY");
  if (!key) return std::unexpected(MediaError::missing_key(std::string(kOpenAiMissingKey)));
  return run_image_call(request, ImageCall{.provider = "openai",
                                           .base_url = base_url_,
                                           .key = std::move(*key),
                                           .model = request.model.value_or("dall-e-3"),
                                           .drop_oversized = true,
                                           .no_images = "No images returned by OpenAI"});
}

// The reply body is the audio itself rather than JSON, so nothing is parsed and the result's other
// fields come from the request and its defaults.
std::expected<MediaTtsResult, MediaError> OpenAiMediaDriver::synthesize_speech(const MediaTtsRequest& request) const {
  if (auto refusal = request.validate()) return std::unexpected(MediaError::invalid_request(std::move(*refusal)));
  auto key = core::env_get("OPENAI_API_KEY");
  if (!key) return std::unexpected(MediaError::missing_key(std::string(kOpenAiMissingKey)));
  const std::string model = request.model.value_or("tts-1");
  const std::string format = request.format.value_or("mp3");
  Json body = Json::object();
  body["model"] = model;
  body["input"] = request.text;
  body["voice"] = request.voice.value_or("alloy");
  body["response_format"] = format;
  if (request.speed) body["speed"] = static_cast<double>(*request.speed);

  // The client refuses a body past the limit (announced or not) before it
  // is held whole.
  auto response = send_media_request(json_post(base_url_ + "/audio/speech", *key, body), kSpeechTimeout,
                                     kMaxGeneratedMediaBytes, "Audio data exceeds 10MB limit");
  if (!response) return std::unexpected(std::move(response.error()));
  MediaTtsResult result;
  result.duration_ms = estimate_speech_ms(request.text);
  result.audio_data = std::move(response->body);
  result.format = format;
  result.provider = "openai";
  result.model = model;
  return result;
}

OpenAiCompatMediaDriver::OpenAiCompatMediaDriver(std::string name, std::string base_url, std::string api_key_env)
    : name_(std::move(name)), base_url_(std::move(base_url)), api_key_env_(std::move(api_key_env)) {}

std::vector<MediaCapability> OpenAiCompatMediaDriver::capabilities() const {
  return {MediaCapability::ImageGeneration};
}

bool OpenAiCompatMediaDriver::is_configured() const { return core::env_get(api_key_env_).has_value(); }

std::expected<MediaImageResult, MediaError> OpenAiCompatMediaDriver::generate_image(
    const MediaImageRequest& request) const {
  if (auto refusal = request.validate()) return std::unexpected(MediaError::invalid_request(std::move(*refusal)));
  auto key = core::env_get(api_key_env_);
  if (!key) {
    return std::unexpected(MediaError::missing_key(api_key_env_ +
                                                   " not set. Set this environment variable to use the " + name_ +
                                                   " provider for media generation."));
  }
  // No default fits a provider known just by its URL, so the model must come from the request,
  // unlike the dall-e-3 default of the OpenAI driver. The check follows the key's, so a call
  // lacking both reports the key.
  if (!request.model) {
    return std::unexpected(MediaError::invalid_request("'model' is required for the " + name_ +
                                                       " provider \u2014 specify the model name in your request"));
  }
  // drop_oversized stays false here, so a large image is kept as long as the reply passes the
  // client's body limit.
  return run_image_call(request, ImageCall{.provider = name_,
                                           .base_url = base_url_,
                                           .key = std::move(*key),
                                           .model = *request.model,
                                           .no_images = "No images returned by provider"});
}

}  // namespace corvexa::runtime::media
