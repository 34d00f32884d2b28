/*
 * Translates between a CompletionRequest and the Converse JSON, in both directions. Outgoing
 * messages are converted one by one, then two repair passes edit the resulting array in place: the
 * first moves tool results next to the turn that asked for them, the second drops, deduplicates or
 * fills in results against the directly preceding assistant turn. The passes rely on the shape the
 * conversion gives, where a message has a role and a content array. Incoming replies are checked
 * field by field, and a missing required field turns the whole reply into a parse error. No state
 * is kept between calls.
 */
#include "llm/bedrock/bedrock_wire.h"

#include <map>
#include <vector>

#include "core/log.h"
#include "core/utf8.h"
#include "llm/native/native_call.h"
#include "llm/openai/utf8_stream_decoder.h"

namespace corvexa::llm::bedrock {
namespace {

using core::log::Level;
using types::ContentBlock;

Json text_block(std::string_view text) { return Json{{"text", text}}; }

bool is_user(const Json& message) { return message["role"] == "user"; }
bool is_assistant(const Json& message) { return message["role"] == "assistant"; }

const Json* tool_result(const Json& block) { return native::member(block, "toolResult"); }

// Call only on a block for which tool_result is non-null; the pointer is dereferenced unchecked.
std::string result_id(const Json& block) { return (*tool_result(block))["toolUseId"].get<std::string>(); }

bool has_tool_result(const Json& message) {
  for (const Json& block : message["content"]) {
    if (tool_result(block)) return true;
  }
  return false;
}

// Block kinds other than text, tool use and tool result give none, and the caller leaves them out
// of the message.
std::optional<Json> convert_block(const ContentBlock& block) {
  if (const auto* text = block.get_if<ContentBlock::Text>()) return text_block(text->text);
  if (const auto* use = block.get_if<ContentBlock::ToolUse>()) {
    return Json{{"toolUse", {{"toolUseId", use->id}, {"name", use->name}, {"input", use->input}}}};
  }
  if (const auto* result = block.get_if<ContentBlock::ToolResult>()) {
    Json inner{{"toolUseId", result->tool_use_id}, {"content", Json::array({text_block(result->content)})}};
    // The status is written only for failures; a successful result carries none.
    if (result->is_error) inner["status"] = "error";
    return Json{{"toolResult", std::move(inner)}};
  }
  return std::nullopt;
}

// An explicit request.system wins, even over system messages in the conversation. Otherwise the
// first text found in a system message is used; a system message whose blocks hold no text is
// passed over and the search goes on.
std::optional<std::string> system_text(const CompletionRequest& request) {
  if (request.system) return request.system;
  for (const auto& message : *request.messages) {
    if (message.role != types::Role::System) continue;
    if (const std::string* text = message.content.text()) return *text;
    for (const ContentBlock& block : *message.content.blocks()) {
      if (const auto* t = block.get_if<ContentBlock::Text>()) return t->text;
    }
  }
  return std::nullopt;
}

LlmError parse_failure(std::string_view reason, std::string_view body) {
  // At most kQuotedBodyChars characters of the body, cut on a character.
  std::size_t end = 0;
  for (std::size_t chars = 0; end < body.size() && chars < kQuotedBodyChars; ++chars) {
    std::size_t n = core::utf8_sequence_length(body.data() + end, body.data() + body.size());
    // A length of 0 still advances one byte, so the loop ends on malformed input too.
    end += n == 0 ? 1 : n;
  }
  return LlmError{LlmError::Parse{std::string(reason) + ": " + openai::valid_utf8(body.substr(0, end))}};
}

StopReason stop_reason_of(std::string_view reason, bool tool_uses) {
  if (reason == "end_turn") return StopReason::EndTurn;
  if (reason == "tool_use") return StopReason::ToolUse;
  if (reason == "max_tokens") return StopReason::MaxTokens;
  if (reason == "content_filtered" || reason == "guardrail_intervened") return StopReason::Refusal;
  // For a reason not listed above, the content decides: a reply with tool calls must still lead to
  // running them, so it counts as ToolUse.
  return tool_uses ? StopReason::ToolUse : StopReason::EndTurn;
}

}  // namespace

Json convert_messages(const CompletionRequest& request) {
  Json out = Json::array();
  for (const auto& message : *request.messages) {
    // System messages travel in the separate "system" field, filled from system_text.
    if (message.role == types::Role::System) continue;
    Json content = Json::array();
    if (const std::string* text = message.content.text()) {
      content.push_back(text_block(*text));
    } else {
      for (const ContentBlock& block : *message.content.blocks()) {
        if (auto converted = convert_block(block)) content.push_back(*std::move(converted));
      }
    }
    // A message left with no convertible block is dropped whole, so positions in the output can
    // differ from those in request.messages. The repair passes index the output only.
    if (content.empty()) continue;
    out.push_back({{"role", message.role == types::Role::User ? "user" : "assistant"}, {"content", std::move(content)}});
  }
  return out;
}

// Looks one message back and no further: the result is empty for the first message or when the
// previous one is not from the assistant.
std::set<std::string> preceding_tool_use_ids(const Json& messages, std::size_t index) {
  std::set<std::string> ids;
  if (index == 0 || !is_assistant(messages[index - 1])) return ids;
  for (const Json& block : messages[index - 1]["content"]) {
    if (const Json* use = native::member(block, "toolUse")) ids.insert((*use)["toolUseId"].get<std::string>());
  }
  return ids;
}

// Moves each tool result that does not directly follow its toolUse into the user message right
// after the owning assistant turn. Example: 0 assistant toolUse a, 1 user text, 2 assistant text,
// 3 user result a. The owner of a is 0, so message 1 becomes result a followed by its text, and
// message 3, now empty, gets the placeholder.
void relocate_stray_tool_results(Json& messages) {
  std::map<std::string, std::size_t> owner;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (!is_assistant(messages[i])) continue;
    for (const Json& block : messages[i]["content"]) {
      // When an id occurs in several assistant turns, the last one becomes its owner.
      if (const Json* use = native::member(block, "toolUse")) owner[(*use)["toolUseId"].get<std::string>()] = i;
    }
  }
  struct Move {
    std::size_t user;
    std::string id;
    std::size_t owner;
  };
  std::vector<Move> moves;
  std::set<std::pair<std::size_t, std::string>> move_set;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (!is_user(messages[i])) continue;
    const auto prev = preceding_tool_use_ids(messages, i);
    for (const Json& block : messages[i]["content"]) {
      if (!tool_result(block)) continue;
      const std::string id = result_id(block);
      const auto found = owner.find(id);
      // A result already in place stays. One whose id no assistant turn holds stays too, and
      // validate_bedrock_tool_pairing removes it later.
      if (prev.contains(id) || found == owner.end()) continue;
      moves.push_back({i, id, found->second});
      move_set.insert({i, id});
    }
  }
  // Leaves before anything is changed, so a conversation already in order keeps its messages
  // untouched.
  if (moves.empty()) return;
  core::log::event(Level::Warn, "Bedrock: relocating stray toolResult blocks to correct assistant turn",
                   {{"count", moves.size()}});
  std::map<std::string, Json> extracted;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (!is_user(messages[i])) continue;
    Json kept = Json::array();
    for (Json& block : messages[i]["content"]) {
      // Keyed by message index as well as id, so a properly placed result with the same id in
      // another message is not taken along.
      if (tool_result(block) && move_set.contains({i, result_id(block)})) {
        // emplace keeps the first block of an id; further stray copies are dropped, as they do not
        // go into kept either.
        extracted.emplace(result_id(block), std::move(block));
      } else {
        kept.push_back(std::move(block));
      }
    }
    messages[i]["content"] = std::move(kept);
  }
  std::map<std::size_t, Json> placed;
  for (const Move& move : moves) {
    const auto it = extracted.find(move.id);
    // A second move of the same id finds its block already placed and erased, and is skipped.
    if (it == extracted.end()) continue;
    auto& list = placed[move.owner];
    if (list.is_null()) list = Json::array();
    list.push_back(std::move(it->second));
    extracted.erase(it);
  }
  // Runs from the highest owner index down, because an insertion shifts the messages behind it.
  // With owners 0 and 2, inserting at 3 first leaves index 0 valid; the other way round, owner 2
  // would have become 3.
  for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
    const std::size_t after = it->first + 1;
    if (after < messages.size() && is_user(messages[after])) {
      // The moved results go ahead of what the user message already held.
      Json content = std::move(it->second);
      for (Json& block : messages[after]["content"]) content.push_back(std::move(block));
      messages[after]["content"] = std::move(content);
    } else {
      messages.insert(messages.begin() + static_cast<std::ptrdiff_t>(after),
                      Json{{"role", "user"}, {"content", std::move(it->second)}});
    }
  }
  // Runs after placement, so a message that gave up its own results but received others is not
  // taken for empty.
  for (Json& message : messages) {
    if (!is_user(message) || !message["content"].empty()) continue;
    message["content"].push_back(text_block(kRelocatedPlaceholder));
    core::log::event(Level::Warn, "Bedrock: user message empty after toolResult relocation; inserting placeholder");
  }
}

