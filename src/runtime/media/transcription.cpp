/*
 * Turns an audio file into text by posting it to a Whisper-style transcription endpoint.
 * transcribe_audio reads the settings, picks a provider (configured, else detected from the key
 * variables), waits for a permit, loads the file and chooses a model. It then passes a WhisperCall
 * without URL or key to transcribe_with_provider, which fills those in for a built-in or custom
 * endpoint, and whisper_transcribe does the exchange. The calls share one process-wide gate of
 * permits, held from before the file is read until the call returns.
 */
#include "runtime/media/transcription.h"

#include <array>
#include <filesystem>
#include <system_error>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/env.h"
#include "core/fs.h"
#include "core/http/http_client.h"
#include "core/http/multipart.h"
#include "core/http/proxied_client.h"
#include "core/http/status_text.h"
#include "core/log.h"
#include "core/serde/json_value.h"
#include "core/text.h"

namespace corvexa::runtime::media {

namespace {

using core::log::Level;

constexpr std::chrono::seconds kDefaultTranscriptionTimeout{60};

struct WhisperEndpoint {
  std::string_view provider;
  std::string_view url;
  std::array<std::string_view, 2> key_variables;
};

// Having a row here is what makes a provider built in. Detection and default models keep their own
// tables in detect_audio_provider and default_audio_model, so a new provider needs a row there
// too; without one it is not auto-detected and its model falls back to whisper-1.
constexpr WhisperEndpoint kWhisperEndpoints[] = {
    {"groq", "https://api.groq.com/openai/v1/audio/transcriptions", {"GROQ_API_KEY", ""}},
    {"openai", "https://api.openai.com/v1/audio/transcriptions", {"OPENAI_API_KEY", ""}},
    {"minimax", "https://api.minimax.io/v1/audio/transcriptions", {"MINIMAX_API_KEY", "MINIMAX_CN_API_KEY"}},
    {"together", "https://api.together.xyz/v1/audio/transcriptions", {"TOGETHER_API_KEY", ""}},
    {"fireworks", "https://api.fireworks.ai/inference/v1/audio/transcriptions", {"FIREWORKS_API_KEY", ""}},
    {"siliconflow", "https://api.siliconflow.cn/v1/audio/transcriptions", {"SILICONFLOW_API_KEY", ""}},
};

// A key variable counts when it is set and not blank.
std::optional<std::string> present(std::string_view variable) {
  if (variable.empty()) return std::nullopt;
  auto value = core::env_get(variable);
  if (!value || core::trim_white_space(*value).empty()) return std::nullopt;
  return value;
}

// The engine's permits: a plain counting gate, waited for without a limit.
class TranscriptionPermits {
 public:
  // Gives the permit back on scope exit, error returns included. It does not take one: acquire()
  // must have returned first, or the count would drop below what is running. Copying is deleted
  // because two copies would release the same permit twice.
  class Held {
   public:
    explicit Held(TranscriptionPermits& owner) : owner_(owner) {}
    ~Held() { owner_.release(); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

   private:
    TranscriptionPermits& owner_;
  };

  static TranscriptionPermits& instance() {
    static TranscriptionPermits permits;
    return permits;
  }

  void acquire() {
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [&] { return running_ < kMaxConcurrentTranscriptions; });
    ++running_;
  }

 private:
  void release() {
    {
      std::lock_guard lock(mutex_);
      --running_;
    }
    // One permit came free, so one waiter is enough; notifying after the lock is let go spares it
    // from waking into a held mutex.
    freed_.notify_one();
  }

