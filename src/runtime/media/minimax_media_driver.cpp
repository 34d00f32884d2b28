/*
 * Serves image, speech, music and video generation through MiniMax's HTTP API. Each submitting
 * method checks the request, reads the key from the environment, builds a JSON body and hands it
 * to exchange(), which yields JSON only when transport, HTTP status, parsing and in-band status
 * all pass. Images, speech and music are answered in that one reply. Video takes separate calls in
 * order: submit_video returns a task id, poll_video reports its state, and get_video_result turns
 * a finished task into a download link. No method stores anything in the driver, so the caller has
 * to carry the id.
 */
#include "runtime/media/minimax_media_driver.h"

#include <cstdint>
#include <limits>

#include "core/env.h"
#include "core/http/proxied_client.h"
#include "core/log.h"
#include "runtime/mcp/oauth_metadata.h"
#include "runtime/media/media_driver_cache.h"

namespace corvexa::runtime::media {

namespace {

using core::http::Method;
using core::http::Request;

constexpr std::string_view kKeyVariable = "MINIMAX_API_KEY";
constexpr std::string_view kChinaKeyVariable = "MINIMAX_CN_API_KEY";
constexpr std::string_view kMissingKey =
    "MINIMAX_API_KEY not set. Get one at https://platform.minimax.io/user-center/basic-information/interface-key";

constexpr std::string_view kImageModel = "image-01";
constexpr std::string_view kSpeechModel = "speech-2.8-hd";
constexpr std::string_view kVoice = "English_Graceful_Lady";
constexpr std::string_view kVideoModel = "MiniMax-Hailuo-2.3";
constexpr std::string_view kMusicModel = "music-2.5";
constexpr std::string_view kFetchedVideoModel = "hailuo";
constexpr std::string_view kAudioFormat = "mp3";

// Image, speech and music replies carry the finished work, so they get the long wait; the video
// calls just start or look up a task.
constexpr std::chrono::seconds kSynchronousTimeout{180};
constexpr std::chrono::seconds kVideoTimeout{30};
// A reply with audio holds it as hex text: twice the audio, and room for
// the rest of the JSON.
constexpr std::size_t kMaxAudioReplyBytes = 2 * kMiniMaxMaxAudioBytes + 1024 * 1024;

// Neither request builder sets a deadline or a body limit, so what they return has to go through
// send_media_request or send_unchecked, which do.
Request get_request(std::string url, const std::string& key) {
  Request request;
  request.method = Method::Get;
  request.url = std::move(url);
  request.headers = {{"Authorization", "Bearer " + key}};
  return request;
}

Request post_request(std::string url, const std::string& key, const Json& body) {
  Request request;
  request.method = Method::Post;
  request.url = std::move(url);
  request.headers = {{"Authorization", "Bearer " + key}, {"Content-Type", "application/json"}};
  request.body = dump_json(body);
  return request;
}

// The member at `path` (object keys, in turn), or null when one is missing.
const Json* member_at(const Json& value, std::initializer_list<std::string_view> path) {
  // Walks by pointer, without copying. The result points into `value` and is valid only while that
  // document lives unchanged. For the path "data", "audio", a reply whose "data" is a string stops
  // at the second key and gives null.
  const Json* at = &value;
  for (std::string_view key : path) {
    if (!at->is_object()) return nullptr;
    const auto it = at->find(key);
    if (it == at->end()) return nullptr;
    at = &*it;
  }
  return at;
}

// A member of another type reads as missing, so callers cover both cases with one default or one
// error. The string is a copy and may outlive the reply.
std::optional<std::string> string_at(const Json& value, std::initializer_list<std::string_view> path) {
  const Json* at = member_at(value, path);
  if (at == nullptr || !at->is_string()) return std::nullopt;
  return at->get<std::string>();
}

std::optional<std::uint64_t> count_at(const Json& value, std::initializer_list<std::string_view> path) {
  const Json* at = member_at(value, path);
  // This test holds for signed and unsigned storage alike, so unsigned is read first to keep
  // values above the signed range. 1500 gives 1500; -1, 2.5 and "7" give nothing.
  if (at == nullptr || !at->is_number_integer()) return std::nullopt;
  if (at->is_number_unsigned()) return at->get<std::uint64_t>();
  const auto signed_value = at->get<std::int64_t>();
  if (signed_value < 0) return std::nullopt;
  return static_cast<std::uint64_t>(signed_value);
}

// Keeps the low 32 bits: 44100 stays 44100, while 4294967301 (2^32 + 5) gives 5.
std::optional<std::uint32_t> low_u32_at(const Json& value, std::initializer_list<std::string_view> path) {
  const auto count = count_at(value, path);
  if (!count) return std::nullopt;
  return static_cast<std::uint32_t>(*count);
}

// The exchange every call but the result fetch shares: a 2xx reply that
// parses and passes the in-band status.
std::expected<Json, MediaError> exchange(Request request, std::chrono::seconds timeout, std::size_t max_body) {
  auto response = send_media_request(std::move(request), timeout, max_body);
  if (!response) return std::unexpected(std::move(response.error()));
  auto reply = parse_media_json(response->body);
  if (!reply) return std::unexpected(std::move(reply.error()));
  // MiniMax can refuse a request inside a 2xx reply. Without this check the refusal would show up
  // later as a missing field, with its reason lost.
  if (auto refused = minimax_base_resp_error(*reply)) return std::unexpected(std::move(*refused));
  return std::move(*reply);
}

// A request whose HTTP status is not looked at: only a failed transfer is
// an error.
std::expected<std::string, MediaError> send_unchecked(Request request) {
  // These limits are set by hand because send_media_request, which would set them, also turns a
  // non-2xx status into an error before base_resp could be read. The caller has to judge the body
  // instead.
  request.deadline = core::http::Clock::now() + kVideoTimeout;
  request.max_body_bytes = core::http::kDefaultMaxBodyBytes;
  auto response = core::http::proxied_client()->send(request);
  if (!response) return std::unexpected(MediaError::http(response.error().display()));
  return std::move(response->body);
}

// The audio of a speech or music reply, decoded from its hex text.
std::expected<std::string, MediaError> hex_audio(const Json& reply, std::string_view no_audio,
                                                 std::string_view too_large) {
  const auto text = string_at(reply, {"data", "audio"});
  if (!text) return std::unexpected(MediaError::other(std::string(no_audio)));
  auto audio = decode_hex_text(*text);
  if (!audio) return std::unexpected(MediaError::other("Failed to decode hex audio: " + audio.error()));
  // The reply limit alone does not enforce this one: its extra 1 MiB of text could hold 512 KiB
  // more audio than allowed.
  if (audio->size() > kMiniMaxMaxAudioBytes) {
    return std::unexpected(MediaError::other(std::string(too_large) + std::to_string(audio->size()) + " bytes"));
  }
  return std::move(*audio);
}

// The status word of a video task reply; "unknown" when it has none.
std::string task_status_word(const Json& reply) { return string_at(reply, {"status"}).value_or("unknown"); }

}  // namespace

// Reads the refusal MiniMax puts in base_resp. A reply without that block, or with a code that is
// not an integer, counts as accepted, and so does code 0. The codes listed below get kinds of
// their own, so that callers can tell a rate limit from a bad request; the rest become Api errors.
std::optional<MediaError> minimax_base_resp_error(const Json& reply) {
  const Json* block = member_at(reply, {"base_resp"});
  if (block == nullptr || !block->is_object()) return std::nullopt;
  const Json* code_value = member_at(*block, {"status_code"});
  if (code_value == nullptr || !code_value->is_number_integer()) return std::nullopt;
  // A code past the signed 64-bit range is no code MiniMax sends.
  if (code_value->is_number_unsigned() &&
      code_value->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::nullopt;
  }
  const auto code = code_value->get<std::int64_t>();
  if (code == 0) return std::nullopt;
  std::string message = string_at(*block, {"status_msg"}).value_or("unknown error");
  switch (code) {
    case 1002:
      return MediaError{MediaError::Kind::RateLimited, std::move(message)};
    case 1004:
      return MediaError::missing_key(std::move(message));
    case 1026:
    case 1027:
      return MediaError{MediaError::Kind::ContentFiltered, std::move(message)};
    case 2013:
      return MediaError::invalid_request(std::move(message));
    default:
      // Here `status` holds MiniMax's own code, not an HTTP status. The field has 16 bits, so the
      // low ones are kept: 2056 stays 2056, 70000 becomes 4464. The unsigned step gives negative
      // codes a defined result; -1 becomes 65535.
      return MediaError::api(static_cast<std::uint16_t>(static_cast<std::uint64_t>(code) & 0xFFFF),
                             std::move(message));
  }
}

// Two digits make one byte, in either case: "4F" gives 4 * 16 + 15 = 79. Empty text gives an empty
// string. The error is plain text without a kind, which hex_audio wraps.
std::expected<std::string, std::string> decode_hex_text(std::string_view text) {
  if (text.size() % 2 != 0) return std::unexpected(std::string("Odd number of digits"));
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = digit(text[i]);
    const int low = digit(text[i + 1]);
    if (high < 0 || low < 0) {
      // Names the first bad character of the pair, counted in bytes from 0: "4g" fails at position
      // 1, "g4" at 0.
      const std::size_t at = high < 0 ? i : i + 1;
      return std::unexpected("Invalid character '" + std::string(1, text[at]) + "' at position " + std::to_string(at));
    }
    out.push_back(static_cast<char>(high * 16 + low));
  }
  return out;
}

