/*
 * Lets HTTP clients generate images, audio and video through media providers and transcribe audio.
 * A generating request is read and validated, a driver is resolved from the synced cache, the
 * driver is called, and the resulting bytes are stored as uploads whose URLs go into the answer.
 * Speech and music share one template; video is split into a submission and a later poll that must
 * name the provider. Images and video fall back to what the provider returned when storing fails,
 * whereas audio has no such fallback and answers an error. Transcription goes the other way,
 * writing the body to a temporary file that is removed afterwards.
 */
#include "api/routes/media/media_routes.h"

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <system_error>
#include <map>

#include "api/http/error_body.h"
#include "api/http/json_body.h"
#include "api/http/query_string.h"
#include "api/routes/media/media_helpers.h"
#include "api/uploads/upload_store.h"
#include "core/base64.h"
#include "core/log.h"
#include "core/text.h"
#include "core/uuid.h"
#include "kernel/api/catalogue_port.h"
#include "runtime/catalog/model_catalog.h"
#include "runtime/media/transcription.h"
#include "runtime/media/video_generation.h"

namespace corvexa::api::routes::media {

namespace {

using core::log::Level;
using runtime::media::MediaImageRequest;
using runtime::media::MediaMusicRequest;
using runtime::media::MediaTaskStatus;
using runtime::media::MediaTtsRequest;
using runtime::media::MediaTtsResult;

// An absent value becomes JSON null, so the key stays in the answer and clients can rely on
// finding it.
Json optional_number(const auto& value) { return value ? Json(*value) : Json(); }

// A format missing from the table, including one in upper case, is served as "audio/mpeg".
std::string_view speech_mime(std::string_view format) {
  static const std::map<std::string_view, std::string_view> kTypes = {
      {"mp3", "audio/mpeg"}, {"wav", "audio/wav"},   {"ogg", "audio/ogg"},
      {"aac", "audio/aac"},  {"flac", "audio/flac"}, {"opus", "audio/opus"}};
  const auto it = kTypes.find(format);
  return it == kTypes.end() ? std::string_view("audio/mpeg") : it->second;
}

// Music players take fewer containers: AAC and Opus are served as MPEG audio.
std::string_view music_mime(std::string_view format) {
  // The remaining formats share the speech table, so "flac" is "audio/flac" for both routes.
  if (format == "aac" || format == "opus") return "audio/mpeg";
  return speech_mime(format);
}

// One image of a result: stored as an upload when it decodes and is a known
// image, else handed back as the provider gave it.
Json image_entry(const AppState& state, const runtime::media::GeneratedImage& image, std::size_t position) {
  // Built up front because three failures return it: data that does not decode, an unknown
  // signature and a failed save. Its "url" is null when the provider gave none.
  Json fallback = Json::object();
  fallback["data_base64"] = image.data_base64;
  fallback["url"] = image.url ? Json(*image.url) : Json();
  const auto bytes = core::base64_decode(image.data_base64);
  if (!bytes) return fallback;
  // The type comes from the decoded bytes, not from anything the provider claims, and it also
  // supplies the file extension.
  const auto kind = image_content_type(*bytes);
  if (!kind) {
    core::log::event(Level::Warn, "generated image has an unknown byte signature",
                     {{"index", std::to_string(position)}});
    return fallback;
  }
  // The first image of a result, if it is a PNG, is named "image_0.png".
  const std::string name = "image_" + std::to_string(position) + "." + std::string(kind->second);
  auto url = save_upload(state, *bytes, name, kind->first);
  if (!url) {
    core::log::event(Level::Warn, "Failed to save generated image: " + url.error());
    return fallback;
  }
  // A stored image is answered by its upload URL alone; the base64 data and the provider's own URL
  // are left out.
  Json entry = Json::object();
  entry["url"] = *url;
  return entry;
}

// Reads the JSON body as a Request and then runs its own validate, which returns a text only when
// it refuses. Either refusal comes back as a finished response, so callers can return the error
// unchanged and otherwise hold a validated request.
template <class Request>
std::expected<Request, HttpResponse> read_media_request(const HttpRequest& request) {
  auto body = read_json_body<Request>(request);
  if (!body) return std::unexpected(std::move(body.error()));
  if (auto refusal = body->validate()) return std::unexpected(to_response(ApiErrorResponse::bad_request(*refusal)));
  return std::move(*body);
}

// The audio of a speech or music result stored once; the answer's keys in
// the order the route gives.
std::expected<std::string, HttpResponse> store_audio(const AppState& state, const MediaTtsResult& audio,
                                                     std::string_view stem, std::string_view mime) {
  // The name joins stem and format, "speech.mp3" for example. The cause of a failed save goes
  // through internal_scrub, since without a stored file there is no URL to answer.
  auto url = save_upload(state, audio.audio_data, std::string(stem) + "." + audio.format, mime);
  if (!url) return std::unexpected(to_response(internal_scrub(url.error())));
  return std::move(*url);
}

// The "error" key appears only for a failed task, so clients should test "status" first.
Json video_task_status_json(const MediaTaskStatus& status, std::string_view task_id) {
  Json body = Json::object();
  body["status"] = status.word();
  body["task_id"] = task_id;
  if (status.state == MediaTaskStatus::State::Failed) body["error"] = status.error;
  return body;
}

}  // namespace

HttpResponse generate_image(const AppState& state, const HttpRequest& request) {
  auto body = read_media_request<MediaImageRequest>(request);
  if (!body) return std::move(body.error());
  // `driver` holds shared ownership, which keeps the driver alive through the call below even if
  // the cache drops it meanwhile.
  auto driver = resolve_driver(*media_drivers(state), body->provider, MediaCapability::ImageGeneration);
  if (!driver) return to_response(media_error_response(driver.error()));
  auto result = (*driver)->generate_image(*body);
  if (!result) return to_response(media_error_response(result.error()));

  Json images = Json::array();
  // Each image is stored on its own and keeps its position, so one that cannot be saved falls back
  // alone and does not fail the others.
  for (std::size_t i = 0; i < result->images.size(); ++i) images.push_back(image_entry(state, result->images[i], i));
  Json answer = Json::object();
  answer["images"] = std::move(images);
  answer["model"] = result->model;
  answer["provider"] = result->provider;
  answer["revised_prompt"] = result->revised_prompt ? Json(*result->revised_prompt) : Json();
  return json_response(answer);
}

namespace {

// One audio route: read and check the request, pick the driver for
// `capability` (or the named provider), call `generate`, store the audio
// once under "<stem>.<format>" and `mime` of its format, and answer with
// the keys in `order` ("url" and "format" first).
template <class Request, class Generate>
HttpResponse audio_route(const AppState& state, const HttpRequest& request, MediaCapability capability,
                         Generate generate, std::string_view stem, std::string_view (*mime)(std::string_view),
                         std::initializer_list<std::string_view> order) {
  auto body = read_media_request<Request>(request);
  if (!body) return std::move(body.error());
  auto driver = resolve_driver(*media_drivers(state), body->provider, capability);
  if (!driver) return to_response(media_error_response(driver.error()));
  // `generate` is the only step that differs in kind between speech and music; the rest varies by
  // the stem, the type function and the key order.
  std::expected<MediaTtsResult, MediaError> result = generate(**driver, *body);
  if (!result) return to_response(media_error_response(result.error()));
  auto url = store_audio(state, *result, stem, mime(result->format));
  if (!url) return std::move(url.error());
  // Holds every key that `order` may name. The lookup below uses `at`, which throws for any other
  // key, so a new key in a route's order must be added here as well.
  const Json values{{"provider", result->provider},
                    {"model", result->model},
                    {"duration_ms", optional_number(result->duration_ms)},
                    {"sample_rate", optional_number(result->sample_rate)}};
  Json answer = Json::object();
  answer["url"] = *url;
  answer["format"] = result->format;
  // Both routes answer the same six keys; only the sequence after "url" and "format" differs, as
  // set by each caller's list.
  for (std::string_view key : order) answer[std::string(key)] = values.at(std::string(key));
  return json_response(answer);
}

}  // namespace

HttpResponse synthesize_speech(const AppState& state, const HttpRequest& request) {
  // Only the request type is spelled out; the type of the callable is deduced from the lambda,
  // which binds the route to the driver's speech method.
  return audio_route<MediaTtsRequest>(
      state, request, MediaCapability::TextToSpeech,
      [](const MediaDriver& driver, const MediaTtsRequest& body) { return driver.synthesize_speech(body); }, "speech",
      speech_mime, {"provider", "model", "duration_ms", "sample_rate"});
}

HttpResponse generate_music(const AppState& state, const HttpRequest& request) {
  // Same path as speech, but with the music capability, the narrower type function and
  // "duration_ms" ahead of the provider.
  return audio_route<MediaMusicRequest>(
      state, request, MediaCapability::MusicGeneration,
      [](const MediaDriver& driver, const MediaMusicRequest& body) { return driver.generate_music(body); }, "music",
      music_mime, {"duration_ms", "provider", "model", "sample_rate"});
}

// Video takes long at every provider: the answer is the task to poll, with
// the provider that holds it.
HttpResponse submit_video(const AppState& state, const HttpRequest& request) {
  auto body = read_media_request<runtime::media::MediaVideoRequest>(request);
  if (!body) return std::move(body.error());
  auto driver = resolve_driver(*media_drivers(state), body->provider, MediaCapability::VideoGeneration);
  if (!driver) return to_response(media_error_response(driver.error()));
  // Only the submission happens here. The client must keep both returned values, because the
  // status route needs the task id in its path and the provider in its query.
  auto submitted = runtime::media::submit_video(**driver, *body);
  if (!submitted) return to_response(media_error_response(submitted.error()));
  Json answer = Json::object();
  answer["task_id"] = submitted->task_id;
  answer["provider"] = submitted->provider;
  return json_response(answer, 202);
}

HttpResponse video_task_status(const AppState& state, const HttpRequest& request) {
  const std::string task_id(request.param("task_id").value_or(""));
  auto query = QueryString::parse(request.query);
  if (!query) return plain_bad_request(query.error());
  // The provider is required: without it the request ends in a 400 before any driver is asked.
  const auto provider = query->text("provider");
  if (!provider) return to_response(ApiErrorResponse::bad_request("Missing required query parameter: provider"));
  // The task id means something only to the provider that issued it: no
  // detection, no routing.
  auto driver = media_drivers(state)->get_or_create(*provider);
  if (!driver) return to_response(media_error_response(driver.error()));
  auto status = (*driver)->poll_video(task_id);
  if (!status) return to_response(media_error_response(status.error()));
  // A failed task is also answered here as an ordinary status body, not as an error response; only
  // a poll that itself fails becomes an error. The result is fetched solely for a completed task.
  if (status->state != MediaTaskStatus::State::Completed) {
    return json_response(video_task_status_json(*status, task_id));
  }
  auto video = (*driver)->get_video_result(task_id);
  if (!video) return to_response(media_error_response(video.error()));

  // Starts as the provider's URL and is replaced only if the driver also handed over the bytes and
  // these were stored.
  std::string file_url = video->file_url;
  std::optional<std::string> source_url;
  // Present but empty data counts as no data, so no empty upload is created.
  if (video->video_data && !video->video_data->empty()) {
    const auto [mime, extension] = runtime::media::sniff_video_container(*video->video_data);
    auto stored = save_upload(state, *video->video_data, "video." + std::string(extension), mime);
    if (stored) {
      file_url = *stored;
      // Once "file_url" points at the upload, the provider's address is kept under "source_url";
      // that key is absent when "file_url" is still the provider's.
      source_url = video->file_url;
    } else {
      core::log::event(Level::Warn, "failed to persist a driver-fetched video, returning the provider URL",
                       {{"error", stored.error()}});
    }
  }
  Json result = Json::object();
  result["file_url"] = file_url;
  result["width"] = optional_number(video->width);
  result["height"] = optional_number(video->height);
  result["duration_secs"] = optional_number(video->duration_secs);
  result["provider"] = video->provider;
  result["model"] = video->model;
  if (source_url) result["source_url"] = *source_url;
  Json answer = Json::object();
  answer["status"] = "completed";
  answer["result"] = std::move(result);
  return json_response(answer);
}

HttpResponse list_media_providers(const AppState& state, const HttpRequest&) {
  const auto cache = media_drivers(state);
  // One catalogue snapshot for the whole answer.
  std::vector<types::ProviderInfo> providers;
  if (state.kernel && state.kernel->ports().catalogue) {
    providers = state.kernel->ports().catalogue->model_catalog()->providers();
  }
  // `listed` maps a provider id to its catalogue capabilities, while `candidates` keeps the order
  // of the answer, which the sorted map would lose.
  std::map<std::string, std::vector<std::string>, std::less<>> listed;
  std::vector<std::string> candidates;
  for (const auto& provider : providers) {
    if (provider.media_capabilities.empty()) continue;
    // An id that occurs twice stays one candidate at its first place, with the capabilities of its
    // last entry.
    if (!listed.contains(provider.id)) candidates.push_back(provider.id);
    listed[provider.id] = provider.media_capabilities;
  }
  // Built-in providers follow the catalogue's, skipping those already present, so none is listed
  // twice.
  for (std::string_view builtin : runtime::media::kBuiltinMediaProviders) {
    if (std::find(candidates.begin(), candidates.end(), builtin) == candidates.end()) candidates.emplace_back(builtin);
  }

  Json entries = Json::array();
  for (const std::string& name : candidates) {
    Json entry = Json::object();
    entry["name"] = name;
    // When a driver exists, its own capability list is shown and the catalogue's is ignored.
    if (auto driver = cache->get_or_create(name)) {
      entry["configured"] = (*driver)->is_configured();
      Json capabilities = Json::array();
      for (const auto capability : (*driver)->capabilities()) capabilities.push_back(capability_name(capability));
      entry["capabilities"] = std::move(capabilities);
    } else {
      // No driver: only a catalogue claim of image generation is shown.
      Json kept = Json::array();
      if (const auto it = listed.find(name); it != listed.end()) {
        for (const auto& capability : it->second) {
          if (capability == "image_generation") kept.push_back(capability);
        }
      }
      // A name with neither a driver nor an image generation claim is left out of the answer
      // altogether.
      if (kept.empty()) continue;
      entry["configured"] = false;
      entry["capabilities"] = std::move(kept);
    }
    entries.push_back(std::move(entry));
  }
  Json answer = Json::object();
  answer["providers"] = std::move(entries);
  return json_response(answer);
}

namespace {

// Removes the transcription's temporary file however the request ends.
class TempUploadGuard {
 public:
  explicit TempUploadGuard(std::filesystem::path path) : path_(std::move(path)) {}
  // The error-code overload keeps a failed removal from throwing out of the destructor; a file
  // that is already gone is no problem either.
  ~TempUploadGuard() {
    if (!path_) return;
    std::error_code ignored;
    std::filesystem::remove(*path_, ignored);
  }
  // Not copyable, since two guards on one path would let the first one destroyed delete a file
  // still in use.
  TempUploadGuard(const TempUploadGuard&) = delete;
  TempUploadGuard& operator=(const TempUploadGuard&) = delete;