  std::mutex mutex_;
  std::condition_variable freed_;
  std::size_t running_ = 0;  // guarded by mutex_
};

// What the `[media]` section says for transcription.
struct AudioSettings {
  std::optional<std::string> provider;
  std::optional<std::string> model;
  std::optional<std::string> language;
  std::optional<std::string> prompt;
  std::chrono::seconds timeout = kDefaultTranscriptionTimeout;
  std::string custom_base_url;
  std::string custom_api_key_env;
  bool custom_key_required = false;
  std::optional<std::string> custom_model;
};

// A value of the wrong kind counts as missing, so a number under audio_model falls back as if the
// key were absent.
std::optional<std::string> text_at(const core::serde::Value* value) {
  if (value == nullptr || value->kind() != core::serde::Kind::String) return std::nullopt;
  return value->as_string();
}

AudioSettings audio_settings(const types::KernelConfig& config) {
  AudioSettings out;
  const auto& media = config.media;
  out.provider = text_at(media.find("audio_provider"));
  out.model = text_at(media.find("audio_model"));
  out.language = text_at(media.find("audio_language"));
  out.prompt = text_at(media.find("audio_prompt"));
  // Zero or a value of another kind keeps the 60-second default, and anything over an hour is cut
  // to it: 90 gives 90 s, 7200 gives 3600 s.
  if (const auto* secs = media.find("transcription_timeout_secs");
      secs != nullptr && secs->kind() == core::serde::Kind::UInt && secs->as_uint() > 0) {
    out.timeout = std::chrono::seconds(std::min<std::uint64_t>(secs->as_uint(), 3600));
  }
  if (const auto* custom = media.find("custom_stt"); custom != nullptr && custom->kind() == core::serde::Kind::Map) {
    const auto& table = custom->as_map();
    out.custom_base_url = text_at(core::serde::find(table, "base_url")).value_or("");
    out.custom_api_key_env = text_at(core::serde::find(table, "api_key_env")).value_or("");
    out.custom_model = text_at(core::serde::find(table, "model"));
    if (const auto* required = core::serde::find(table, "key_required");
        required != nullptr && required->kind() == core::serde::Kind::Bool) {
      out.custom_key_required = required->as_bool();
    }
  }
  // The global `[capabilities]` nominee folds onto the section: a provider
  // that differs replaces it and drops its model; a model replaces the model.
  if (config.capabilities.speech_to_text) {
    // Runs last because it edits provider and model in place after the section has filled them.
    // custom_model is not passed, so a nominee leaves it alone.
    types::fold_capability_target(*config.capabilities.speech_to_text, out.provider, out.model);
  }
  return out;
}

const WhisperEndpoint* whisper_endpoint(std::string_view provider) {
  for (const auto& endpoint : kWhisperEndpoints) {
    if (endpoint.provider == provider) return &endpoint;
  }
  return nullptr;
}

struct WhisperCall {
  std::string url;
  std::string key;
  std::string model;
  std::string file_name;
  std::string mime_type;
  std::optional<std::string> language;
  std::optional<std::string> prompt;
  std::chrono::seconds timeout;
};

std::expected<std::string, std::string> whisper_transcribe(const WhisperCall& call, std::string_view audio) {
  if (auto checked = core::http::check_media_type(call.mime_type); !checked) {
    return std::unexpected("Failed to set MIME type: " + checked.error());
  }
  core::http::MultipartForm form;
  form.add_file("file", call.file_name, call.mime_type, audio);
  form.add_text("model", call.model);
  form.add_text("response_format", "text");
  if (call.language) form.add_text("language", *call.language);
  if (call.prompt) form.add_text("prompt", *call.prompt);

  core::http::Request request;
  request.method = core::http::Method::Post;
  request.url = call.url;
  request.headers = {{"Content-Type", form.content_type()}};
  // Without a key the header is left out altogether, which lets a custom endpoint run without
  // authentication.
  if (!call.key.empty()) request.headers.emplace_back("Authorization", "Bearer " + call.key);
  request.body = form.body();
  // The deadline is a point in time set just before sending, so neither the wait for a permit nor
  // an earlier attempt uses it up.
  request.deadline = core::http::Clock::now() + call.timeout;
  auto response = core::http::proxied_client()->send(request);
  if (!response) {
    core::log::event(Level::Warn, "Whisper transcription request failed", {{"error", response.error().display()}});
    return std::unexpected("Transcription request failed");
  }
  if (!response->is_success()) {
    core::log::event(Level::Warn, "Whisper transcription returned non-2xx",
                     {{"status", std::to_string(response->status)}, {"body", response->body}});
    return std::unexpected("Transcription API error (" + core::http::status_with_reason(response->status) + ")");
  }
  // The request asks for plain text, but an endpoint may still answer in JSON: {"text": "hello"}
  // gives hello. Anything else is taken as the transcript itself, so a body of 42, which parses as
  // a number, comes back as 42.
  if (auto json = core::serde::parse_json_value(response->body); json && json->is_object()) {
    if (const auto text = json->find("text"); text != json->end() && text->is_string()) return text->get<std::string>();
  }
  return std::move(response->body);
}

std::expected<std::string, std::string> transcribe_with_provider(const AudioSettings& settings,
                                                                 const std::string& provider, WhisperCall call,
                                                                 std::string_view audio) {
  if (const auto* endpoint = whisper_endpoint(provider)) {
    std::optional<std::string> key;
    for (std::string_view variable : endpoint->key_variables) {
      // Once found, a key is kept, so MINIMAX_API_KEY wins over MINIMAX_CN_API_KEY when both are
      // set.
      if (!key) key = present(variable);
    }
    if (!key) return std::unexpected(std::string(endpoint->key_variables[0]) + " not set");
    call.url = std::string(endpoint->url);
    call.key = std::move(*key);
    return whisper_transcribe(call, audio);
  }
  // Without this branch the two names would fall through to the custom endpoint below and be sent
  // to its URL.
  if (provider == "gemini" || provider == "elevenlabs") {
    return std::unexpected("Speech-to-text through " + provider + " is not available in this build");
  }
  // The custom endpoint: its URL is the whole endpoint, its key optional.
  if (settings.custom_base_url.empty()) {
    return std::unexpected("Audio provider '" + provider +
                           "' is not a built-in provider and [media.custom_stt] base_url is not set. Add `base_url = "
                           "\"http://<host>/v1/audio/transcriptions\"` to [media.custom_stt] in config.toml.");
  }
  std::string key;
  if (!settings.custom_api_key_env.empty()) {
    // A blank or unset variable is an error just when key_required is set; otherwise the key stays
    // empty and the request goes out unauthenticated.
    if (auto value = present(settings.custom_api_key_env)) {
      key = std::move(*value);
    } else if (settings.custom_key_required) {
      return std::unexpected("Custom STT provider '" + provider + "' requires an API key but env var '" +
                             settings.custom_api_key_env + "' is not set or empty.");
    }
  }
  call.url = settings.custom_base_url;
  call.key = std::move(key);
  auto first = whisper_transcribe(call, audio);
  // Any failure of the first try leads to a second, not just an unknown model, so with the default
  // timeout the two can last about 120 s together. When the fallback model was already the one
  // asked for, a retry would send the same request again, so the first answer stands.
  if (first || call.model == kCustomSttFallbackModel) return first;
  core::log::event(Level::Warn, "custom STT model unavailable; retrying with the fallback Whisper model",
                   {{"provider", provider},
                    {"from", call.model},
                    {"to", std::string(kCustomSttFallbackModel)},
                    {"error", first.error()}});
  call.model = std::string(kCustomSttFallbackModel);
  return whisper_transcribe(call, audio);
}

// The extension of a recording by its MIME type, else by its path, else
// "wav".
std::string audio_extension(const AudioAttachment& audio) {
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {"audio/mpeg", "mp3"}, {"audio/mp3", "mp3"},  {"audio/wav", "wav"},  {"audio/x-wav", "wav"},
      {"audio/ogg", "ogg"},  {"audio/opus", "opus"}, {"audio/webm", "webm"}, {"audio/flac", "flac"},
      {"audio/mp4", "m4a"},  {"audio/x-m4a", "m4a"}, {"audio/aac", "aac"},  {"video/mp4", "mp4"},
      {"video/webm", "webm"},
  };
  // Parameters are cut off before the lookup: audio/ogg; codecs=opus becomes audio/ogg and gives
  // ogg. With no semicolon find returns npos and the whole type is kept. Lower-casing follows
  // because MIME types ignore case.
  std::string base = audio.mime_type.substr(0, audio.mime_type.find(';'));
  for (char& c : base) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  for (const auto& [type, extension] : kTypes) {
    if (base == type) return std::string(extension);
  }
  // Taking the file name first keeps a dot in a directory from counting: /a.b/clip gives wav. The
  // last dot decides, so memo.01.MP3 gives mp3, and a leading dot as in .hidden does not start an
  // extension.
  const std::string name = std::filesystem::path(audio.path).filename().string();
  const auto dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) {
    std::string extension = name.substr(dot + 1);
    for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return extension;
  }
  return "wav";
}

}  // namespace

