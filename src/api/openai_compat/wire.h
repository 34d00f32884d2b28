#pragma once

// The subset of the OpenAI chat wire format through which any OpenAI client
// talks to an agent: the request it sends, the objects and chunks it gets
// back, the model list, and the error body of these endpoints (which is the
// OpenAI one, not the API's uniform error). Every writer gives compact JSON
// with the keys in the order OpenAI clients expect.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "types/message/message.h"

namespace corvexa::api::openai_compat {

// One message of the client's conversation. A role other than "system" or
// "assistant" (exactly) counts as the user's.
struct OaiMessage {
  types::Role role = types::Role::User;
  // Absent for a null or missing content. Text: a plain string (which may be
  // empty). Blocks: the parts that convert, in order (see oai_part_to_block).
  std::optional<types::MessageContent> content;
};

// The request body. `max_tokens` and `temperature` are read and unused: the
// agent's own settings decide.
struct ChatCompletionRequest {
  std::string model;
  std::vector<OaiMessage> messages;
  bool stream = false;
};

// Messages a request may carry, and parts one message may carry: OpenAI
// clients send whole conversations, but each element costs a conversion.
inline constexpr std::size_t kMaxRequestMessages = 4096;
inline constexpr std::size_t kMaxContentParts = 256;

// Reads the request from its JSON body; the error is the reason for the 422
// refusal (a missing or mistyped key, a content of no known form).
std::expected<ChatCompletionRequest, std::string> read_chat_request(const Json& body);

// The message the client's message becomes, or none when it is dropped (null
// content, or parts of which none converts). Not pinned, no timestamp.
std::optional<types::Message> oai_message_to_message(const OaiMessage& message);

// An inline image part as a block: only a "data:<type>;base64,<payload>" URL
// of an allowed image type whose payload is canonical base64 within the
// inline-image size; none otherwise (remote URLs are never fetched).
std::optional<types::ContentBlock> image_url_to_block(std::string_view url);

// The OpenAI error body: {"error":{"message","type"[,"code"]}}.
Json error_body(std::string_view message, std::string_view type, std::optional<std::string_view> code = std::nullopt);

// One tool-call delta of a streamed answer: the call's position, and its id,
// type and name on its first delta only; `arguments` is a piece of the input.
struct OaiToolCall {
  std::uint32_t index = 0;
  std::optional<std::string> id;
  std::optional<std::string> type;
  std::optional<std::string> name;
  std::optional<std::string> arguments;
};

// What one chunk carries; every member is written only when present, so an
// empty delta is written as {}.
struct ChunkDelta {
  std::optional<std::string> role;
  std::optional<std::string> content;
  std::optional<OaiToolCall> tool_call;
};

// The fixed identity of one completion: "chatcmpl-" and a new v4 UUID, the
// Unix second it was accepted, and the answering agent's name.
struct CompletionIdentity {
  std::string id;
  std::uint64_t created = 0;
  std::string model;
};

// A new completion identity for `agent_name`, stamped now.
CompletionIdentity new_completion_identity(std::string agent_name);

// Unix seconds now; 0 when the clock reads before 1970.
std::uint64_t unix_seconds_now();

// A blocking answer: one choice holding the reply, finish reason "stop", and
// the turn's token counts with their sum.
Json chat_completion_response(const CompletionIdentity& identity, std::string_view content,
                              std::uint64_t prompt_tokens, std::uint64_t completion_tokens);

// One streamed chunk as compact JSON text: one choice of index 0 with `delta`
// and `finish_reason` (null when absent).
std::string make_chunk(const CompletionIdentity& identity, const ChunkDelta& delta,
                       std::optional<std::string_view> finish_reason);

// The model list: every given agent name as "corvexa:<name>", owned by
// "corvexa", all stamped with `created`.
Json model_list_response(const std::vector<std::string>& agent_names, std::uint64_t created);

}  // namespace corvexa::api::openai_compat
