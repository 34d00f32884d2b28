#include "memory/session/session.h"

#include <algorithm>
#include <chrono>
#include <ranges>
#include <utility>

#include "core/log.h"
#include "core/serde/serde.h"
#include "core/text.h"
#include "core/utf8.h"

namespace corvexa::memory {

namespace log = core::log;
using types::ContentBlock;
using types::Message;
using types::RoutingRecords;

namespace {

// Nesting bound of the stored routing blob.
constexpr int kRoutingDecodeDepth = 1024;

// The text of the first user message as the label walk gathers it.
std::string label_source(const Message& message) {
  if (const std::string* text = message.content.text()) return *text;
  std::string gathered;
  for (const ContentBlock& block : *message.content.blocks()) {
    const auto* text = block.get_if<ContentBlock::Text>();
    if (text == nullptr) continue;
    if (!gathered.empty()) gathered += ' ';
    gathered += text->text;
    if (gathered.size() >= kSessionLabelMaxChars) break;
  }
  return gathered;
}

// The byte length of the first `chars` characters of `text`, or none when it
// has no more than that many.
std::optional<std::size_t> prefix_bytes(std::string_view text, std::size_t chars) {
  std::size_t at = 0;
  for (std::size_t n = 0; n < chars; ++n) {
    if (at >= text.size()) return std::nullopt;
    at += core::utf8_expected_length(static_cast<unsigned char>(text[at]));
  }
  if (at >= text.size()) return std::nullopt;
  return at;
}

std::optional<types::SessionId> parse_lineage_id(const std::optional<std::string>& text,
                                                 std::string_view warning) {
  if (!text) return std::nullopt;
  auto id = types::SessionId::parse(*text);
  if (id) return *id;
  log::event(log::Level::Warn, warning, {{"value", *text}, {"error", id.error().display()}});
  return std::nullopt;
}

// Reads the routing map out of a decoded tree; false with the error in `ctx`.
bool read_routing_map(const serde::Value& tree, RoutingRecords& out, serde::ReadContext& ctx) {
  if (!tree.is_map()) return ctx.invalid_type(tree, "a map");
  for (const auto& [key, value] : tree.as_map()) {
    std::uint64_t index = 0;
    if (!serde::Codec<std::uint64_t>::read(key, index, ctx)) return false;
    types::RoutingRecord record;
    if (!serde::Codec<types::RoutingRecord>::read(value, record, ctx)) {
      ctx.push_key(std::to_string(index));
      return false;
    }
    out.insert_or_assign(index, std::move(record));
  }
  return true;
}

}  // namespace

Session Session::create(types::RadurId agent) {
  Session session;
  session.id = types::SessionId::random();
  session.radur_id = agent;
  return session;
}

void Session::push_message(Message message) {
  messages.push_back(std::move(message));
  mark_messages_changed();
}

void Session::replace_messages(std::vector<Message> replacement) {
  messages = std::move(replacement);
  mark_messages_changed();
}

std::optional<std::string> derive_session_label(std::span<const Message> messages) {
  const auto first_user =
      std::ranges::find_if(messages, [](const Message& m) { return m.role == types::Role::User; });
  if (first_user == messages.end()) return std::nullopt;
  const std::string source = label_source(*first_user);
  std::string label;
  for (const std::string_view word : core::split_white_space(source)) {
    if (!label.empty()) label += ' ';
    label += word;
  }
  if (label.empty()) return std::nullopt;
  if (const auto cut = prefix_bytes(label, kSessionLabelMaxChars)) {
    label.resize(*cut);
    label += "\u2026";
  }
  return label;
}

std::optional<std::int64_t> session_duration_ms(std::span<const Message> messages) {
  const auto stamped = [](const Message& m) { return m.timestamp.has_value(); };
  const auto first = std::ranges::find_if(messages, stamped);
  if (first == messages.end()) return std::nullopt;
  const auto last = std::ranges::find_if(messages | std::views::reverse, stamped);
  if (*last->timestamp <= *first->timestamp) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::milliseconds>(*last->timestamp - *first->timestamp).count();
}

std::optional<types::SessionId> parse_parent_session_id(const std::optional<std::string>& text) {
  return parse_lineage_id(text, "ignoring malformed sessions.parent_session_id");
}

std::optional<types::SessionId> parse_branched_from(const std::optional<std::string>& text) {
  return parse_lineage_id(text, "ignoring malformed sessions.branched_from");
}

std::vector<std::uint8_t> encode_routing_records(const RoutingRecords& records) {
  std::vector<std::uint8_t> out;
  serde::MsgpackSink sink(out);
  sink.begin_map(records.size());
  for (const auto& [index, record] : records) {
    sink.uinteger(index);
    serde::write(record, sink);
  }
  sink.end_map();
  return out;
}

RoutingRecords parse_routing_records(std::optional<std::span<const std::uint8_t>> blob) {
  if (!blob) return {};
  RoutingRecords records;
  std::optional<serde::Error> error;
  auto tree = serde::parse_msgpack(*blob, {.max_depth = kRoutingDecodeDepth, .ignore_trailing = true});
  if (!tree) {
    error = std::move(tree.error());
  } else {
    serde::ReadContext ctx(serde::Source::MessagePack);
    if (!read_routing_map(*tree, records, ctx)) error = ctx.take_error();
  }
  if (!error) return records;
  log::event(log::Level::Warn, "ignoring malformed sessions.routing_records", {{"error", error->display()}});
  return {};
}

}  // namespace corvexa::memory