// Matches the results in a user message against the preceding turn's toolUse ids. Example: with
// ids a and b before it, a message holding results a, a, c keeps the first a, counts the second as
// a duplicate, removes c, and gains an error result for b. User messages without a toolResult are
// left as they are.
void validate_bedrock_tool_pairing(Json& messages) {
  for (std::size_t i = 0; i < messages.size(); ++i) {
    Json& message = messages[i];
    if (!is_user(message) || !has_tool_result(message)) continue;
    const auto prev = preceding_tool_use_ids(messages, i);
    Json kept = Json::array();
    std::set<std::string> answered;
    std::size_t removed = 0;
    std::size_t duplicates = 0;
    for (Json& block : message["content"]) {
      if (!tool_result(block)) {
        kept.push_back(std::move(block));
        continue;
      }
      const std::string id = result_id(block);
      if (!prev.contains(id)) {
        // Checked before the duplicate test, so an unknown id never enters answered and its
        // repeats count as removed.
        ++removed;
      } else if (!answered.insert(id).second) {
        ++duplicates;
      } else {
        kept.push_back(std::move(block));
      }
    }
    if (removed > 0) {
      core::log::event(Level::Warn, "Bedrock: removed toolResult blocks not matching preceding assistant toolUse",
                       {{"removed", removed}, {"user_idx", i}});
    }
    if (duplicates > 0) {
      core::log::event(Level::Warn, "Bedrock: deduplicated toolResult blocks with repeated tool_use_id",
                       {{"duplicates_removed", duplicates}, {"user_idx", i}});
    }
    // The ids come from a set, so the added results follow in sorted id order, after the blocks
    // that were kept.
    for (const std::string& id : prev) {
      if (answered.contains(id)) continue;
      kept.push_back({{"toolResult",
                       {{"toolUseId", id}, {"content", Json::array({text_block(kLostResult)})}, {"status", "error"}}}});
      core::log::event(Level::Warn, "Bedrock: inserting synthetic result for toolUse with no matching result",
                       {{"tool_use_id", id}, {"user_idx", i}});
    }
    // Reached only when the previous turn had no toolUse ids: otherwise each id has either a kept
    // or an added result.
    if (kept.empty()) {
      kept.push_back(text_block(kRemovedPlaceholder));
      core::log::event(Level::Warn, "Bedrock: user message empty after toolResult cleanup; inserting placeholder",
                       {{"user_idx", i}});
    }
    message["content"] = std::move(kept);
  }
}

