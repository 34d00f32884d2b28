#include "types/message/message.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "core/serde/serde.h"
#include "types/message/message_content_checks.h"

namespace corvexa::types {
namespace {

// The text that stands in for an image stripped from history. Both dashes
// are em dashes (U+2014).
constexpr std::string_view kStrippedImageHead = "[Image (";
constexpr std::string_view kStrippedImageBody =
    ") \u2014 already received and analyzed by you (the assistant) earlier in this conversation; the raw bytes "
    "were removed from history to save context tokens. Your earlier turn in this thread contains your analysis of "
    "this image \u2014 refer to it rather than claiming the image is missing.]";
constexpr std::string_view kStrippedFileHead = " The raw file remains on disk at ";
constexpr std::string_view kStrippedFileTail = " if you need to act on it directly.";

// Roughly what kMaxImageBase64Bytes of base64 decodes to, for the error text.
constexpr int kMaxImageMegabytes = 5;

std::string stripped_image_text(std::string_view media_type, const std::string* path) {
  std::string text;
  text.reserve(kStrippedImageHead.size() + media_type.size() + kStrippedImageBody.size() +
               (path ? kStrippedFileHead.size() + path->size() + kStrippedFileTail.size() : 0));
  text.append(kStrippedImageHead).append(media_type).append(kStrippedImageBody);
  if (path != nullptr) text.append(kStrippedFileHead).append(*path).append(kStrippedFileTail);
  return text;
}

template <class Keep>
std::vector<Message> select(std::span<const Message> messages, Keep keep) {
  std::vector<Message> out;
  for (const auto& m : messages) {
    if (keep(m)) out.push_back(m);
  }
  return out;
}

}  // namespace

std::string_view display_name(Role role) {
  switch (role) {
    case Role::System: return "System";
    case Role::User: return "User";
    case Role::Assistant: return "Assistant";
  }
  return "User";
}

std::string MessageContent::text_content() const {
  if (const auto* t = text()) return *t;
  std::string out;
  for (const auto& block : *blocks()) {
    if (const auto* b = block.get_if<ContentBlock::Text>()) out += b->text;
  }
  return out;
}

std::size_t MessageContent::text_length() const {
  if (const auto* t = text()) return t->size();
  std::size_t total = 0;
  for (const auto& block : *blocks()) {
    if (const auto* b = block.get_if<ContentBlock::Text>()) {
      total += b->text.size();
    } else if (const auto* th = block.get_if<ContentBlock::Thinking>()) {
      total += th->thinking.size();
    } else if (const auto* use = block.get_if<ContentBlock::ToolUse>()) {
      total += use->name.size() + serde::to_json(use->input).size();
    } else if (const auto* result = block.get_if<ContentBlock::ToolResult>()) {
      total += result->content.size();
    }
  }
  return total;
}

bool MessageContent::has_images() const {
  const auto* list = blocks();
  return list != nullptr && std::any_of(list->begin(), list->end(), [](const ContentBlock& b) {
           return b.get_if<ContentBlock::Image>() != nullptr || b.get_if<ContentBlock::ImageFile>() != nullptr;
         });
}

bool MessageContent::strip_images() {
  auto* list = blocks();
  if (list == nullptr) return false;
  bool replaced = false;
  for (auto& block : *list) {
    if (const auto* image = block.get_if<ContentBlock::Image>()) {
      block = ContentBlock::Text{stripped_image_text(image->media_type, nullptr), std::nullopt};
      replaced = true;
    } else if (const auto* file = block.get_if<ContentBlock::ImageFile>()) {
      block = ContentBlock::Text{stripped_image_text(file->media_type, &file->path), std::nullopt};
      replaced = true;
    }
  }
  return replaced;
}

Message Message::make(Role role, MessageContent content) {
  Message m;
  m.role = role;
  m.content = std::move(content);
  m.timestamp = core::now_utc();
  return m;
}

std::expected<void, std::string> validate_image(std::string_view media_type, std::string_view base64_data) {
  if (std::find(std::begin(kAllowedImageTypes), std::end(kAllowedImageTypes), media_type) ==
      std::end(kAllowedImageTypes)) {
    return std::unexpected(fmt::format("Unsupported image type '{}'. Allowed: {}", media_type,
                                       fmt::join(kAllowedImageTypes, ", ")));
  }
  if (base64_data.size() > kMaxImageBase64Bytes) {
    return std::unexpected(fmt::format("Image too large: {} bytes base64 (max ~{} bytes for {} MB decoded)",
                                       base64_data.size(), kMaxImageBase64Bytes, kMaxImageMegabytes));
  }
  return {};
}

std::vector<Message> pinned_messages(std::span<const Message> messages) {
  return select(messages, [](const Message& m) { return m.pinned; });
}

std::vector<Message> without_system_messages(std::span<const Message> messages) {
  return select(messages, [](const Message& m) { return m.role != Role::System; });
}

BlankSelection without_blank_messages(std::span<const Message> messages) {
  BlankSelection out;
  out.messages = select(messages, [](const Message& m) { return !is_empty_or_blank_content(m.content); });
  out.dropped = messages.size() - out.messages.size();
  return out;
}

std::vector<Message> without_injected_messages(std::span<const Message> messages, std::span<const Json> injected) {
  return select(messages, [&](const Message& m) {
    const Json form = serde::to_json_value(m);
    return std::none_of(injected.begin(), injected.end(), [&](const Json& j) { return json_equal(form, j); });
  });
}

}  // namespace corvexa::types
