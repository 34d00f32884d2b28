/*
 * Converts between OpenAI chat JSON and the program's own message types, in both directions.
 * read_chat_request checks the top-level keys first, then takes each message through read_message,
 * read_content and read_part; the first failure ends the read, and one inside a message comes back
 * with that message's position. An image that is not an acceptable inline one vanishes without an
 * error, so a message can end up with no blocks, and oai_message_to_message then drops it. The
 * completion writers take a CompletionIdentity from their caller, so the chunks of one stream
 * agree on id, time and model only if the same identity is passed each time.
 */
#include "api/openai_compat/wire.h"

#include <chrono>

#include "core/base64.h"
#include "core/uuid.h"

namespace corvexa::api::openai_compat {

namespace {

using types::ContentBlock;

// The one text for a content of unknown form. read_content also gives it when a part fails, in
// place of the more exact reason read_part returned.
constexpr std::string_view kUntaggedContent = "data did not match any variant of untagged enum OaiContent";

// Positions count from zero: index 2 with the reason "missing field `role`" gives "messages[2]:
// missing field `role`".
std::string at_message(std::size_t index, std::string_view reason) {
  return "messages[" + std::to_string(index) + "]: " + std::string(reason);
}

// One part of a multi-part content: a text block, an image block, nothing for
// an image that is not an acceptable inline one, or an error for a part that
// does not read (which fails the whole content).
std::expected<std::optional<ContentBlock>, std::string> read_part(const Json& part) {
  if (!part.is_object()) return std::unexpected("a content part is not an object");
  const auto type = part.find("type");
  if (type == part.end() || !type->is_string()) return std::unexpected("a content part has no \"type\"");
  const std::string& tag = type->get_ref<const std::string&>();
  if (tag == "text") {
    const auto text = part.find("text");
    if (text == part.end() || !text->is_string()) return std::unexpected("a text part has no string \"text\"");
    // An empty text still becomes a block, so a content made of one empty text part is not dropped
    // later as a content without blocks.
    return ContentBlock(ContentBlock::Text{text->get<std::string>(), std::nullopt});
  }
  if (tag == "image_url") {
    const auto ref = part.find("image_url");
    if (ref == part.end() || !ref->is_object()) return std::unexpected("an image part has no \"image_url\" object");
    const auto url = ref->find("url");
    if (url == ref->end() || !url->is_string()) return std::unexpected("an image part has no string \"url\"");
    // An empty optional is passed on as success: a remote URL costs the message that one image,
    // while its other parts survive.
    return image_url_to_block(url->get_ref<const std::string&>());
  }
  return std::unexpected("unknown variant `" + tag + "`, expected `text` or `image_url`");
}

// The expected tells failure, the optional inside it tells whether there was a content at all: a
// missing or null content gives an empty optional, while "" gives a present, empty text.
std::expected<std::optional<types::MessageContent>, std::string> read_content(const Json& message) {
  const auto content = message.find("content");
  if (content == message.end() || content->is_null()) return std::optional<types::MessageContent>();
  if (content->is_string()) return std::optional<types::MessageContent>(content->get<std::string>());
  if (!content->is_array()) return std::unexpected(std::string(kUntaggedContent));
  // Counted before any part is converted, so an oversized array costs no image decoding. 256 parts
  // pass, 257 are refused with this text.
  if (content->size() > kMaxContentParts) {
    return std::unexpected("a content holds more than " + std::to_string(kMaxContentParts) + " parts");
  }
  types::MessageContent::Blocks blocks;
  for (const Json& part : *content) {
    auto block = read_part(part);
    if (!block) return std::unexpected(std::string(kUntaggedContent));
    // The first dereference opens the expected, the second the optional; a skipped image fails the
    // test and leaves no gap in the list.
    if (*block) blocks.push_back(std::move(**block));
  }
  return std::optional<types::MessageContent>(std::move(blocks));
}

std::expected<OaiMessage, std::string> read_message(const Json& message) {
  if (!message.is_object()) return std::unexpected("expected an object");
  const auto role = message.find("role");
  if (role == message.end()) return std::unexpected("missing field `role`");
  if (!role->is_string()) return std::unexpected("`role` is not a string");
  OaiMessage out;
  const std::string& name = role->get_ref<const std::string&>();
  // The match is exact and has no error case: "System" or "tool" reads as the user's role.
  out.role = name == "system" ? types::Role::System : name == "assistant" ? types::Role::Assistant : types::Role::User;
  auto content = read_content(message);
  if (!content) return std::unexpected(std::move(content.error()));
  out.content = std::move(*content);
  return out;
}

// Present keys that must have one JSON type, or be null when `nullable`.
std::optional<std::string> check_optional(const Json& body, std::string_view key, bool nullable, bool (*fits)(const Json&),
                                          std::string_view expected) {
  // Returns the refusal, or nothing when the key is absent or fits. When `nullable` is false a
  // null goes to `fits` like any other value, so "stream": null is refused because it is not a
  // boolean.
  const auto value = body.find(key);
  if (value == body.end() || (nullable && value->is_null()) || fits(*value)) return std::nullopt;
  return "`" + std::string(key) + "`: invalid type, expected " + std::string(expected);
}

// The JSON library keeps signed and unsigned integers apart, so both forms are tested. 4294967295
// passes and 4294967296 does not; a negative number fails the second line, and 5.0 fails because
// it is a floating-point value.
bool is_u32(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() <= 0xFFFFFFFFu;
  return value.is_number_integer() && value.get<std::int64_t>() >= 0 && value.get<std::int64_t>() <= 0xFFFFFFFF;
}

Json tool_call_json(const OaiToolCall& call) {
  Json out = Json::object();
  out["index"] = call.index;
  if (call.id) out["id"] = *call.id;
  if (call.type) out["type"] = *call.type;
  Json function = Json::object();
  if (call.name) function["name"] = *call.name;
  if (call.arguments) function["arguments"] = *call.arguments;
  // Written even when neither name nor arguments is present, as {}, whereas an absent id or type
  // leaves no key.
  out["function"] = std::move(function);
  return out;
}

// The keys every completion object and chunk starts with.
Json completion_head(const CompletionIdentity& identity, std::string_view object) {
  Json out = Json::object();
  out["id"] = identity.id;
  out["object"] = object;
  out["created"] = identity.created;
  out["model"] = identity.model;
  return out;
}

}  // namespace

std::expected<ChatCompletionRequest, std::string> read_chat_request(const Json& body) {
  if (!body.is_object()) return std::unexpected("invalid type, expected struct ChatCompletionRequest");
  ChatCompletionRequest out;
  const auto model = body.find("model");
  if (model == body.end()) return std::unexpected("missing field `model`");
  if (!model->is_string()) return std::unexpected("`model`: invalid type, expected a string");
  out.model = model->get<std::string>();
  const auto messages = body.find("messages");
  if (messages == body.end()) return std::unexpected("missing field `messages`");
  if (!messages->is_array()) return std::unexpected("`messages`: invalid type, expected a sequence");
  if (messages->size() > kMaxRequestMessages) {
    return std::unexpected("`messages` holds more than " + std::to_string(kMaxRequestMessages) + " messages");
  }
  // The unary plus turns each lambda into a plain function pointer. That gives the three tuples
  // one type, which the braced list needs.
  for (const auto& [key, expected, nullable, fits] :
       {std::tuple{"stream", "a boolean", false, +[](const Json& v) { return v.is_boolean(); }},
        std::tuple{"max_tokens", "u32", true, +[](const Json& v) { return is_u32(v); }},
        std::tuple{"temperature", "f32", true, +[](const Json& v) { return v.is_number(); }}}) {
    if (auto refusal = check_optional(body, key, nullable, fits, expected)) return std::unexpected(std::move(*refusal));
  }
  // The loop above has already refused a non-boolean "stream", so this get cannot throw.
  if (const auto stream = body.find("stream"); stream != body.end()) out.stream = stream->get<bool>();
  out.messages.reserve(messages->size());
  for (std::size_t i = 0; i < messages->size(); ++i) {
    auto message = read_message((*messages)[i]);
    // One unreadable message refuses the whole request; nothing read so far is returned.
    if (!message) return std::unexpected(at_message(i, message.error()));
    out.messages.push_back(std::move(*message));
  }
  return out;
}

std::optional<types::Message> oai_message_to_message(const OaiMessage& message) {
  if (!message.content) return std::nullopt;
  if (const auto* blocks = message.content->blocks(); blocks && blocks->empty()) return std::nullopt;
  types::Message out;
  out.role = message.role;
  out.content = *message.content;
  return out;
}

std::optional<ContentBlock> image_url_to_block(std::string_view url) {
  constexpr std::string_view kScheme = "data:";
  constexpr std::string_view kBase64 = ";base64";
  if (!url.starts_with(kScheme)) return std::nullopt;
  // Splits at the first comma. For "data:image/png;base64,AAAA" the header is "image/png;base64",
  // the payload "AAAA", and cutting the ";base64" suffix leaves the media type "image/png".
  const std::string_view rest = url.substr(kScheme.size());
  const std::size_t comma = rest.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const std::string_view header = rest.substr(0, comma);
  const std::string_view payload = rest.substr(comma + 1);
  if (!header.ends_with(kBase64) || payload.empty()) return std::nullopt;
  const std::string_view media_type = header.substr(0, header.size() - kBase64.size());
  if (!types::validate_image(media_type, payload)) return std::nullopt;
  // Decoded only to learn whether it decodes: the bytes are thrown away and the block keeps the
  // base64 text. The image check stands first, so a payload it refuses is never decoded.
  if (!core::base64_decode(payload)) return std::nullopt;
  return ContentBlock(ContentBlock::Image{std::string(media_type), std::string(payload)});
}

Json error_body(std::string_view message, std::string_view type, std::optional<std::string_view> code) {
  Json error = Json::object();
  error["message"] = message;
  error["type"] = type;
  if (code) error["code"] = *code;
  Json out = Json::object();
  out["error"] = std::move(error);
  return out;
}

std::uint64_t unix_seconds_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

CompletionIdentity new_completion_identity(std::string agent_name) {
  return CompletionIdentity{"chatcmpl-" + core::Uuid::new_v4().to_string(), unix_seconds_now(), std::move(agent_name)};
}

Json chat_completion_response(const CompletionIdentity& identity, std::string_view content,
                              std::uint64_t prompt_tokens, std::uint64_t completion_tokens) {
  Json message = Json::object();
  message["role"] = "assistant";
  message["content"] = content;
  Json choice = Json::object();
  choice["index"] = 0;
  choice["message"] = std::move(message);
  choice["finish_reason"] = "stop";
  Json usage = Json::object();
  usage["prompt_tokens"] = prompt_tokens;
  usage["completion_tokens"] = completion_tokens;
  usage["total_tokens"] = prompt_tokens + completion_tokens;
  Json out = completion_head(identity, "chat.completion");
  out["choices"] = Json::array({std::move(choice)});
  out["usage"] = std::move(usage);
  return out;
}

std::string make_chunk(const CompletionIdentity& identity, const ChunkDelta& delta,
                       std::optional<std::string_view> finish_reason) {
  Json written = Json::object();
  if (delta.role) written["role"] = *delta.role;
  if (delta.content) written["content"] = *delta.content;
  if (delta.tool_call) written["tool_calls"] = Json::array({tool_call_json(*delta.tool_call)});
  Json choice = Json::object();
  choice["index"] = 0;
  choice["delta"] = std::move(written);
  choice["finish_reason"] = finish_reason ? Json(*finish_reason) : Json(nullptr);
  Json out = completion_head(identity, "chat.completion.chunk");
  out["choices"] = Json::array({std::move(choice)});
  try {
    // Strict handling makes the library throw on text that is not UTF-8 instead of replacing it.
    // The caller then gets an empty string, which cannot be mistaken for a chunk, since a written
    // one has at least its braces and keys.
    return out.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::exception&) {
    return {};  // text that is not UTF-8 cannot be written
  }
}

Json model_list_response(const std::vector<std::string>& agent_names, std::uint64_t created) {
  Json data = Json::array();
  // Keeps the order and any duplicates of the given names; with no names "data" is an empty array,
  // not null.
  for (const std::string& name : agent_names) {
    Json model = Json::object();
    model["id"] = "corvexa:" + name;
    model["object"] = "model";
    model["created"] = created;
    model["owned_by"] = "corvexa";
    data.push_back(std::move(model));
  }
  Json out = Json::object();
  out["object"] = "list";
  out["data"] = std::move(data);
  return out;
}

}  // namespace corvexa::api::openai_compat