std::optional<std::string> detect_audio_provider() {
  struct Row {
    std::array<std::string_view, 2> variables;
    std::string_view provider;
  };
  // Order is priority: with both GROQ_API_KEY and OPENAI_API_KEY set, groq is chosen.
  static constexpr Row kRows[] = {
      {{"GROQ_API_KEY", ""}, "groq"},
      {{"OPENAI_API_KEY", ""}, "openai"},
      {{"GEMINI_API_KEY", "GOOGLE_API_KEY"}, "gemini"},
      {{"ELEVENLABS_API_KEY", ""}, "elevenlabs"},
      {{"MINIMAX_API_KEY", "MINIMAX_CN_API_KEY"}, "minimax"},
      {{"FIREWORKS_API_KEY", ""}, "fireworks"},
      {{"TOGETHER_API_KEY", ""}, "together"},
      {{"SILICONFLOW_API_KEY", ""}, "siliconflow"},
  };
  for (const Row& row : kRows) {
    for (std::string_view variable : row.variables) {
      if (present(variable)) return std::string(row.provider);
    }
  }
  return std::nullopt;
}

std::string default_audio_model(std::string_view provider) {
  static const std::pair<std::string_view, std::string_view> kModels[] = {
      {"groq", "whisper-large-v3-turbo"}, {"openai", "whisper-1"},
      {"gemini", "gemini-2.0-flash"},     {"elevenlabs", "scribe_v1"},
      {"minimax", "speech-01-turbo"},     {"together", "whisper-large-v3-turbo"},
      {"fireworks", "whisper-v3-turbo"},  {"siliconflow", "FunAudioLLM/SenseVoiceSmall"},
  };
  for (const auto& [name, model] : kModels) {
    if (name == provider) return std::string(model);
  }
  // Reached by custom providers for which no model is configured.
  return "whisper-1";
}

