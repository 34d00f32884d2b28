#pragma once
// The JSON body of a chat-completions call: the one place that decides which
// keys are sent for a request, per provider and per model family. Pure apart
// from a debug log line; any thread.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.h"
#include "llm/completion.h"
#include "llm/llm_error.h"
#include "llm/openai/chat_records.h"
#include "types/model/reasoning_echo_policy.h"

namespace corvexa::llm::openai {

// Which extended sampling keys an endpoint accepts. Stored as one byte.
enum class SamplingBackend : std::uint8_t { Standard = 0, LlamaCpp = 1, LmStudio = 2, Vllm = 3, OpenRouter = 4 };

// One part of a user message's content list.
struct ChatContentPart {
  enum class Kind : std::uint8_t { Text, Image, File };
  Kind kind = Kind::Text;
  std::string value;  // the text, or the URL of an image or file part
  friend bool operator==(const ChatContentPart&, const ChatContentPart&) = default;
};

struct ChatMessage {
  std::string role;
  // Absent, a plain string, or a list of parts.
  std::optional<std::variant<std::string, std::vector<ChatContentPart>>> content;
  std::vector<ChatToolCall> tool_calls;  // left out of the JSON when empty
  std::optional<std::string> tool_call_id;
  std::optional<std::string> reasoning_content;
  friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};

struct ChatTool {
  std::string name;
  std::string description;
  Json parameters;
};

// The chat-completions request as the driver holds it between attempts; the
// retry ladder edits its optional keys. Written by request_body_value with its
// keys in declaration order, absent ones left out.
struct ChatRequest {
  std::string model;
  std::vector<ChatMessage> messages;
  std::optional<std::uint32_t> max_tokens;
  std::optional<std::uint32_t> max_completion_tokens;
  std::optional<float> temperature;
  std::optional<float> top_p;
  std::optional<float> frequency_penalty;
  std::optional<float> presence_penalty;
  std::optional<std::uint32_t> top_k;
  std::optional<float> min_p;
  std::optional<float> repeat_penalty;
  std::optional<float> repetition_penalty;
  std::vector<ChatTool> tools;     // left out when empty
  std::optional<Json> tool_choice;
  bool stream = false;            // written only when true
  std::optional<Json> stream_options;
  std::optional<Json> thinking;
  std::optional<std::string> reasoning_effort;
  std::optional<Json> reasoning;
  std::optional<Json> response_format;
  // Caller-supplied extra body keys; never written with the record, laid over
  // the body by merge_extra_body.
  std::optional<Json> extra_body;
};

// What build_request reads of the driver.
struct RequestBuildContext {
  std::string_view base_url;
  SamplingBackend sampling_backend = SamplingBackend::Standard;
  // True when the gateway recently rejected reasoning controls for the model.
  bool reasoning_rejected = false;
};

// The request record for `request`, or the error of an empty model, an
// image file left unprocessed or a conversation with nothing to send.
std::expected<ChatRequest, LlmError> build_request(const RequestBuildContext& ctx, const CompletionRequest& request);

// The record as a JSON value, keys in wire order; every 32-bit float carried
// in its shortest decimal form (0.7 is sent as 0.7).
Json request_body_value(const ChatRequest& request);

// Lays `extra` (an object) over `body` (an object): each extra key, in
// ascending byte order, replaces the body's value in place or is appended.
// When extra holds exactly one of "reasoning_effort" and "reasoning", the
// other is removed from the body.
void merge_extra_body(const std::optional<Json>& extra, Json& body);

// The model names whose sampling is restricted.
bool rejects_temperature(std::string_view model);
bool temperature_must_be_one(std::string_view model);

// The reasoning echo policy in force: the request's unless it is None, else
// inferred from the model name and the base URL.
types::ReasoningEchoPolicy effective_echo_policy(types::ReasoningEchoPolicy requested, std::string_view model,
                                                 std::string_view base_url);

}  // namespace corvexa::llm::openai
