/*
 * Refuses hook bodies that break a limit by returning an error text at the first failed check, so
 * the order of the checks decides which text the caller sees. The wake check comes in two stages:
 * cheap size tests, then a scan that decodes one code point at a time and stops at the first
 * forbidden control character.
 */
#include "types/event/hook_payloads.h"

#include <fmt/format.h>

namespace corvexa::types {

namespace {

// The code point at `text[i]` and its length in bytes; an undecodable byte
// reads as itself with length 1 (it is never a control character).
std::pair<char32_t, std::size_t> decode_at(const std::string& text, std::size_t i) {
  const auto b = static_cast<unsigned char>(text[i]);
  if (b < 0x80) return {b, 1};
  const std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  // After the ASCII return above, length 1 means a stray continuation byte. The size test keeps a
  // sequence cut off at the end from reading past the text.
  if (len == 1 || i + len > text.size()) return {0xFFFD, 1};
  // The mask drops the length bits of the lead byte. For C2 85, C2 & 1F gives 2, and (2 << 6) | 5
  // gives U+0085, which forbidden_control refuses.
  char32_t c = b & (0xFF >> (len + 1));
  for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  return {c, len};
}

bool forbidden_control(char32_t c) { return (c < 0x20 && c != 0x0A) || (c >= 0x7F && c <= 0x9F); }

}  // namespace

std::expected<void, std::string> WakePayload::validate() const {
  if (text.empty()) return std::unexpected(std::string("text must not be empty"));
  if (text.size() > kMaxWakeTextBytes) {
    return std::unexpected(fmt::format("text exceeds maximum length of {} chars (got {})", kMaxWakeTextBytes, text.size()));
  }
  for (std::size_t i = 0; i < text.size();) {
    const auto [c, len] = decode_at(text, i);
    if (forbidden_control(c)) {
      return std::unexpected(fmt::format("text contains forbidden control character U+{:04X} at byte offset {}",
                                         static_cast<std::uint32_t>(c), i));
    }
    i += len;
  }
  return {};
}

// The optional channel is measured only when present, so an absent one passes.
std::expected<void, std::string> RadurHookPayload::validate() const {
  if (message.empty()) return std::unexpected(std::string("message must not be empty"));
  if (message.size() > kMaxHookMessageBytes) {
    return std::unexpected(
        fmt::format("message exceeds maximum length of {} chars (got {})", kMaxHookMessageBytes, message.size()));
  }
  if (timeout_secs < kMinHookTimeoutSecs || timeout_secs > kMaxHookTimeoutSecs) {
    return std::unexpected(fmt::format("timeout_secs must be between {} and {} (got {})", kMinHookTimeoutSecs,
                                       kMaxHookTimeoutSecs, timeout_secs));
  }
  if (channel && channel->size() > kMaxHookChannelBytes) {
    return std::unexpected(
        fmt::format("channel name exceeds maximum length of {} chars (got {})", kMaxHookChannelBytes, channel->size()));
  }
  return {};
}

}  // namespace corvexa::types