// An empty URL selects the built-in one. Members are initialised in declaration order, so
// base_url_ must stay declared before china_region_, which searches it.
MiniMaxMediaDriver::MiniMaxMediaDriver(std::string_view base_url)
    : base_url_(strip_trailing_slashes(base_url.empty() ? kMiniMaxMediaBaseUrl : base_url)),
      china_region_(base_url_.find(kMiniMaxChinaDomain) != std::string::npos) {}

// The cache selects drivers by this list, so it has to match the operations implemented below.
std::vector<MediaCapability> MiniMaxMediaDriver::capabilities() const {
  return {MediaCapability::ImageGeneration, MediaCapability::TextToSpeech, MediaCapability::VideoGeneration,
          MediaCapability::MusicGeneration};
}

std::expected<std::string, MediaError> MiniMaxMediaDriver::api_key() const {
  // The region's own key comes first and the other is the fallback. On a China URL
  // MINIMAX_CN_API_KEY wins when both are set, and MINIMAX_API_KEY still serves when it is the
  // only one.
  const std::string_view order[2] = {china_region_ ? kChinaKeyVariable : kKeyVariable,
                                     china_region_ ? kKeyVariable : kChinaKeyVariable};
  for (std::string_view variable : order) {
    if (auto key = core::env_get(variable)) return std::move(*key);
  }
  return std::unexpected(MediaError::missing_key(std::string(kMissingKey)));
}

