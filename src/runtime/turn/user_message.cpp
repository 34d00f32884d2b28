/*
 * Reads the privacy settings from a manifest and uses them to filter a user message before it is
 * stored. Filtering comes first and the prefix is added afterwards, so the prefix itself never
 * passes through the filter.
 */
#include "runtime/turn/user_message.h"

#include "core/log.h"
#include "core/serde/serde.h"
#include "core/text.h"

namespace corvexa::runtime::turn {
namespace {

// `text` without White_Space at its end.
std::string_view trim_end(std::string_view text) {
  const std::string_view trimmed = core::trim_white_space(text);
  // An all-blank text returns early, so the pointer arithmetic below runs only on a non-empty
  // view. For "  hi " the offset 2 plus the size 2 keeps "  hi".
  if (trimmed.empty()) return {};
  return text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size());
}

}  // namespace

types::PrivacyConfig privacy_config(const types::RadurManifest& manifest) {
  const auto found = manifest.metadata.find("privacy");
  if (found == manifest.metadata.end() || !found->second.is_object()) return {};
  auto read = core::serde::from_json_value<types::PrivacyConfig>(found->second);
  if (!read) {
    core::log::event(core::log::Level::Debug, "Unreadable privacy settings in manifest metadata; using defaults",
                     {{"radur", manifest.name}, {"error", read.error().display()}});
    return {};
  }
  return std::move(*read);
}

void push_filtered_user_message(memory::Session& session, std::string_view text,
                                std::optional<std::vector<types::ContentBlock>> blocks, const inputs::PiiFilter& filter,
                                const types::PrivacyConfig& privacy, std::optional<std::string_view> prefix) {
  // Without blocks, `text` is the message; with blocks, `text` is not used at all.
  if (!blocks) {
    std::string content(prefix.value_or(""));
    content += filter.filter_message(text, privacy.mode);
    session.push_message(types::Message::user(std::move(content)));
    return;
  }
  types::ContentBlock::Text* first_text = nullptr;
  for (types::ContentBlock& block : *blocks) {
    auto* text_block = block.get_if<types::ContentBlock::Text>();
    if (!text_block) continue;
    if (privacy.mode != types::PrivacyMode::Off) text_block->text = filter.filter_message(text_block->text, privacy.mode);
    // Remembered for the prefix; the pointer stays valid because nothing is inserted into the
    // vector when it is set.
    if (!first_text) first_text = text_block;
  }
  if (prefix) {
    if (first_text) {
      first_text->text.insert(0, *prefix);
    } else {
      blocks->insert(blocks->begin(), types::ContentBlock::Text{std::string(trim_end(*prefix)), std::nullopt});
    }
  }
  session.push_message(types::Message::user_with_blocks(std::move(*blocks)));
}

}  // namespace corvexa::runtime::turn
