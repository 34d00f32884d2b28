/*
 * Checks media requests and puts capabilities, task states and errors into words. Each validate()
 * returns the text of the first rule broken, or nothing, and the MiniMax driver wraps that text as
 * InvalidRequest before it looks for a key. The functions read only their arguments or their own
 * record and share no state.
 */
#include "runtime/media/media_records.h"

#include <cmath>

#include <fmt/format.h>

namespace corvexa::runtime::media {

namespace {

// U+0000 to U+001F other than tab, line feed and carriage return, U+007F,
// and U+0080 to U+009F (the two bytes C2 80 to C2 9F).
bool has_control_characters(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Plain char may be signed; without the cast a byte such as E2 would be negative there and
    // pass for a control character below 0x20.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return true;
    if (c == 0x7F) return true;
    // In UTF-8, C2 occurs only as a lead byte, so C2 85 is refused while C2 A9, or an 85 after
    // another lead, passes. The bound keeps a C2 at the very end from reading past the text.
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

// A number as the refusal texts write it: the shortest form that reads back,
// and "NaN" for not-a-number.
std::string number_text(float value) { return std::isnan(value) ? std::string("NaN") : fmt::format("{}", value); }

}  // namespace

std::string_view capability_name(MediaCapability capability) {
  switch (capability) {
    case MediaCapability::ImageGeneration:
      return "image_generation";
    case MediaCapability::TextToSpeech:
      return "text_to_speech";
    case MediaCapability::VideoGeneration:
      return "video_generation";
    case MediaCapability::MusicGeneration:
      return "music_generation";
    case MediaCapability::SpeechToText:
      return "speech_to_text";
    case MediaCapability::ImageUnderstanding:
      return "image_understanding";
  }
  // Reached only by a value outside the enum. The switch has no default, so compilers can warn
  // when a capability is added without a name.
  return "image_generation";
}

std::optional<std::string> MediaImageRequest::validate() const {
  if (prompt.empty()) return "Image generation prompt cannot be empty";
  // size() counts bytes, so 1500 characters of three bytes each come to 4500 and are refused.
  if (prompt.size() > kMaxImagePromptBytes) {
    return fmt::format("Prompt too long: {} chars (max {})", prompt.size(), kMaxImagePromptBytes);
  }
  if (has_control_characters(prompt)) return "Prompt contains invalid control characters";
  // The 1-9 in the message is fixed text and has to follow kMaxImageCount if that changes.
  if (count == 0 || count > kMaxImageCount) return fmt::format("Invalid count {}. Must be 1-9", unsigned{count});
  return std::nullopt;
}

std::optional<std::string> MediaTtsRequest::validate() const {
  if (text.empty()) return "TTS text cannot be empty";
  if (text.size() > kMaxSpeechTextBytes) {
    return fmt::format("Text too long: {} chars (max {})", text.size(), kMaxSpeechTextBytes);
  }
  // Written so that NaN fails both comparisons and is refused.
  if (speed && !(*speed >= 0.25F && *speed <= 4.0F)) {
    return fmt::format("Invalid speed {}. Must be 0.25-4.0", number_text(*speed));
  }
  // The absolute value checks both ends at once: -20.0 passes, -20.5 is refused.
  if (pitch && !(std::fabs(*pitch) <= 20.0F)) {
    return fmt::format("Invalid pitch {}. Must be -20.0 to 20.0", number_text(*pitch));
  }
  return std::nullopt;
}

std::optional<std::string> MediaMusicRequest::validate() const {
  // Either text alone is enough, and each length limit below applies just to a text that is
  // present.
  if (!prompt && !lyrics) return "Music generation requires a prompt or lyrics";
  if (prompt && prompt->size() > kMaxMusicPromptBytes) {
    return fmt::format("Prompt too long: {} chars (max {})", prompt->size(), kMaxMusicPromptBytes);
  }
  if (lyrics && lyrics->size() > kMaxLyricsBytes) {
    return fmt::format("Lyrics too long: {} chars (max {})", lyrics->size(), kMaxLyricsBytes);
  }
  return std::nullopt;
}

std::string_view MediaTaskStatus::word() const {
  switch (state) {
    case State::Pending:
      return "pending";
    case State::Queued:
      return "queued";
    case State::Processing:
      return "processing";
    case State::Completed:
      return "completed";
    case State::Failed:
      return "failed";
  }
  return "pending";
}

std::string MediaTaskStatus::display() const {
  // `error` is shown for Failed alone; in the other states it is ignored even when set.
  if (state == State::Failed) return "failed: " + error;
  return std::string(word());
}

std::string MediaError::display() const {
  switch (kind) {
    case Kind::NotSupported:
      return text + " not supported by this driver";
    case Kind::MissingKey:
      return "API key not set: " + text;
    case Kind::Http:
      return "HTTP error: " + text;
    case Kind::Api:
      // `status` is filled by api(). For a MiniMax refusal inside a 2xx reply it holds the
      // provider's own code instead of an HTTP status.
      return fmt::format("API error (HTTP {}): {}", status, text);
    case Kind::RateLimited:
      return "Rate limited: " + text;
    case Kind::ContentFiltered:
      return "Content filtered: " + text;
    case Kind::InvalidRequest:
      return "Invalid request: " + text;
    case Kind::TaskNotFound:
      return "Task not found: " + text;
    case Kind::Other:
      return text;
  }
  return text;
}

}  // namespace corvexa::runtime::media