// Runs the same lookup as a real call, so the two agree on which variables count.
bool MiniMaxMediaDriver::is_configured() const { return api_key().has_value(); }

std::expected<MediaImageResult, MediaError> MiniMaxMediaDriver::generate_image(
    const MediaImageRequest& request) const {
  // Checked before the key, so a bad request is reported as such even with no key set, and nothing
  // is sent.
  if (auto refusal = request.validate()) return std::unexpected(MediaError::invalid_request(std::move(*refusal)));
  auto key = api_key();
  if (!key) return std::unexpected(std::move(key.error()));
  const std::string model = request.model.value_or(std::string(kImageModel));
  Json body = Json::object();
  body["model"] = model;
  body["prompt"] = request.prompt;
  body["n"] = request.count;
  body["response_format"] = "url";
  // Options the caller left out stay out of the body too, which leaves the choice to MiniMax
  // instead of sending nulls.
  if (request.aspect_ratio) body["aspect_ratio"] = *request.aspect_ratio;
  if (request.width) body["width"] = *request.width;
  if (request.height) body["height"] = *request.height;
  if (request.seed) body["seed"] = *request.seed;
  auto reply = exchange(post_request(base_url_ + "/image_generation", *key, body), kSynchronousTimeout,
                        core::http::kDefaultMaxBodyBytes);
  if (!reply) return std::unexpected(std::move(reply.error()));

  MediaImageResult result;
  result.model = model;
  result.provider = "minimax";
  if (const Json* data = member_at(*reply, {"data"}); data != nullptr && data->is_object()) {
    if (const Json* urls = member_at(*data, {"image_urls"}); urls != nullptr && urls->is_array()) {
      for (const Json& url : *urls) {
        if (url.is_string()) result.images.push_back(GeneratedImage{{}, url.get<std::string>()});
      }
    }
    // Links were asked for above, but inline images are taken as well when the reply has them.
    if (const Json* images = member_at(*data, {"image_base64"}); images != nullptr && images->is_array()) {
      for (const Json& image : *images) {
        if (!image.is_string()) continue;
        // get_ref measures the text without copying it. An image over the limit is skipped alone,
        // so the others in the reply are still returned.
        if (image.get_ref<const std::string&>().size() > kMiniMaxMaxImageBase64Bytes) {
          core::log::event(core::log::Level::Warn, "MiniMax image base64 exceeds 10MB, skipping");
          continue;
        }
        result.images.push_back(GeneratedImage{image.get<std::string>(), std::nullopt});
      }
    }
  }
  // Also reached when the reply held nothing but oversized inline images, so a success carries at
  // least one image.
  if (result.images.empty()) return std::unexpected(MediaError::other("No images returned by MiniMax"));
  return result;
}

