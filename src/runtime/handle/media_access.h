#pragma once

// The role of the kernel that understands and makes media for tools: the
// image describer boot built, speech-to-text under the running `[media]`
// settings, and the media generation drivers with the running `[tts]`. A tool reaches it from the handle it was given
// (media_access_of); a kernel without a media engine answers none.
// Threading: any thread, concurrently; both operations block on the network.

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "runtime/media/image_description.h"
#include "runtime/media/media_driver_cache.h"
#include "runtime/media/transcription.h"
#include "types/config/sections/tts.h"

namespace corvexa::runtime::handle {

// What the generation tools are lent for one call: the kernel's driver
// cache, brought up to date with the running configuration, and the `[tts]`
// section in force. No cache: the tools answer unavailable.
struct MediaGeneration {
  std::shared_ptr<media::MediaDriverCache> drivers;
  std::optional<types::TtsConfig> tts;
};

class MediaAccess {
 public:
  virtual ~MediaAccess() = default;
  // The kernel's engine; null before boot built it.
  virtual std::shared_ptr<const media::MediaEngine> media_engine() = 0;
  // The transcript of the recording at `audio.path`, or the error text.
  virtual std::expected<media::Transcript, std::string> media_transcribe(const media::AudioAttachment& audio) = 0;
  virtual MediaGeneration media_generation() { return {}; }
};

// The media role of a kernel handle, or null when the handle has none.
template <class Handle>
MediaAccess* media_access_of(Handle* handle) {
  return dynamic_cast<MediaAccess*>(handle);
}

}  // namespace corvexa::runtime::handle
