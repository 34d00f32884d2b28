#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/json.h"
#include "core/serde/describe.h"
#include "types/tool/tool_execution_status.h"

namespace corvexa::types {

// One typed piece of a conversation message: text, an inline image, an image
// kept as a file, a tool call, its result, the model's reasoning, or a block
// of a kind this program does not know. A plain value: copies are deep and
// share nothing; any thread may use a block it owns.
//
// Serialised as an internally tagged union: the key "type" holds the tag
// ("text", "image", "image_file", "tool_use", "tool_result", "thinking";
// "Unknown" is written for the catch-all and every other tag reads as it), the
// other keys are the variant's fields. Readers also take an unsigned integer
// tag (the variant's position), integer keys (a field's position) and the
// positional shape [tag, field values...]. Reading never validates media
// types, base64 text, paths or ids.
struct ContentBlock {
  struct Text {
    std::string text;
    std::optional<Json> provider_metadata;  // opaque data a provider wants back
    friend bool operator==(const Text&, const Text&) = default;
  };
  struct Image {
    std::string media_type;
    std::string data;  // base64
    friend bool operator==(const Image&, const Image&) = default;
  };
  struct ImageFile {
    std::string media_type;
    std::string path;  // on the local disk
    friend bool operator==(const ImageFile&, const ImageFile&) = default;
  };
  struct ToolUse {
    std::string id;
    std::string name;
    Json input;  // the call's arguments, any JSON value (null included)
    std::optional<Json> provider_metadata;
    friend bool operator==(const ToolUse&, const ToolUse&) = default;
  };
  struct ToolResult {
    std::string tool_use_id;  // the id of the ToolUse block this answers
    std::string tool_name;    // empty when a stored block lacks it
    std::string content;      // the tool's output text
    bool is_error = false;
    ToolExecutionStatus status = ToolExecutionStatus::Completed;
    std::optional<std::string> approval_request_id;
    friend bool operator==(const ToolResult&, const ToolResult&) = default;
  };
  struct Thinking {
    std::string thinking;
    std::optional<Json> provider_metadata;
    friend bool operator==(const Thinking&, const Thinking&) = default;
  };
  // A block of another kind stood here; nothing of it is kept.
  struct Unknown {
    friend bool operator==(const Unknown&, const Unknown&) = default;
  };

  // In position order: an integer tag selects by this position.
  using Variant = std::variant<Text, Image, ImageFile, ToolUse, ToolResult, Thinking, Unknown>;

  Variant value;

  ContentBlock() = default;
  template <class B>
    requires std::is_constructible_v<Variant, B&&> && (!std::is_same_v<std::remove_cvref_t<B>, ContentBlock>)
  ContentBlock(B&& block) : value(std::forward<B>(block)) {}  // NOLINT: implicit from each kind

  // The block as kind B, or nullptr.
  template <class B>
  const B* get_if() const {
    return std::get_if<B>(&value);
  }
  template <class B>
  B* get_if() {
    return std::get_if<B>(&value);
  }

  friend bool operator==(const ContentBlock&, const ContentBlock&) = default;
};

constexpr auto serde_describe(serde::Tag<ContentBlock::Text>) {
  using B = ContentBlock::Text;
  return serde::record<B>("Text", serde::field("text", &B::text),
                          serde::field("provider_metadata", &B::provider_metadata).omit_if_none());
}

constexpr auto serde_describe(serde::Tag<ContentBlock::Image>) {
  using B = ContentBlock::Image;
  return serde::record<B>("Image", serde::field("media_type", &B::media_type), serde::field("data", &B::data));
}

constexpr auto serde_describe(serde::Tag<ContentBlock::ImageFile>) {
  using B = ContentBlock::ImageFile;
  return serde::record<B>("ImageFile", serde::field("media_type", &B::media_type),
                          serde::field("path", &B::path));
}

constexpr auto serde_describe(serde::Tag<ContentBlock::ToolUse>) {
  using B = ContentBlock::ToolUse;
  return serde::record<B>("ToolUse", serde::field("id", &B::id), serde::field("name", &B::name),
                          serde::field("input", &B::input),
                          serde::field("provider_metadata", &B::provider_metadata).omit_if_none());
}

constexpr auto serde_describe(serde::Tag<ContentBlock::ToolResult>) {
  using B = ContentBlock::ToolResult;
  return serde::record<B>("ToolResult", serde::field("tool_use_id", &B::tool_use_id),
                          serde::field("tool_name", &B::tool_name).defaulted(),
                          serde::field("content", &B::content), serde::field("is_error", &B::is_error),
                          serde::field("status", &B::status).defaulted(),
                          serde::field("approval_request_id", &B::approval_request_id).omit_if_none());
}

constexpr auto serde_describe(serde::Tag<ContentBlock::Thinking>) {
  using B = ContentBlock::Thinking;
  return serde::record<B>("Thinking", serde::field("thinking", &B::thinking),
                          serde::field("provider_metadata", &B::provider_metadata).omit_if_none());
}

constexpr auto serde_describe(serde::Tag<ContentBlock::Unknown>) {
  return serde::record<ContentBlock::Unknown>("Unknown");
}

constexpr auto serde_describe(serde::Tag<ContentBlock>) {
  using B = ContentBlock;
  return serde::internally_tagged("ContentBlock", "type", &B::value,
                                  serde::alternative<B::Text>("Text", "text"),
                                  serde::alternative<B::Image>("Image", "image"),
                                  serde::alternative<B::ImageFile>("ImageFile", "image_file"),
                                  serde::alternative<B::ToolUse>("ToolUse", "tool_use"),
                                  serde::alternative<B::ToolResult>("ToolResult", "tool_result"),
                                  serde::alternative<B::Thinking>("Thinking", "thinking"),
                                  serde::alternative<B::Unknown>("Unknown").otherwise());
}

// The tag a block is written with: "text", "image", "image_file", "tool_use",
// "tool_result", "thinking" or "Unknown".
std::string_view type_tag(const ContentBlock& block);

}  // namespace corvexa::types