std::expected<MediaTtsResult, MediaError> MiniMaxMediaDriver::synthesize_speech(const MediaTtsRequest& request) const {
  if (auto refusal = request.validate()) return std::unexpected(MediaError::invalid_request(std::move(*refusal)));
  auto key = api_key();
  if (!key) return std::unexpected(std::move(key.error()));
  const std::string model = request.model.value_or(std::string(kSpeechModel));
  Json voice = Json::object();
  voice["voice_id"] = request.voice.value_or(std::string(kVoice));
  if (request.speed) voice["speed"] = static_cast<double>(*request.speed);
  Json audio_setting = Json::object();
  if (request.format) audio_setting["format"] = *request.format;
  Json body = Json::object();
  body["model"] = model;
  body["text"] = request.text;
  body["voice_setting"] = std::move(voice);
  // hex_audio decodes nothing but hex, so this value and that function belong together;
  // generate_music relies on the same pair.
  body["output_format"] = "hex";
  body["audio_setting"] = std::move(audio_setting);
  if (request.language) body["language_boost"] = *request.language;
  auto reply = exchange(post_request(base_url_ + "/t2a_v2", *key, body), kSynchronousTimeout, kMaxAudioReplyBytes);
  if (!reply) return std::unexpected(std::move(reply.error()));
  auto audio = hex_audio(*reply, "No audio data in MiniMax response", "Audio data too large: ");
  if (!audio) return std::unexpected(std::move(audio.error()));
  MediaTtsResult result;
  result.audio_data = std::move(*audio);
  // The format the reply names goes ahead of the requested one, which the caller may have left
  // unset.
  result.format = string_at(*reply, {"extra_info", "audio_format"}).value_or(std::string(kAudioFormat));
  result.provider = "minimax";
  result.model = model;
  result.duration_ms = count_at(*reply, {"extra_info", "audio_length"});
  result.sample_rate = low_u32_at(*reply, {"extra_info", "audio_sample_rate"});
  return result;
}

std::expected<MediaTtsResult, MediaError> MiniMaxMediaDriver::generate_music(const MediaMusicRequest& request) const {
  if (auto refusal = request.validate()) return std::unexpected(MediaError::invalid_request(std::move(*refusal)));
  auto key = api_key();
  if (!key) return std::unexpected(std::move(key.error()));
  const std::string model = request.model.value_or(std::string(kMusicModel));
  Json audio_setting = Json::object();
  if (request.format) audio_setting["format"] = *request.format;
  Json body = Json::object();
  body["model"] = model;
  body["output_format"] = "hex";
  if (request.prompt) body["prompt"] = *request.prompt;
  if (request.lyrics) body["lyrics"] = *request.lyrics;
  if (request.instrumental) body["is_instrumental"] = true;
  body["audio_setting"] = std::move(audio_setting);
  auto reply =
      exchange(post_request(base_url_ + "/music_generation", *key, body), kSynchronousTimeout, kMaxAudioReplyBytes);
  if (!reply) return std::unexpected(std::move(reply.error()));
  auto audio = hex_audio(*reply, "No audio data in MiniMax music response", "Music data too large: ");
  if (!audio) return std::unexpected(std::move(audio.error()));
  MediaTtsResult result;
  result.audio_data = std::move(*audio);
  // Unlike speech, the format is not read from the reply: it is the requested one, or mp3 when
  // none was requested.
  result.format = request.format.value_or(std::string(kAudioFormat));
  result.provider = "minimax";
  result.model = model;
  result.duration_ms = count_at(*reply, {"extra_info", "music_duration"});
  result.sample_rate = low_u32_at(*reply, {"extra_info", "music_sample_rate"});
  return result;
}

std::expected<MediaVideoSubmitResult, MediaError> MiniMaxMediaDriver::submit_video(
    const MediaVideoRequest& request) const {
  if (auto refusal = request.validate()) return std::unexpected(MediaError::invalid_request(std::move(*refusal)));
  auto key = api_key();
  if (!key) return std::unexpected(std::move(key.error()));
  Json body = Json::object();
  body["model"] = request.model.value_or(std::string(kVideoModel));
  body["prompt"] = request.prompt;
  if (request.duration_secs) body["duration"] = *request.duration_secs;
  if (request.resolution) body["resolution"] = *request.resolution;
  if (request.optimize_prompt) body["prompt_optimizer"] = *request.optimize_prompt;
  // A reference image goes as MiniMax's first frame, so a request that the
  // check let through on its image alone asks for what it meant.
  if (request.image_url) body["first_frame_image"] = *request.image_url;
  auto reply = exchange(post_request(base_url_ + "/video_generation", *key, body), kVideoTimeout,
                        core::http::kDefaultMaxBodyBytes);
  if (!reply) return std::unexpected(std::move(reply.error()));
  auto task_id = string_at(*reply, {"task_id"});
  // Without the id the task could be neither polled nor fetched, so this is an error although
  // MiniMax accepted the request.
  if (!task_id) return std::unexpected(MediaError::other("No task_id in video generation response"));
  return MediaVideoSubmitResult{std::move(*task_id), "minimax"};
}

