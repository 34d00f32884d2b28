/*
 * Turns image bytes into a trimmed text description by sending them to one of several HTTP model
 * services. A call checks the attachment, picks a provider, takes a permit, loads the bytes,
 * chooses a model, and then hands over to the function that speaks that provider's request format.
 * All three formats post through one shared sender and dig the answer out of the reply with
 * null-tolerant JSON helpers. Errors travel back as text in std::expected. A turn enters through a
 * describer holding its own copy of the settings, while the engine and its permits are shared.
 */
#include "runtime/media/image_description.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <utility>

#include "core/base64.h"
#include "core/env.h"
#include "core/fs.h"
#include "core/http/http_client.h"
#include "core/http/proxied_client.h"
#include "core/http/status_text.h"
#include "core/json.h"
#include "core/log.h"
#include "core/metrics.h"
#include "core/serde/json_value.h"
#include "core/text.h"
#include "core/time_limit.h"
#include "llm/openai/media_preprocess.h"
#include "runtime/tools/workspace/shared_upload.h"

namespace corvexa::runtime::media {

namespace {

using core::log::Level;

constexpr std::string_view kDescribePrompt =
    "Describe this image in detail. Focus on what is shown, any text visible, and the overall context.";
// Sent as `max_tokens` or `maxOutputTokens` depending on the format, so one cap on the answer's
// length holds for every provider.
constexpr int kDescribeMaxTokens = 1024;
// Covers the HTTP exchange only: the clock starts in send_vision, after any wait for a permit and
// after the body has been built.
constexpr std::chrono::seconds kDescribeTimeout{60};
constexpr std::uint64_t kMaxPermits = 8;

constexpr std::string_view kNoVisionProvider =
    "No vision-capable LLM provider configured. Set ANTHROPIC_API_KEY, OPENAI_API_KEY, GROQ_API_KEY, or "
    "GEMINI_API_KEY";

// Set, and not blank: what detection and the custom blocks ask of a key.
std::optional<std::string> present(std::string_view variable) {
  // An empty variable name counts as unset, without asking the environment. A value of only white
  // space is treated as missing too, but an accepted value is returned untrimmed.
  if (variable.empty()) return std::nullopt;
  auto value = core::env_get(variable);
  if (!value || core::trim_white_space(*value).empty()) return std::nullopt;
  return value;
}

// Must agree with the provider branches of describe_image_with: a name handled there but left out
// here would pick up the custom block's model. The comparison is exact, so "OpenAI" counts as a
// custom name.
bool is_builtin_vision(std::string_view provider) {
  return provider == "anthropic" || provider == "openai" || provider == "groq" || provider == "gemini";
}

// Accepts null and non-map values so that lookups can be nested without checks in between. A
// `custom_image` that is not a table therefore reads as one with no keys.
const core::serde::Value* member(const core::serde::Value* table, std::string_view key) {
  if (table == nullptr || table->kind() != core::serde::Kind::Map) return nullptr;
  return core::serde::find(table->as_map(), key);
}

// Nothing is converted: a number or a boolean in place of a string counts as missing, which leaves
// the setting unset.
std::optional<std::string> text_of(const core::serde::Value* value) {
  if (value == nullptr || value->kind() != core::serde::Kind::String) return std::nullopt;
  return value->as_string();
}

template <class Section>
const core::serde::Value* section_member(const Section& section, std::string_view key) {
  return section.find(key);
}

// The text of a JSON string at `value`; none for anything else.
std::optional<std::string> json_text(const Json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// The result points into `json`, so it is valid only while that document lives unchanged. Null
// stands both for a missing key and for a value that is not an object, which lets the reply
// readers treat every unexpected shape alike.
const Json* json_member(const Json& json, std::string_view key) {
  if (!json.is_object()) return nullptr;
  const auto it = json.find(key);
  return it == json.end() ? nullptr : &*it;
}

// The empty check matters: a reply with `"choices": []` must end as "no text" and not index past
// the end.
const Json* json_first(const Json* array) {
  if (array == nullptr || !array->is_array() || array->empty()) return nullptr;
  return &(*array)[0];
}

// The names one request format gives its failures.
struct FormatTexts {
  // The `_log` texts go to the log, the others back to the caller. `status_prefix` ends with an
  // open parenthesis that send_vision closes after the status.
  std::string_view request_failed_log;
  std::string_view request_failed;
  std::string_view status_log;
  std::string_view status_prefix;
  std::string_view parse_log;
  std::string_view parse_failed;
  std::string_view no_text;
};

constexpr FormatTexts kAnthropicTexts{"Anthropic vision request failed", "Anthropic vision request failed",
                                      "Anthropic vision returned non-2xx",  "Anthropic API error (",
                                      "Failed to parse Anthropic vision response",
                                      "Failed to parse Anthropic vision response",
                                      "Anthropic returned no description text"};
constexpr FormatTexts kGeminiTexts{"Gemini vision request failed",        "Gemini vision request failed",
                                   "Gemini vision returned non-2xx",      "Gemini API error (",
                                   "Failed to parse Gemini vision response", "Failed to parse Gemini vision response",
                                   "Gemini returned no description text"};
// Logged and returned texts differ here, unlike in the other two sets: this format also serves
// Groq and custom endpoints, and the returned ones name no provider.
constexpr FormatTexts kOpenAiTexts{"OpenAI-compatible vision request failed",
                                   "Vision request failed",
                                   "OpenAI-compatible vision returned non-2xx",
                                   "Vision API error (",
                                   "Failed to parse OpenAI vision response",
                                   "Failed to parse vision response",
                                   "OpenAI-compatible vision returned no text"};

// Sends one vision request and parses the reply as JSON; the reply's
// details are only logged.
std::expected<Json, std::string> send_vision(core::http::Request request, const FormatTexts& texts) {
  // Callers must have set the URL, headers and body already. Their header lists are assigned
  // whole, so the content type has to be appended here, after that assignment.
  request.method = core::http::Method::Post;
  request.headers.emplace_back("Content-Type", "application/json");
  // Computed just before sending, so the time spent encoding a large image does not eat into the
  // limit.
  request.deadline = core::http::Clock::now() + kDescribeTimeout;
  auto response = core::http::proxied_client()->send(request);
  if (!response) {
    core::log::event(Level::Warn, texts.request_failed_log, {{"error", response.error().display()}});
    return std::unexpected(std::string(texts.request_failed));
  }
  // A reply with an error status is not parsed. Its body goes to the log, and the caller gets only
  // the prefix and the status.
  if (!response->is_success()) {
    core::log::event(Level::Warn, texts.status_log,
                     {{"status", std::to_string(response->status)}, {"body", response->body}});
    return std::unexpected(std::string(texts.status_prefix) + core::http::status_with_reason(response->status) + ")");
  }
  auto json = core::serde::parse_json_value(response->body);
  if (!json) {
    core::log::event(Level::Warn, texts.parse_log, {{"error", json.error().display()}});
    return std::unexpected(std::string(texts.parse_failed));
  }
  // Only the syntax is checked by now. Each format's function must still cope with valid JSON of
  // any shape.
  return std::move(*json);
}

std::expected<std::string, std::string> anthropic_describe_image(const std::string& host, std::string_view bytes,
                                                                 const std::string& mime, const std::string& model) {
  // Read before the body is built, so a missing key fails without encoding the image.
  auto key = core::env_get("ANTHROPIC_API_KEY");
  if (!key) return std::unexpected("ANTHROPIC_API_KEY not set");
  Json body = {
      {"model", model},
      {"max_tokens", kDescribeMaxTokens},
      {"messages",
       Json::array({{{"role", "user"},
                           {"content", Json::array({{{"type", "image"},
                                                           {"source",
                                                            {{"type", "base64"},
                                                             {"media_type", mime},
                                                             {"data", core::base64_encode(bytes)}}}},
                                                          {{"type", "text"}, {"text", kDescribePrompt}}})}}})}};
  core::http::Request request;
  request.url = host + "/v1/messages";
  request.headers = {{"x-api-key", std::move(*key)}, {"anthropic-version", "2023-06-01"}};
  request.body = dump_json(body);
  auto json = send_vision(std::move(request), kAnthropicTexts);
  if (!json) return std::unexpected(std::move(json.error()));
  // The first text block answers, even when it carries no text.
  if (const auto* content = json_member(*json, "content"); content != nullptr && content->is_array()) {
    for (const auto& block : *content) {
      // An absent or non-string type compares unequal to "text", so such a block is skipped like
      // any other kind and the search goes on.
      if (json_text(json_member(block, "type")) != "text") continue;
      // An empty string still counts as an answer here; describe_image_with refuses it after
      // trimming.
      if (auto text = json_text(json_member(block, "text"))) return std::move(*text);
      break;
    }
  }
  return std::unexpected(std::string(kAnthropicTexts.no_text));
}

std::expected<std::string, std::string> gemini_describe_image(const std::string& host, std::string_view bytes,
                                                              const std::string& mime, const std::string& model) {
  auto key = core::env_get("GEMINI_API_KEY");
  if (!key) key = core::env_get("GOOGLE_API_KEY");
  if (!key) return std::unexpected("GEMINI_API_KEY or GOOGLE_API_KEY not set");
  Json body = {
      {"contents",
       Json::array({{{"parts", Json::array({{{"inline_data",
                                                           {{"mime_type", mime}, {"data", core::base64_encode(bytes)}}}},
                                                         {{"text", kDescribePrompt}}})}}})},
      {"generationConfig", {{"maxOutputTokens", kDescribeMaxTokens}}}};
  core::http::Request request;
  // This format carries the model in the URL path, not in the body as the other two do.
  request.url = host + "/v1beta/models/" + model + ":generateContent";
  request.headers = {{"x-goog-api-key", std::move(*key)}};
  request.body = dump_json(body);
  auto json = send_vision(std::move(request), kGeminiTexts);
  if (!json) return std::unexpected(std::move(json.error()));
  // Follows candidates[0].content.parts[0].text. Each step yields null when its level is missing,
  // empty or of another type, so a broken chain falls through to the "no text" error. Later
  // candidates and parts are not read.
  const Json* candidate = json_first(json_member(*json, "candidates"));
  const Json* content = candidate ? json_member(*candidate, "content") : nullptr;
  const Json* part = content ? json_first(json_member(*content, "parts")) : nullptr;
  if (auto text = part ? json_text(json_member(*part, "text")) : std::nullopt) return std::move(*text);
  return std::unexpected(std::string(kGeminiTexts.no_text));
}

std::expected<std::string, std::string> openai_describe_image(const VisionEndpoint& endpoint, std::string_view bytes,
                                                              const std::string& mime, const std::string& model) {
  // The image travels inside the request as a data URI, for example "data:image/png;base64,"
  // followed by the encoded bytes, so the provider has nothing to fetch.
  const std::string data_uri = "data:" + mime + ";base64," + core::base64_encode(bytes);
  Json body = {
      {"model", model},
      {"max_tokens", kDescribeMaxTokens},
      {"messages", Json::array({{{"role", "user"},
                                       {"content", Json::array({{{"type", "image_url"},
                                                                       {"image_url", {{"url", data_uri}}}},
                                                                      {{"type", "text"}, {"text", kDescribePrompt}}})}}})}};
  core::http::Request request;
  // Used as it stands, so the endpoint must already hold the full chat-completions path, for
  // built-in and custom providers alike.
  request.url = endpoint.url;
  // Always sent: a keyless endpoint gets "Bearer " and nothing after it.
  request.headers = {{"Authorization", "Bearer " + endpoint.key}};
  request.body = dump_json(body);
  auto json = send_vision(std::move(request), kOpenAiTexts);
  if (!json) return std::unexpected(std::move(json.error()));
  const Json* choice = json_first(json_member(*json, "choices"));
  const Json* message = choice ? json_member(*choice, "message") : nullptr;
  // Only a plain string counts: null or an array under `content` ends as "no text".
  if (auto text = message ? json_text(json_member(*message, "content")) : std::nullopt) return std::move(*text);
  return std::unexpected(std::string(kOpenAiTexts.no_text));
}

// The image bytes of a source.
std::expected<std::string, std::string> source_bytes(const MediaSource& source) {
  if (const auto* file = std::get_if<FilePathSource>(&source)) {
    // The path is opened as given. EngineDescriber applies its root directories by reading the
    // file itself and passing on base64, so its attachments do not take this branch.
    auto bytes = core::read_file(file->path);
    if (!bytes) return std::unexpected("Failed to read image file '" + file->path + "': " + bytes.error().display());
    return std::move(*bytes);
  }
  if (const auto* url = std::get_if<UrlSource>(&source)) {
    return std::unexpected("URL-based image source not supported for describe_image: " + url->url +
                           ". Download the image first.");
  }
  // Base64 is the one alternative left after the two returns above. A new kind of source needs its
  // own branch before this line, or std::get would throw.
  auto decoded = core::base64_decode(std::get<Base64Source>(source).data);
  if (!decoded) return std::unexpected("Failed to decode base64 image: " + decoded.error());
  return std::move(*decoded);
}

// One turn's describer: the engine under the agent-folded settings.
class EngineDescriber final : public inputs::ImageDescriber {
 public:
  // `roots` is kept by reference, so the service that made this describer must outlive it. The
  // engine is shared and the settings are owned, so neither has that limit.
  EngineDescriber(std::shared_ptr<const MediaEngine> engine, ImageSettings settings,
                  const std::vector<std::filesystem::path>& roots)
      : engine_(std::move(engine)), settings_(std::move(settings)), roots_(roots) {}

  // Both kinds of input become a base64 attachment before the engine sees them. File reading
  // happens on the calling thread; only the engine's part is handed to the stoppable helper.
  std::expected<std::string, std::string> describe(const inputs::ImageInput& image, std::stop_token stop) override {
    MediaAttachment attachment;
    attachment.media_type = MediaType::Image;
    if (const auto* inline_image = std::get_if<inputs::InlineImage>(&image)) {
      attachment.mime_type = std::string(inline_image->media_type);
      attachment.source = Base64Source{std::string(inline_image->data), attachment.mime_type};
      // Estimates the decoded size from the text length, four characters to three bytes. Eight
      // characters give 6, although padding may mean only 4 or 5 real bytes, so padded input is
      // never underestimated.
      attachment.size_bytes = inline_image->data.size() / 4 * 3;
    } else {
      const auto& file = std::get<inputs::FileImage>(image);
      // A path outside the roots has to fail here, because the later steps work on the bytes and
      // no longer know the roots.
      auto bytes = llm::openai::read_image_file_beneath(std::string(file.path), roots_, stop);
      if (!bytes) return std::unexpected("Failed to read image file '" + std::string(file.path) + "': " + bytes.error());
      attachment.mime_type = std::string(file.media_type);
      attachment.size_bytes = bytes->size();
      // Encoding the bytes already read means the engine does not open the path a second time.
      // `size_bytes` is the exact count in this branch.
      attachment.source = Base64Source{core::base64_encode(*bytes), attachment.mime_type};
    }
    // The provider request cannot be interrupted: a stop abandons it, and
    // the helper finishes on its own with its own copies.
    using Described = std::expected<MediaUnderstanding, std::string>;
    // Everything is captured by value because the helper may outlive this call and this object.
    // The stop token goes along so that a helper still waiting for a permit gives up; one already
    // sending keeps its permit until the request ends.
    auto described = core::run_until_stopped<Described>(
        stop, [engine = engine_, settings = settings_, attachment = std::move(attachment), stop] {
          return engine->describe_image_with(settings, attachment, stop);
        });
    // Two layers of result: the outer one is empty when the stop came first, the inner one holds
    // the engine's own success or error.
    if (!described) return std::unexpected("stopped before the description arrived");
    if (!*described) return std::unexpected(std::move(described->error()));
    return std::move((*described)->description);
  }

 private:
  const std::shared_ptr<const MediaEngine> engine_;
  const ImageSettings settings_;
  const std::vector<std::filesystem::path>& roots_;
};

}  // namespace

std::string_view media_type_name(MediaType type) {
  switch (type) {
    case MediaType::Image:
      return "image";
    case MediaType::Audio:
      return "audio";
    case MediaType::Video:
      return "video";
  }
  // Reached only by a value outside the enumerators.
  return "image";
}

std::optional<std::string> MediaAttachment::validate() const {
  struct Limits {
    // Sized for the longest list, the seven audio types. The image and video lists are shorter,
    // and their remaining entries are empty strings.
    std::array<std::string_view, 7> types;
    std::uint64_t max_bytes;
    std::string_view debug_name;
  };
  static constexpr Limits kImage{{"image/png", "image/jpeg", "image/webp", "image/gif"}, kMaxImageAttachmentBytes,
                                 "Image"};
  static constexpr Limits kAudio{{"audio/mpeg", "audio/wav", "audio/ogg", "audio/mp4", "audio/webm", "audio/x-wav",
                                  "audio/flac"},
                                 kMaxAudioAttachmentBytes,
                                 "Audio"};
  static constexpr Limits kVideo{{"video/mp4", "video/quicktime", "video/webm", "video/x-matroska", "video/x-msvideo"},
                                 kMaxVideoAttachmentBytes,
                                 "Video"};
  const Limits& limits = media_type == MediaType::Image ? kImage : media_type == MediaType::Audio ? kAudio : kVideo;
  const std::string base = tools::workspace::mime_base(mime_type);
  // Skipping empty entries keeps an empty MIME type from matching the unused slots of the shorter
  // lists.
  const bool known =
      std::ranges::any_of(limits.types, [&](std::string_view t) { return !t.empty() && t == base; });
  if (!known) {
    return "Unsupported MIME type '" + mime_type + "' for " + std::string(limits.debug_name) + " media";
  }
  // The limit itself is allowed: an image of 10485760 bytes passes and one of 10485761 is refused.
  if (size_bytes > limits.max_bytes) {
    return std::string(media_type_name(media_type)) + " file too large: " + std::to_string(size_bytes) +
           " bytes (max " + std::to_string(limits.max_bytes) + " bytes)";
  }
  return std::nullopt;
}

ImageSettings image_settings(const types::KernelConfig& config) {
  ImageSettings out;
  const auto& media = config.media;
  // Each key is taken only when its kind fits. Otherwise the default in ImageSettings stands, so a
  // mistyped entry does not stop the configuration from loading.
  if (const auto* on = section_member(media, "image_description"); on != nullptr && on->kind() == core::serde::Kind::Bool) {
    out.image_description = on->as_bool();
  }
  if (const auto* n = section_member(media, "max_concurrency"); n != nullptr && n->kind() == core::serde::Kind::UInt) {
    out.max_concurrency = n->as_uint();
  }
  out.provider = text_of(section_member(media, "image_provider"));
  out.model = text_of(section_member(media, "image_model"));
  if (const auto* block = section_member(media, "custom_image")) {
    out.custom_image.base_url = text_of(member(block, "base_url")).value_or("");
    out.custom_image.api_key_env = text_of(member(block, "api_key_env")).value_or("");
    out.custom_image.model = text_of(member(block, "model"));
    if (const auto* required = member(block, "key_required");
        required != nullptr && required->kind() == core::serde::Kind::Bool) {
      out.custom_image.key_required = required->as_bool();
    }
  }
  // Must come after the section's own provider and model are read, since those reads assign both
  // fields and would overwrite the folded target.
  if (config.capabilities.image_understanding) {
    types::fold_capability_target(*config.capabilities.image_understanding, out.provider, out.model);
  }
  return out;
}

std::size_t media_permit_count(std::uint64_t max_concurrency) {
  // At least one permit is needed, or every description would wait until it was stopped. Clamping
  // comes before the cast, so a huge configured value cannot be cut down to a misleading small
  // one.
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(max_concurrency, 1, kMaxPermits));
}

std::optional<std::string> detect_vision_provider() {
  // The order of these checks is the preference: with both the OpenAI and Groq keys set, "openai"
  // wins. The returned names must match the branches of describe_image_with.
  if (present("ANTHROPIC_API_KEY")) return "anthropic";
  if (present("OPENAI_API_KEY")) return "openai";
  if (present("GROQ_API_KEY")) return "groq";
  if (present("GEMINI_API_KEY") || present("GOOGLE_API_KEY")) return "gemini";
  return std::nullopt;
}

std::string default_vision_model(std::string_view provider) {
  if (provider == "anthropic") return "claude-sonnet-4-20250514";
  if (provider == "openai") return "gpt-4o";
  if (provider == "gemini") return "gemini-2.5-flash";
  if (provider == "groq") return "meta-llama/llama-4-scout-17b-16e-instruct";
  return "unknown";
}

namespace {

std::expected<VisionEndpoint, std::string> openai_vision_endpoint(std::string_view provider, const VisionHosts& hosts) {
  std::string_view host;
  std::string_view path;
  std::string_view variable;
  if (provider == "groq") {
    host = hosts.groq, path = "/openai/v1/chat/completions", variable = "GROQ_API_KEY";
  } else if (provider == "openai") {
    host = hosts.openai, path = "/v1/chat/completions", variable = "OPENAI_API_KEY";
  } else {
    // describe_image_with calls in only for the two names above; this answers other names passed
    // through openai_vision_provider_config.
    return std::unexpected("No OpenAI-compatible vision config for provider: " + std::string(provider));
  }
  auto key = core::env_get(variable);
  if (!key) return std::unexpected(std::string(variable) + " not set");
  return VisionEndpoint{std::string(host).append(path), std::move(*key)};
}

}  // namespace

std::expected<VisionEndpoint, std::string> openai_vision_provider_config(std::string_view provider) {
  // The temporary hosts last until the call returns, which is enough because the endpoint holds
  // its own copy of the URL.
  return openai_vision_endpoint(provider, VisionHosts{});
}

std::expected<VisionEndpoint, std::string> custom_image_config(std::string_view provider, const CustomEndpoint& block) {
  if (block.base_url.empty()) {
    return std::unexpected("Image provider '" + std::string(provider) +
                           "' is not a built-in provider and [media.custom_image] base_url is not set. Add `base_url = "
                           "\"http://<host>/v1/chat/completions\"` to [media.custom_image] in config.toml.");
  }
  std::string key;
  if (!block.api_key_env.empty()) {
    if (auto value = present(block.api_key_env)) {
      key = std::move(*value);
    } else if (block.key_required) {
      return std::unexpected("Custom image provider '" + std::string(provider) + "' requires an API key but env var '" +
                             block.api_key_env + "' is not set or empty.");
    }
  }
  return VisionEndpoint{block.base_url, std::move(key)};
}

std::optional<std::string> custom_image_model_ref(std::string_view provider, const CustomEndpoint& block) {
  // Keeps the custom block's model away from built-in providers: a block naming a local model does
  // not change what "openai" is asked for.
  if (is_builtin_vision(provider)) return std::nullopt;
  return block.model;
}

void record_media_understanding_failure(std::string_view kind, std::string_view provider, std::string_view model,
                                        std::string_view error) {
  // The error text goes to the log only. As a metric label, its varying wording would create a new
  // time series for each message.
  core::metrics::increment_counter(
      "corvexa_media_understanding_failures_total",
      {{"kind", std::string(kind)}, {"provider", std::string(provider)}, {"model", std::string(model)}});
  core::log::event(Level::Warn,
                   "Media understanding failed \u2014 the selected provider/model returned an error; a hosted model "
                   "may have been retired, check the provider's current model list against the configured/default "
                   "model",
                   {{"kind", std::string(kind)},
                    {"provider", std::string(provider)},
                    {"model", std::string(model)},
                    {"error", std::string(error)}});
}

MediaEngine::MediaEngine(ImageSettings settings, VisionHosts hosts)
    : settings_(std::move(settings)),
      hosts_(std::move(hosts)),
      permits_(core::Semaphore::make(media_permit_count(settings_.max_concurrency))) {}

std::expected<MediaUnderstanding, std::string> MediaEngine::describe_image(const MediaAttachment& attachment,
                                                                           const std::stop_token& stop) const {
  return describe_image_with(settings_, attachment, stop);
}

std::expected<MediaUnderstanding, std::string> MediaEngine::describe_image_with(const ImageSettings& settings,
                                                                                const MediaAttachment& attachment,
                                                                                const std::stop_token& stop) const {
  // Checked before a provider is chosen or a permit awaited, so a bad attachment is refused at
  // once. Refusals up to the loading of the bytes are returned without being counted as provider
  // failures.
  if (auto refused = attachment.validate()) return std::unexpected(std::move(*refused));
  // Still needed after validation, which accepts audio and video under their own rules: a small
  // "video/mp4" attachment passes there and stops here.
  if (attachment.media_type != MediaType::Image) return std::unexpected("Expected image attachment");
  std::string provider;
  if (settings.provider) {
    provider = *settings.provider;
  } else if (auto detected = detect_vision_provider()) {
    provider = std::move(*detected);
    core::log::event(Level::Debug,
                     "Image provider auto-detected from env var \u2014 set [media] image_provider in config.toml for "
                     "reproducible behaviour.",
                     {{"detected_provider", provider}});
  } else {
    return std::unexpected(std::string(kNoVisionProvider));
  }

  // Held in a local until the function returns, so loading, encoding and the whole exchange count
  // against the limit on every path out.
  auto permit = permits_->acquire(stop);
  if (!permit) return std::unexpected("semaphore closed");

  auto bytes = source_bytes(attachment.source);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // An explicit model wins, then the custom block's model for a name that is not built in, then
  // the provider's default. A custom provider with no model set anywhere is sent "unknown".
  std::string model = settings.model                                                 ? *settings.model
                      : custom_image_model_ref(provider, settings.custom_image)       ? *settings.custom_image.model
                                                                                      : default_vision_model(provider);
  core::log::event(Level::Info, "Sending image for description",
                   {{"provider", provider},
                    {"model", model},
                    {"size", std::to_string(bytes->size())},
                    {"mime", attachment.mime_type}});

  // Each branch below assigns this, including those where the endpoint could not be built, so a
  // missing key is also recorded as a failure.
  std::expected<std::string, std::string> answer;
  if (provider == "openai" || provider == "groq") {
    auto endpoint = openai_vision_endpoint(provider, hosts_);
    answer = endpoint ? openai_describe_image(*endpoint, *bytes, attachment.mime_type, model)
                      : std::unexpected(std::move(endpoint.error()));
  } else if (provider == "anthropic") {
    answer = anthropic_describe_image(hosts_.anthropic, *bytes, attachment.mime_type, model);
  } else if (provider == "gemini") {
    answer = gemini_describe_image(hosts_.gemini, *bytes, attachment.mime_type, model);
  } else {
    // Any other name selects the custom block and is not itself sent; it appears only in logs,
    // metrics, errors and the result.
    auto endpoint = custom_image_config(provider, settings.custom_image);
    answer = endpoint ? openai_describe_image(*endpoint, *bytes, attachment.mime_type, model)
                      : std::unexpected(std::move(endpoint.error()));
  }
  if (!answer) {
    record_media_understanding_failure("image", provider, model, answer.error());
    return std::unexpected(std::move(answer.error()));
  }
  std::string description(core::trim_white_space(*answer));
  // A reply of only white space is a failure, which upholds the promise that a returned
  // description is never empty.
  if (description.empty()) {
    constexpr std::string_view kEmpty = "Image description returned empty text";
    record_media_understanding_failure("image", provider, model, kEmpty);
    return std::unexpected(std::string(kEmpty));
  }
  // `chars` is the string's size in bytes, so text outside ASCII counts higher than its number of
  // characters.
  core::log::event(Level::Info, "Image description complete",
                   {{"provider", provider}, {"model", model}, {"chars", std::to_string(description.size())}});
  return MediaUnderstanding{MediaType::Image, std::move(description), std::move(provider), std::move(model)};
}

bool EngineImageDescriptions::image_description_enabled() const {
  // A null engine reads as switched off. Callers should ask this before describer_for, which uses
  // the engine without a check.
  return engine_ != nullptr && engine_->settings().image_description;
}

std::unique_ptr<inputs::ImageDescriber> EngineImageDescriptions::describer_for(
    const types::CapabilityRouting& radur_routing) {
  // A copy, so folding the agent's target affects this describer alone. Its `max_concurrency` has
  // no effect, since the permits were sized when the engine was built.
  ImageSettings settings = engine_->settings();
  if (radur_routing.image_understanding) {
    types::fold_capability_target(*radur_routing.image_understanding, settings.provider, settings.model);
  }
  return std::make_unique<EngineDescriber>(engine_, std::move(settings), image_roots_);
}

}  // namespace corvexa::runtime::media
