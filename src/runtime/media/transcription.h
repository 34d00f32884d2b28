#pragma once

// Audio to text with one speech-to-text provider. The provider is the
// `[capabilities] speech_to_text` nominee folded onto `[media]
// audio_provider`, else the first provider whose key is in the environment
// (Groq, then OpenAI, ...). The Whisper-compatible providers (Groq, OpenAI,
// MiniMax, Together, Fireworks, SiliconFlow) are sent the recording as a
// multipart upload; any other name goes to the `[media.custom_stt]`
// endpoint, retried once with the fallback Whisper model when its own model
// fails. The recording is sent as it is: this build has no ffmpeg
// conversion, so a provider must take the recorded container itself.
//
// Threading: any thread; blocks on the network. At most
// kMaxConcurrentTranscriptions run at once; more wait for a turn.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "types/config/kernel_config.h"

namespace corvexa::runtime::media {

// A recording on disk, as a route or a channel hands it over.
struct AudioAttachment {
  std::string mime_type;
  std::string path;
  std::uint64_t size_bytes = 0;
  // A tool call's own hints; each, when set, wins over `[media]`
  // audio_language and audio_prompt.
  std::optional<std::string> language;
  std::optional<std::string> prompt;
};

struct Transcript {
  std::string text;  // trimmed, never empty
  std::string provider;
  std::string model;
};

inline constexpr std::size_t kMaxConcurrentTranscriptions = 4;
// The largest recording read for one transcription.
inline constexpr std::uint64_t kMaxTranscriptionBytes = 25ULL * 1024 * 1024;
inline constexpr std::string_view kCustomSttFallbackModel = "whisper-large-v3";

// The provider detected from the environment's keys, or none.
std::optional<std::string> detect_audio_provider();

// The default transcription model of a provider ("whisper-1" for a name
// without its own).
std::string default_audio_model(std::string_view provider);

// The transcript of `audio`, or the error text (the provider's own reply is
// only logged, never part of the text).
std::expected<Transcript, std::string> transcribe_audio(const types::KernelConfig& config,
                                                        const AudioAttachment& audio);

}  // namespace corvexa::runtime::media