std::expected<MediaTaskStatus, MediaError> MiniMaxMediaDriver::poll_video(std::string_view task_id) const {
  auto key = api_key();
  if (!key) return std::unexpected(std::move(key.error()));
  // Percent-encoding keeps an id with characters such as '&' or '#' from changing the rest of the
  // query.
  auto reply = exchange(get_request(base_url_ + "/query/video_generation?task_id=" +
                                        mcp::percent_encode_param(task_id),
                                    *key),
                        kVideoTimeout, core::http::kDefaultMaxBodyBytes);
  if (!reply) return std::unexpected(std::move(reply.error()));
  using State = MediaTaskStatus::State;
  const std::string word = task_status_word(*reply);
  const std::pair<std::string_view, State> states[] = {
      {"Preparing", State::Pending},
      {"Queueing", State::Queued},
      {"Processing", State::Processing},
      {"Success", State::Completed},
  };
  for (const auto& [name, state] : states) {
    if (word == name) return MediaTaskStatus{state, {}};
  }
  // A failed task is still a successful poll: the failure is in the returned state, while the
  // error side means that the question itself failed.
  if (word == "Fail") return MediaTaskStatus{State::Failed, "Video generation failed"};
  // A new or missing status word counts as still running, so a caller goes on polling rather than
  // giving up on the task.
  return MediaTaskStatus{State::Processing, {}};
}

std::expected<MediaVideoResult, MediaError> MiniMaxMediaDriver::get_video_result(std::string_view task_id) const {
  auto key = api_key();
  if (!key) return std::unexpected(std::move(key.error()));
  // The task is fetched again rather than taken from an earlier poll, since poll_video does not
  // hand on the file id that the next request needs.
  auto task_body =
      send_unchecked(get_request(base_url_ + "/query/video_generation?task_id=" + mcp::percent_encode_param(task_id),
                                 *key));
  if (!task_body) return std::unexpected(std::move(task_body.error()));
  auto task = parse_media_json(*task_body);
  if (!task) return std::unexpected(std::move(task.error()));
  // exchange() makes this check for the other calls; send_unchecked returns raw text, so parsing
  // and the in-band status are handled here.
  if (auto refused = minimax_base_resp_error(*task)) return std::unexpected(std::move(*refused));
  const std::string word = task_status_word(*task);
  if (word != "Success") return std::unexpected(MediaError::other("Video task not completed, status: " + word));
  const auto file_id = string_at(*task, {"file_id"});
  if (!file_id) return std::unexpected(MediaError::other("No file_id in completed video task"));

  auto file_body =
      send_unchecked(get_request(base_url_ + "/files/retrieve?file_id=" + mcp::percent_encode_param(*file_id), *key));
  if (!file_body) return std::unexpected(std::move(file_body.error()));
  auto file = parse_media_json(*file_body);
  if (!file) {
    constexpr std::string_view kLead = "Failed to parse response: ";
    // parse_media_json put its own lead before the parser's message, and it is cut off so that the
    // text does not carry two: "Failed to parse response: X" becomes "Failed to parse file
    // response: X". `text` is used because display() would add "HTTP error: " in front.
    std::string text = file.error().text;
    if (text.starts_with(kLead)) text.erase(0, kLead.size());
    return std::unexpected(MediaError::http("Failed to parse file response: " + text));
  }
  auto url = string_at(*file, {"file", "download_url"});
  if (!url) return std::unexpected(MediaError::other("No download_url in file response"));
  // Only the link is handed back. The file itself is not downloaded, so video_data stays empty,
  // and so does duration_secs.
  MediaVideoResult result;
  result.file_url = std::move(*url);
  result.provider = "minimax";
  // The driver keeps no record of the model that submit_video asked for, so a fixed word is given
  // here.
  result.model = std::string(kFetchedVideoModel);
  result.width = low_u32_at(*task, {"video_width"});
  result.height = low_u32_at(*task, {"video_height"});
  return result;
}

}  // namespace corvexa::runtime::media
