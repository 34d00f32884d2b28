#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/json.h"
#include "core/serde/describe.h"
#include "core/time.h"
#include "types/message/content_block.h"

namespace corvexa::types {

// UTC date-time at nanosecond resolution.
using Timestamp = core::Timestamp;

// Who spoke. Tool calls and results travel as content blocks, not as a role.
enum class Role : std::uint8_t { System, User, Assistant };

// Written "system", "user", "assistant" on every wire; readers also take a
// one-entry map {name: null} and (MessagePack) the position 0 to 2.
constexpr auto serde_describe(serde::Tag<Role>) {
  return serde::enumeration<Role>("Role",
                                  {{Role::System, "system"}, {Role::User, "user"}, {Role::Assistant, "assistant"}});
}

// "System", "User" or "Assistant": the name in logs and diagnostics.
std::string_view display_name(Role role);

// What a message says: plain text or an ordered list of content blocks (the
// list may be empty). A plain value. On the wire it carries no tag: a text is a
// string, a block list an array; readers try the string first.
struct MessageContent {
  using Blocks = std::vector<ContentBlock>;

  std::variant<std::string, Blocks> value;

  MessageContent() = default;  // empty text
  MessageContent(std::string text) : value(std::move(text)) {}     // NOLINT: implicit
  MessageContent(const char* text) : value(std::string(text)) {}   // NOLINT: implicit
  MessageContent(Blocks blocks) : value(std::move(blocks)) {}      // NOLINT: implicit

  // The text, or nullptr for a block list.
  const std::string* text() const { return std::get_if<std::string>(&value); }
  // The blocks, or nullptr for a text.
  const Blocks* blocks() const { return std::get_if<Blocks>(&value); }
  Blocks* blocks() { return std::get_if<Blocks>(&value); }

  // The visible text: the text itself, or the `text` of every text block
  // joined with nothing between (other kinds, thinking included, give nothing).
  std::string text_content() const;
  // A cheap size estimate in UTF-8 bytes: the text's length, or the sum over
  // the blocks of text, thinking, tool-result content and tool-use name plus
  // input as compact JSON (images and unknown blocks count 0).
  std::size_t text_length() const;
  // True for a block list holding an image or image-file block.
  bool has_images() const;
  // Replaces every image and image-file block, in place, by a text block that
  // says the image was already seen and removed (naming the file's path for an
  // image file). True when a block was replaced.
  bool strip_images();

  friend bool operator==(const MessageContent&, const MessageContent&) = default;
};

constexpr auto serde_describe(serde::Tag<MessageContent>) {
  return serde::untagged("MessageContent", &MessageContent::value, serde::alternative<std::string>("Text"),
                         serde::alternative<MessageContent::Blocks>("Blocks"));
}

// One entry of a conversation history. A plain value: copied, never shared.
struct Message {
  Role role = Role::User;
  MessageContent content;
  bool pinned = false;  // survives trimming of old history
  std::optional<Timestamp> timestamp;

  // Messages made now: the role, the content, not pinned, stamped with the
  // current time. The text may be handed over (moved) or copied.
  template <class S>
    requires std::constructible_from<std::string, S&&>
  static Message system(S&& text) {
    return make(Role::System, std::string(std::forward<S>(text)));
  }
  template <class S>
    requires std::constructible_from<std::string, S&&>
  static Message user(S&& text) {
    return make(Role::User, std::string(std::forward<S>(text)));
  }
  template <class S>
    requires std::constructible_from<std::string, S&&>
  static Message assistant(S&& text) {
    return make(Role::Assistant, std::string(std::forward<S>(text)));
  }
  static Message user_with_blocks(MessageContent::Blocks blocks) { return make(Role::User, std::move(blocks)); }

  friend bool operator==(const Message&, const Message&) = default;

 private:
  static Message make(Role role, MessageContent content);
};

// The four fields in this order on every wire; "timestamp" is left out when
// absent. Readers take a map (keys in any order, unknown keys skipped) or an
// array of 2 to 4 values.
constexpr auto serde_describe(serde::Tag<Message>) {
  return serde::record<Message>("Message", serde::field("role", &Message::role),
                                serde::field("content", &Message::content),
                                serde::field("pinned", &Message::pinned).defaulted(),
                                serde::field("timestamp", &Message::timestamp).omit_if_none());
}

// The media types an inline image may have, and the longest base64 text
// accepted (about 5 MB decoded).
inline constexpr std::string_view kAllowedImageTypes[] = {"image/png", "image/jpeg", "image/gif", "image/webp"};
inline constexpr std::size_t kMaxImageBase64Bytes = 6990510;

// Checks an inline image before it is decoded: the media type must be one of
// the allowed ones exactly, the base64 text at most kMaxImageBase64Bytes long.
// The error is the text to report.
std::expected<void, std::string> validate_image(std::string_view media_type, std::string_view base64_data);

// Selections over a history; each builds a new list of copies in list order.

// The pinned messages (of the part of a history being trimmed).
std::vector<Message> pinned_messages(std::span<const Message> messages);
// The messages whose role is not System.
std::vector<Message> without_system_messages(std::span<const Message> messages);

struct BlankSelection {
  std::vector<Message> messages;
  std::size_t dropped = 0;
};
// The messages whose content is not empty or blank, and how many were dropped.
BlankSelection without_blank_messages(std::span<const Message> messages);

// The messages whose JSON form equals none of `injected` (JSON values compared
// with object members in any order).
std::vector<Message> without_injected_messages(std::span<const Message> messages, std::span<const Json> injected);

}  // namespace corvexa::types
