#pragma once

// The role of the kernel that understands media for tools: the image
// describer boot built, and speech-to-text under the running `[media]`
// settings. A tool reaches it from the handle it was given
// (media_access_of); a kernel without a media engine answers none.
// Threading: any thread, concurrently; both operations block on the network.

#include <expected>
#include <memory>
#include <string>

#include "runtime/media/image_description.h"
#include "runtime/media/transcription.h"

namespace corvexa::runtime::handle {

class MediaAccess {
 public:
  virtual ~MediaAccess() = default;
  // The kernel's engine; null before boot built it.
  virtual std::shared_ptr<const media::MediaEngine> media_engine() = 0;
  // The transcript of the recording at `audio.path`, or the error text.
  virtual std::expected<media::Transcript, std::string> media_transcribe(const media::AudioAttachment& audio) = 0;
};

// The media role of a kernel handle, or null when the handle has none.
template <class Handle>
MediaAccess* media_access_of(Handle* handle) {
  return dynamic_cast<MediaAccess*>(handle);
}

}  // namespace corvexa::runtime::handle