 private:
  std::optional<std::filesystem::path> path_;
};

// The Content-Type before its first ";", trimmed, case kept; "audio/webm"
// when absent or not visible ASCII.
std::string base_content_type(const HttpRequest& request) {
  const auto header = request.headers.get("content-type");
  if (!header) return "audio/webm";
  for (const char c : *header) {
    // The cast makes bytes above 0x7F compare as large numbers where char is signed; otherwise
    // they would be negative.
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return "audio/webm";
  }
  // "audio/webm; codecs=opus" gives "audio/webm". Without a ";" the find returns npos and substr
  // keeps the whole value.
  return std::string(core::trim_white_space(header->substr(0, header->find(';'))));
}

}  // namespace

// Type, emptiness and size are checked before the disk is touched, so a refused request leaves no
// file. The transcriber takes a path instead of bytes, which is why the body is written out first.
HttpResponse transcribe_audio(const AppState& state, const HttpRequest& request) {
  const std::string content_type = base_content_type(request);
  if (!content_type.starts_with("audio/")) {
    return to_response(ApiErrorResponse::bad_request("Content-Type must be an audio type"));
  }
  if (request.body.empty()) return to_response(ApiErrorResponse::bad_request("Empty audio body"));
  if (request.body.size() > kMaxTranscribeBytes) {
    return json_response(Json{{"error", "Audio too large (max 10MB)"}}, 413);
  }
  // One configuration snapshot serves both the directory lookup and the transcription, so a reload
  // in between cannot mix two settings.
  const auto config = state.kernel->config_ref();
  const auto dir = uploads::upload_dir(*config, state.kernel->home_dir());
  if (auto ready = uploads::ensure_upload_dir(dir); !ready) return to_response(internal_scrub(ready.error().display()));
  // A fresh UUID keeps simultaneous requests from sharing a file; the filename is empty because
  // the body arrives without one.
  const std::string name = uploads::on_disk_name(core::Uuid::new_v4().to_string(), content_type, "");
  if (auto written = uploads::write_upload(dir, name, request.body); !written) {
    return to_response(internal_scrub(written.error().display()));
  }
  // Must stay in scope until the transcription returns, as `audio` refers to the file by path
  // only. Each return below then removes it.
  const TempUploadGuard guard(dir / name);
  const runtime::media::AudioAttachment audio{content_type, (dir / name).string(), request.body.size()};
  auto transcript = runtime::media::transcribe_audio(*config, audio);
  if (!transcript) return to_response(internal_scrub(transcript.error()));
  Json answer = Json::object();
  answer["text"] = transcript->text;
  answer["provider"] = transcript->provider;
  answer["model"] = transcript->model;
  return json_response(answer);
}

// The "{task_id}" segment has to keep the name that video_task_status asks for. Each handler is
// given the shared state through add_state_handler.
void register_media_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  add_state_handler(table, state, "/media/image", Method::Post, generate_image);
  add_state_handler(table, state, "/media/speech", Method::Post, synthesize_speech);
  add_state_handler(table, state, "/media/music", Method::Post, generate_music);
  add_state_handler(table, state, "/media/video", Method::Post, submit_video);
  add_state_handler(table, state, "/media/video/{task_id}", Method::Get, video_task_status);
  add_state_handler(table, state, "/media/providers", Method::Get, list_media_providers);
  add_state_handler(table, state, "/media/transcribe", Method::Post, transcribe_audio);
}

}  // namespace corvexa::api::routes::media
