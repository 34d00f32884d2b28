#pragma once

// The `[tts]` section: whether speech synthesis is on, the default provider
// and output container, the limits of one synthesis, and one block per kind
// of provider (`[tts.openai]`, `[tts.elevenlabs]`, `[tts.google]`,
// `[tts.custom]`), each always present. Plain values: the readers compare no
// text with a list of names and check no range (the configuration checks warn
// about an unknown `output_format`); what a value leads to is decided where
// speech is made. No block holds a secret, only the names of variables.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/serde/describe.h"

namespace corvexa::types {

// The recognised values of `output_format`: "mp3" converts nothing (the
// provider's own format is kept), "ogg_opus" converts to Ogg/Opus through
// ffmpeg, as a channel voice note needs.
inline constexpr std::array<std::string_view, 2> TTS_OUTPUT_FORMATS = {"mp3", "ogg_opus"};
// The format that applies while `output_format` is unset.
inline constexpr std::string_view DEFAULT_TTS_OUTPUT_FORMAT = "mp3";

// `[tts.openai]`. The floats are single precision, as read.
struct TtsOpenAiConfig {
  std::string voice = "alloy";
  std::string model = "tts-1";
  std::string format = "mp3";
  float speed = 1.0F;  // documented range 0.25 to 4.0, not enforced

  friend bool operator==(const TtsOpenAiConfig&, const TtsOpenAiConfig&) = default;
};

// `[tts.elevenlabs]`.
struct TtsElevenLabsConfig {
  std::string voice_id = "21m00Tcm4TlvDq8ikWAM";
  std::string model_id = "eleven_monolingual_v1";
  float stability = 0.5F;          // documented range 0.0 to 1.0
  float similarity_boost = 0.75F;  // documented range 0.0 to 1.0
  std::string output_format = "opus_48000_32";  // the provider's own query parameter

  friend bool operator==(const TtsElevenLabsConfig&, const TtsElevenLabsConfig&) = default;
};

// `[tts.google]`: Google Cloud text-to-speech.
struct TtsGoogleConfig {
  std::string voice = "en-US-Standard-F";
  std::string language_code = "en-US";
  float speaking_rate = 1.0F;  // documented range 0.25 to 4.0
  float pitch = 0.0F;          // documented range -20.0 to 20.0
  std::string format = "mp3";

  friend bool operator==(const TtsGoogleConfig&, const TtsGoogleConfig&) = default;
};

inline std::string default_custom_tts_model() { return "tts-1"; }
inline std::string default_custom_tts_voice() { return "alloy"; }
inline std::string default_custom_tts_format() { return "mp3"; }

// `[tts.custom]`: an OpenAI-compatible speech endpoint, used for every
// provider name that is not built in. `base_url` is the full URL the request
// goes to; an empty `api_key_env` sends no Authorization header.
struct CustomTtsConfig {
  std::string base_url;
  std::string api_key_env;
  bool key_required = false;  // true: refuse a request while the key is missing
  std::string model = default_custom_tts_model();
  std::string voice = default_custom_tts_voice();
  std::string format = default_custom_tts_format();

  friend bool operator==(const CustomTtsConfig&, const CustomTtsConfig&) = default;
};

// `[tts]`. "openai", "elevenlabs" and "google_tts" name the built-in
// providers; any other `provider` selects the `custom` block.
struct TtsConfig {
  bool enabled = false;
  std::optional<std::string> output_format;  // none: DEFAULT_TTS_OUTPUT_FORMAT
  std::optional<std::string> provider;       // none: the speech engine chooses
  TtsOpenAiConfig openai;
  TtsElevenLabsConfig elevenlabs;
  TtsGoogleConfig google;
  CustomTtsConfig custom;
  std::size_t max_text_length = 4096;  // characters
  std::uint64_t timeout_secs = 30;     // of one provider request

