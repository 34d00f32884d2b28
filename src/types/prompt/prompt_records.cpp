/*
 * Checks a system prompt against the byte and character caps, and lists the personality entries
 * that are set.
 */
#include "types/prompt/prompt_records.h"

#include <fmt/format.h>

#include "core/utf8.h"

namespace corvexa::types {

namespace {

// Characters of `text`: well-formed sequences count once, any other byte once.
std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const std::size_t n = core::utf8_sequence_length(p, end);
    // Length 0 marks a byte that starts no character; stepping over it alone keeps the loop
    // moving.
    p += n == 0 ? 1 : n;
    ++count;
  }
  return count;
}

}  // namespace

std::optional<std::string> check_system_prompt_size(std::string_view system_prompt) {
  const std::size_t bytes = system_prompt.size();
  // The byte cap comes first, so the character count of an accepted prompt
  // walks at most kMaxSystemPromptBytes bytes.
  if (bytes > kMaxSystemPromptBytes) {
    return fmt::format("system_prompt exceeds maximum byte length: {} bytes / {} chars exceeds byte cap of {} bytes",
                       bytes, char_count(system_prompt), kMaxSystemPromptBytes);
  }
  // A prompt within the byte cap can still fail here: 20000 ASCII letters are 20000 bytes, below
  // 32768, but also 20000 characters, above 16384.
  const std::size_t chars = char_count(system_prompt);
  if (chars > kMaxSystemPromptChars) {
    return fmt::format(
        "system_prompt exceeds maximum character length: {} chars / {} bytes exceeds character cap of {} chars", chars,
        bytes, kMaxSystemPromptChars);
  }
  return std::nullopt;
}

std::vector<std::pair<std::string_view, std::string_view>> RadurPersonality::front_matter_fields() const {
  std::vector<std::pair<std::string_view, std::string_view>> out;
  // The table points at the members, so no text is copied; `**value` below goes through the
  // pointer, then the optional, and is reached only for a set entry.
  const std::pair<std::string_view, const std::optional<std::string>*> entries[] = {
      {"archetype", &archetype}, {"vibe", &vibe}, {"greeting_style", &greeting_style}};
  for (const auto& [key, value] : entries) {
    if (value->has_value()) out.emplace_back(key, **value);
  }
  return out;
}

}  // namespace corvexa::types