// request.messages and request.tools are dereferenced unchecked and must be set.
Json build_converse_request(const CompletionRequest& request) {
  Json messages = convert_messages(request);
  // Relocation has to come first. Validation looks only at the directly preceding turn, so it
  // would delete a stray but genuine result as unmatched.
  relocate_stray_tool_results(messages);
  validate_bedrock_tool_pairing(messages);
  Json body = Json::object();
  body["messages"] = std::move(messages);
  if (auto system = system_text(request)) body["system"] = Json::array({text_block(*system)});
  body["inferenceConfig"] = {{"maxTokens", request.sampling.max_tokens},
                             {"temperature", native::f32_json(request.sampling.temperature)}};
  // Without tools the whole toolConfig is left out rather than sent with an empty list.
  if (!request.tools->empty()) {
    Json tools = Json::array();
    for (const auto& tool : *request.tools) {
      tools.push_back({{"toolSpec",
                        {{"name", tool.name}, {"description", tool.description}, {"inputSchema", {{"json", tool.input_schema}}}}}});
    }
    body["toolConfig"] = {{"tools", std::move(tools)}, {"toolChoice", {{"auto", Json::object()}}}};
  }
  return body;
}

// Required are the output message with a role and a content array, a stopReason and both token
// counts; the cache counts are optional. The role must be a string, but its value is not compared.
CompletionResult read_converse_reply(std::string_view body) {
  auto parsed = native::read_json(body);
  if (!parsed) return std::unexpected(parse_failure(parsed.error(), body));
  const Json& reply = *parsed;
  const Json* output = native::member(reply, "output");
  const Json* message = output ? native::member(*output, "message") : nullptr;
  const Json* content = message ? native::member(*message, "content") : nullptr;
  if (!content || !content->is_array() || !native::string_member(*message, "role")) {
    return std::unexpected(parse_failure("missing or invalid field `output` in struct ConverseResponse", body));
  }
  const std::string* stop = native::string_member(reply, "stopReason");
  if (!stop) return std::unexpected(parse_failure("missing field `stopReason` in struct ConverseResponse", body));
  const Json* usage = native::member(reply, "usage");
  const auto input = usage ? native::uint_member(*usage, "inputTokens") : std::nullopt;
  const auto output_tokens = usage ? native::uint_member(*usage, "outputTokens") : std::nullopt;
  // Also guards the later reads of *usage: with no usage object both counts are none, and the
  // function returns here.
  if (!input || !output_tokens) return std::unexpected(parse_failure("missing field in struct BedrockUsage", body));

  CompletionResponse response;
  for (const Json& item : *content) {
    // An item with a string "text" is taken as text without looking further. Any other item must
    // be a complete toolUse, or the whole reply is rejected instead of losing a part silently.
    if (const std::string* text = native::string_member(item, "text")) {
      response.content.push_back(ContentBlock::Text{*text, std::nullopt});
      continue;
    }
    const Json* use = native::member(item, "toolUse");
    const std::string* id = use ? native::string_member(*use, "toolUseId") : nullptr;
    const std::string* name = use ? native::string_member(*use, "name") : nullptr;
    const Json* args = use ? native::member(*use, "input") : nullptr;
    if (!id || !name || !args) {
      return std::unexpected(
          parse_failure("data did not match any variant of untagged enum BedrockResponseContent", body));
    }
    // A tool use is recorded twice, in its place among the content and in tool_calls, which also
    // feeds the stop reason fallback below.
    response.content.push_back(ContentBlock::ToolUse{*id, *name, *args, std::nullopt});
    response.tool_calls.push_back(types::ToolCall{*id, *name, *args});
  }
  response.stop_reason = stop_reason_of(*stop, !response.tool_calls.empty());
  const std::uint64_t read = native::uint_member(*usage, "cacheReadInputTokens").value_or(0);
  const std::uint64_t write = native::uint_member(*usage, "cacheWriteInputTokens").value_or(0);
  // The input count is the sum of uncached, cache-read and cache-written tokens: inputTokens 100
  // with 40 read and 10 written gives 150. The last two values are written first, then read.
  response.usage = TokenUsage{*input + read + write, *output_tokens, write, read};
  return response;
}

// None when the body is not JSON or has no string "message", which lets the driver fall back to
// the raw text.
std::optional<std::string> error_message(std::string_view body) {
  auto parsed = native::read_json(body);
  if (!parsed) return std::nullopt;
  const std::string* message = native::string_member(*parsed, "message");
  return message ? std::optional<std::string>(*message) : std::nullopt;
}

}  // namespace corvexa::llm::bedrock