  friend bool operator==(const TtsConfig&, const TtsConfig&) = default;
};

constexpr auto serde_describe(serde::Tag<TtsOpenAiConfig>) {
  using serde::field;
  using R = TtsOpenAiConfig;
  return serde::record<R>("TtsOpenAiConfig",
                          field("voice", &R::voice)
                              .describe("Voice: alloy, echo, fable, onyx, nova, shimmer. Default: \"alloy\"."),
                          field("model", &R::model).describe("Model: \"tts-1\" or \"tts-1-hd\". Default: \"tts-1\"."),
                          field("format", &R::format)
                              .describe("Output format: \"mp3\", \"opus\", \"aac\", \"flac\". Default: \"mp3\"."),
                          field("speed", &R::speed).describe("Speed: 0.25 to 4.0. Default: 1.0."))
      .defaults_from_record()
      .describe("OpenAI TTS settings.");
}

constexpr auto serde_describe(serde::Tag<TtsElevenLabsConfig>) {
  using serde::field;
  using R = TtsElevenLabsConfig;
  return serde::record<R>(
             "TtsElevenLabsConfig",
             field("voice_id", &R::voice_id).describe("Voice ID. Default: \"21m00Tcm4TlvDq8ikWAM\" (Rachel)."),
             field("model_id", &R::model_id).describe("Model ID. Default: \"eleven_monolingual_v1\"."),
             field("stability", &R::stability).describe("Stability (0.0-1.0). Default: 0.5."),
             field("similarity_boost", &R::similarity_boost).describe("Similarity boost (0.0-1.0). Default: 0.75."),
             field("output_format", &R::output_format)
                 .describe("Output format passed as the `?output_format=` query parameter. The default "
                           "\"opus_48000_32\" is an Ogg/Opus stream that a WhatsApp bridge accepts as a push-to-talk "
                           "voice note without transcoding; ElevenLabs would otherwise return MP3, which that bridge "
                           "rejects. Other values: \"mp3_44100_128\", \"mp3_22050_32\", \"opus_24000_32\", "
                           "\"pcm_16000\", \"pcm_44100\", \"ulaw_8000\"."))
      .defaults_from_record()
      .describe("ElevenLabs TTS settings.");
}

constexpr auto serde_describe(serde::Tag<TtsGoogleConfig>) {
  using serde::field;
  using R = TtsGoogleConfig;
  return serde::record<R>(
             "TtsGoogleConfig",
             field("voice", &R::voice)
                 .describe("Voice name (e.g. \"en-US-Standard-F\", \"pl-PL-Wavenet-A\"). Default: "
                           "\"en-US-Standard-F\"."),
             field("language_code", &R::language_code)
                 .describe("Language code (e.g. \"en-US\", \"pl-PL\"). Default: \"en-US\"."),
             field("speaking_rate", &R::speaking_rate).describe("Speaking rate: 0.25 to 4.0. Default: 1.0."),
             field("pitch", &R::pitch).describe("Pitch adjustment: -20.0 to 20.0. Default: 0.0."),
             field("format", &R::format).describe("Output format: \"mp3\", \"opus\", \"wav\". Default: \"mp3\"."))
      .defaults_from_record()
      .describe("Google Cloud TTS settings.");
}

constexpr auto serde_describe(serde::Tag<CustomTtsConfig>) {
  using serde::field;
  using R = CustomTtsConfig;
  return serde::record<R>(
             "CustomTtsConfig",
             field("base_url", &R::base_url)
                 .describe("Full URL of the OpenAI-compatible TTS endpoint. Example: "
                           "`http://localhost:8880/v1/audio/speech`."),
             field("api_key_env", &R::api_key_env)
                 .describe("Environment variable that holds the API key for this endpoint. When empty (default), "
                           "no `Authorization` header is sent."),
             field("key_required", &R::key_required)
                 .describe("When `true`, the request is rejected immediately if the env var named by `api_key_env` "
                           "is not set. When `false` (default), a missing key simply means no auth header is added "
                           "— suitable for keyless local servers."),
             field("model", &R::model).describe("Model identifier forwarded to the endpoint. Default: \"tts-1\"."),
             field("voice", &R::voice).describe("Voice identifier forwarded to the endpoint. Default: \"alloy\"."),
             field("format", &R::format)
                 .describe("Audio format: \"mp3\", \"opus\", \"aac\", \"flac\", \"wav\". Default: \"mp3\"."))
      .defaults_from_record()
      .describe("Configuration for a self-hosted / custom-URL text-to-speech provider.\n\nPoints speech synthesis "
                "at any OpenAI-compatible `/v1/audio/speech` endpoint — a local speech server, a network wrapper "
                "around a local synthesizer, or any other service that accepts the same JSON request shape. No new "
                "dependencies are needed.\n\nExample `config.toml`:\n\n```toml\n[tts]\nenabled = true\nprovider = "
                "\"local\"\n\n[tts.custom]\nbase_url = \"http://localhost:8880/v1/audio/speech\"\n# api_key_env = "
                "\"LOCAL_TTS_KEY\"\nkey_required = false\nmodel = \"tts-1\"\nvoice = \"af_bella\"\nformat = "
                "\"mp3\"\n```");
}

constexpr auto serde_describe(serde::Tag<TtsConfig>) {
  using serde::field;
  using R = TtsConfig;
  return serde::record<R>(
             "TtsConfig", field("enabled", &R::enabled).describe("Enable TTS. Default: false."),
             field("output_format", &R::output_format)
                 .describe("Operator default for the `text_to_speech` tool's `output_format` argument — the "
                           "container the tool finally writes to `output/`, applied to every provider. One of "
                           "[`TTS_OUTPUT_FORMATS`]. Unset (`None`) keeps the built-in [`DEFAULT_TTS_OUTPUT_FORMAT`]; "
                           "an `output_format` passed in the tool call always wins over this.\n\n\"mp3\" names the "
                           "no-op, not a conversion target: it keeps whatever the provider returned, so a provider "
                           "configured to emit Opus still emits Opus. Only \"ogg_opus\" triggers a conversion.\n\nSet "
                           "\"ogg_opus\" when the audio is meant for a messaging channel: a voice note has to be "
                           "Ogg/Opus while most providers return MP3, which such a channel rejects. Synthesis still "
                           "reports success in that case (the file exists but cannot be delivered), so without this "
                           "key the mismatch shows only as a reply that never arrives. The conversion runs through "
                           "ffmpeg and falls back to the provider's format when ffmpeg is missing.\n\nNot to be "
                           "confused with `output_format` of `[tts.elevenlabs]`, a query parameter of that provider "
                           "with its own vocabulary (such as \"opus_48000_32\") that already defaults to Opus, so "
                           "ElevenLabs needs no conversion step here."),
             field("provider", &R::provider)
                 .describe("Default provider: \"openai\", \"elevenlabs\", \"google_tts\", or any custom name. When "
                           "set to a name other than the three built-in ones, the `[tts.custom]` block must supply "
                           "the endpoint URL."),
             field("openai", &R::openai).describe("OpenAI TTS settings."),
             field("elevenlabs", &R::elevenlabs).describe("ElevenLabs TTS settings."),
             field("google", &R::google).describe("Google Cloud TTS settings."),
             field("custom", &R::custom)
                 .describe("Custom / self-hosted TTS endpoint configuration.\n\nUsed when `provider` is set to a "
                           "name that is not one of the built-in providers (`openai`, `elevenlabs`, `google_tts`). "
                           "The request is forwarded to an OpenAI-compatible `/v1/audio/speech` endpoint."),
             field("max_text_length", &R::max_text_length)
                 .expect_as("usize")
                 .describe("Max text length for TTS (chars). Default: 4096."),
             field("timeout_secs", &R::timeout_secs).describe("Timeout per TTS request in seconds. Default: 30."))
      .defaults_from_record()
      .describe("Text-to-speech configuration.");
}

}  // namespace corvexa::types