std::expected<Transcript, std::string> transcribe_audio(const types::KernelConfig& config,
                                                        const AudioAttachment& audio) {
  const AudioSettings settings = audio_settings(config);
  std::string provider;
  if (settings.provider) {
    provider = *settings.provider;
  } else if (auto detected = detect_audio_provider()) {
    provider = std::move(*detected);
    core::log::event(Level::Warn, "No audio provider configured; auto-detected one from the environment",
                     {{"detected_provider", provider}});
  } else {
    return std::unexpected("No audio transcription provider configured. Set [media] audio_provider in config.toml.");
  }

  TranscriptionPermits& permits = TranscriptionPermits::instance();
  // Taken before the file is read, so that waiting calls hold no audio in memory. Held must follow
  // at once: an exit between the two lines would lose the permit for good.
  permits.acquire();
  const TranscriptionPermits::Held held(permits);

  std::error_code size_error;
  // The error_code form does not throw. If the size cannot be told, the read below still goes
  // ahead and reports its own failure.
  const auto size = std::filesystem::file_size(audio.path, size_error);
  if (!size_error && size > kMaxTranscriptionBytes) {
    return std::unexpected("Audio file '" + audio.path + "' is larger than the transcription limit");
  }
  auto bytes = core::read_file(audio.path);
  if (!bytes) return std::unexpected("Failed to read audio file '" + audio.path + "': " + bytes.error().display());

  const std::string extension = audio_extension(audio);
  std::string model;
  // Order of choice: the section's or nominee's model, then the custom_stt model for a provider
  // that is neither built in nor one of the two refused names, then the default table.
  if (settings.model) {
    model = *settings.model;
  } else if (!whisper_endpoint(provider) && provider != "gemini" && provider != "elevenlabs" && settings.custom_model) {
    model = *settings.custom_model;
  } else {
    model = default_audio_model(provider);
  }
  // Language and prompt given with the recording win over the configured ones.
  WhisperCall call{.url = {},
                   .key = {},
                   .model = model,
                   .file_name = "audio." + extension,
                   .mime_type = audio.mime_type,
                   .language = audio.language ? audio.language : settings.language,
                   .prompt = audio.prompt ? audio.prompt : settings.prompt,
                   .timeout = settings.timeout};
  core::log::event(Level::Info, "Sending audio for transcription",
                   {{"provider", provider}, {"model", model}, {"bytes", std::to_string(bytes->size())}});
  auto text = transcribe_with_provider(settings, provider, std::move(call), *bytes);
  if (!text) {
    core::log::event(Level::Warn, "media understanding failed",
                     {{"kind", "audio"}, {"provider", provider}, {"model", model}, {"error", text.error()}});
    return std::unexpected(std::move(text.error()));
  }
  // A reply of nothing but white space counts as a failure, while hello with a trailing newline is
  // returned as hello.
  const std::string trimmed(core::trim_white_space(*text));
  if (trimmed.empty()) return std::unexpected("Transcription returned empty text");
  core::log::event(Level::Info, "Audio transcription complete", {{"chars", std::to_string(trimmed.size())}});
  return Transcript{trimmed, provider, model};
}

}  // namespace corvexa::runtime::media
