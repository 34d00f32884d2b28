/*
 * Replaces old tool results in a history with short texts, using one model call for the whole
 * batch. fold_stale_tool_results picks messages before a cutoff, lists their results in a prompt
 * and parses the reply into a map from tool_use_id to summary. The last loop then writes the
 * summary, a preview of the original or a fixed stub, depending on how far the call got. Each new
 * text starts with kHistoryFoldMarker, by which later calls recognise folded messages and leave
 * them alone. Failures of the call or of parsing are logged here and do not reach the caller as
 * errors.
 */
#include "runtime/context/history_fold.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "core/log.h"
#include "core/serde/json_text.h"
#include "core/serde/json_value.h"
#include "core/text.h"
#include "core/text_cut.h"

namespace corvexa::runtime::context {

using core::log::Level;
using types::ContentBlock;
using types::Message;

namespace {

constexpr std::string_view kSystemPrompt =
    "You are a concise summariser. Produce short factual summaries of tool outputs as a JSON array, echoing the "
    "supplied ids verbatim.";
constexpr std::string_view kInstruction =
    "Summarise each tool execution result below in 1-2 sentences. Capture what the tool did and what it returned, "
    "omitting raw data. Output ONLY a JSON array of objects with this shape: [{\"id\":\"<tool_use_id>\",\"summary\":"
    "\"...\"}]. You MUST return exactly one object for EVERY id listed below, in the same order, even when a result "
    "is empty, an error, or trivial \u2014 in that case summarise it as such (e.g. \"returned no output\" or "
    "\"errored: <reason>\") rather than omitting the id. Never skip, merge, or drop an id. Echo every id verbatim. No "
    "preamble, no markdown fences.";
// Used when the call brought back no text. Nothing of the original content is kept in that case,
// so the wording speaks to the model that later reads the history.
constexpr std::string_view kUnavailableStub = "[summarisation unavailable \u2014 do not retry this tool call]";
// Precedes the shortened original when the model did answer but gave no readable summary for the
// block.
constexpr std::string_view kPreviewLabel = "[result preserved \u2014 summarisation omitted]";
constexpr double kFoldTemperature = 0.3;
// The nesting a summary reply may have; deeper text is not a summary list.
constexpr int kFoldReplyMaxDepth = 16;

struct StaleEntry {
  std::string tool_use_id, tool_name, content;
};

// A message qualifies when it holds at least one tool result and none of them is folded already. A
// single marked result rules out the whole message, so a later pass does not summarise summaries.
bool is_stale_candidate(const Message& message) {
  if (message.pinned || message.role != types::Role::User) return false;
  const auto* blocks = message.content.blocks();
  if (blocks == nullptr) return false;
  bool any = false;
  for (const auto& block : *blocks) {
    const auto* result = block.get_if<ContentBlock::ToolResult>();
    if (result == nullptr) continue;
    if (result->content.starts_with(kHistoryFoldMarker)) return false;
    any = true;
  }
  return any;
}

bool starts_with_no_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    // The casts matter because std::tolower is undefined for most negative values, which bytes of
    // non-ASCII text give where char is signed.
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

std::size_t find_no_case(std::string_view text, std::string_view needle) {
  // Written as an addition because text.size() - needle.size() would wrap when the text is shorter
  // than the needle.
  for (std::size_t i = 0; i + needle.size() <= text.size(); ++i) {
    if (starts_with_no_case(text.substr(i), needle)) return i;
  }
  return std::string_view::npos;
}

// The reply without a leading think block and a code fence around it.
std::string cleaned(std::string_view text) {
  text = core::trim_white_space(text);
  if (starts_with_no_case(text, "<think>")) {
    const auto end = find_no_case(text, "</think>");
    // The 8 is the length of the closing tag. A block that is not closed stays in the text and
    // goes on to the JSON parser with it.
    if (end != std::string_view::npos) text = core::trim_white_space(text.substr(end + 8));
  }
  if (text.starts_with("```json") || text.starts_with("```JSON")) {
    text.remove_prefix(7);
  } else if (text.starts_with("```")) {
    text.remove_prefix(3);
  } else {
    return std::string(core::trim_white_space(text));
  }
  while (!text.empty() && (text.front() == '\n' || text.front() == '\r' || text.front() == ' ')) text.remove_prefix(1);
  if (text.ends_with("```")) text.remove_suffix(3);
  return std::string(core::trim_white_space(text));
}

// The id -> summary map of a reply, or the error text.
std::expected<std::map<std::string, std::string>, std::string> summaries_of(const std::string& text) {
  auto parsed = core::serde::parse_json(text, kFoldReplyMaxDepth);
  if (!parsed) return std::unexpected("JSON parse failed: " + parsed.error().display());
  Json json = core::serde::value_to_json(*parsed);
  // A bare object is treated as a list of one, so a reply that leaves out the brackets around a
  // single summary still counts.
  if (json.is_object()) json = Json::array({json});
  if (!json.is_array()) return std::unexpected(std::string("expected JSON array or object"));
  if (json.empty()) return std::unexpected(std::string("JSON array was empty \u2014 model returned no summaries"));
  std::map<std::string, std::string> out;
  for (const Json& entry : json) {
    if (!entry.is_object()) continue;
    const auto id = entry.find("id");
    const auto summary = entry.find("summary");
    // Unusable entries are skipped instead of failing the reply: with three good entries out of
    // four, the three are used and the fourth block gets a preview. If an id appears twice, the
    // later summary wins.
    if (id == entry.end() || summary == entry.end() || !id->is_string() || !summary->is_string()) continue;
    out[id->get<std::string>()] = summary->get<std::string>();
  }
  if (out.empty()) return std::unexpected(std::string("JSON entries did not contain any {id,summary} pairs"));
  return out;
}

std::string joined(const std::set<std::string>& ids) {
  std::string out;
  for (const auto& id : ids) out += (out.empty() ? "" : ",") + id;
  return out;
}

}  // namespace

FoldOutcome fold_stale_tool_results(std::vector<Message> messages, std::string_view model,
                                    const std::shared_ptr<llm::LlmDriver>& driver, std::uint32_t fold_after_turns,
                                    std::uint32_t min_batch_size, types::ReasoningEchoPolicy policy) {
  FoldOutcome outcome;
  if (fold_after_turns == 0) {
    outcome.messages = std::move(messages);
    return outcome;
  }
  // The cutoff: the assistant message at which the count from the end
  // reaches fold_after_turns.
  std::optional<std::size_t> cutoff;
  std::uint32_t assistants = 0;
  // With fold_after_turns at 2 and the roles user, assistant, user, assistant, user, assistant,
  // the count reaches 2 at index 3, so messages 0 to 2 are examined. With fewer assistant messages
  // than fold_after_turns, cutoff stays empty and nothing is folded.
  for (std::size_t i = messages.size(); i-- > 0;) {
    if (messages[i].role == types::Role::Assistant && ++assistants == fold_after_turns) {
      cutoff = i;
      break;
    }
  }
  std::vector<std::size_t> stale;
  if (cutoff) {
    for (std::size_t i = 0; i < *cutoff; ++i) {
      if (is_stale_candidate(messages[i])) stale.push_back(i);
    }
  }
  // The batch size is compared with the number of messages, not of tool results, and 0 acts as 1.
  const std::uint32_t threshold = std::max<std::uint32_t>(min_batch_size, 1);
  if (stale.empty() || stale.size() < threshold) {
    if (!stale.empty()) {
      core::log::event(Level::Debug, "history_fold: skip — newly-stale below batch threshold",
                       {{"stale_count", stale.size()}, {"min_batch_size", min_batch_size}});
    }
    outcome.messages = std::move(messages);
    return outcome;
  }
  core::log::event(Level::Debug, "history_fold: folding stale tool-result messages",
                   {{"stale_count", stale.size()}, {"fold_after_turns", fold_after_turns}});

  std::vector<StaleEntry> entries;
  std::size_t payload_bytes = 0;
  for (std::size_t index : stale) {
    for (const auto& block : *messages[index].content.blocks()) {
      if (const auto* r = block.get_if<ContentBlock::ToolResult>()) {
        // One entry per tool result, so n can exceed the number of stale messages: two messages
        // with three results each give six entries.
        entries.push_back({r->tool_use_id, r->tool_name, r->content});
        payload_bytes += r->content.size();
      }
    }
  }
  std::string prompt = std::string(kInstruction) + "\n\nResults:\n";
  for (const auto& e : entries) {
    const std::string_view head = core::prefix_chars(e.content, kFoldPreviewChars);
    prompt += fmt::format("[{}] {}: {}", e.tool_use_id, e.tool_name, head);
    if (head.size() < e.content.size()) prompt += " ...[truncated]";
    prompt += "\n";
  }
  const std::size_t n = entries.size();
  // The budget grows with the number of results and has a lower bound. The cap is applied only
  // when the request is filled in, so the warning can compare and report the uncapped value. The
  // 64-bit product does not wrap, and the narrowing to 32 bits comes after the cap.
  const std::uint64_t wanted = std::max<std::uint64_t>(std::uint64_t{kFoldTokensPerBlock} * n, kFoldMinOutputTokens);
  if (wanted > kMaxFoldOutputTokens) {
    core::log::event(Level::Warn,
                     "history_fold: per-block token budget exceeds MAX_FOLD_OUTPUT_TOKENS — verbose-JSON responses "
                     "may still be truncated for large batches (see #5203). Effective per-block budget is reduced by "
                     "the cap.",
                     {{"block_count", n},
                      {"requested_max_tokens", wanted},
                      {"capped_max_tokens", kMaxFoldOutputTokens},
                      {"effective_per_block_tokens", kMaxFoldOutputTokens / std::max<std::size_t>(n, 1)},
                      {"fold_tokens_per_block", kFoldTokensPerBlock}});
  }
  llm::CompletionRequest request;
  request.model = std::string(model);
  Message ask;
  ask.role = types::Role::User;
  ask.content = types::MessageContent(types::MessageContent::Blocks{ContentBlock::Text{std::move(prompt), std::nullopt}});
  request.messages = std::vector<Message>{std::move(ask)};
  request.system = std::string(kSystemPrompt);
  request.sampling.max_tokens = static_cast<std::uint32_t>(std::min<std::uint64_t>(wanted, kMaxFoldOutputTokens));
  request.sampling.temperature = kFoldTemperature;
  request.reasoning_echo_policy = policy;

  bool batch_failed = false;
  std::map<std::string, std::string> summaries;
  std::optional<std::string> call_error;
  std::string text;
  if (!driver) {
    // A missing driver is handled like a failed call, so the history is still folded, with stubs.
    call_error = "LLM call failed: no driver";
  } else if (auto reply = driver->complete(std::move(request)); !reply) {
    call_error = "LLM call failed: " + reply.error().display();
  } else {
    text = reply->text();
    if (text.empty()) call_error = "LLM returned empty response";
  }
  if (call_error) {
    // Only a call without usable text sets this flag. A reply that cannot be parsed leaves it
    // false and summaries empty, so the loop below writes previews instead of stubs.
    batch_failed = true;
    core::log::event(Level::Warn, "history_fold: aux-LLM batched call failed — using fallback stub",
                     {{"count", n}, {"error", *call_error}});
  } else if (auto read = summaries_of(cleaned(text)); !read) {
    core::log::event(Level::Warn,
                     "history_fold: JSON parse failed — preserving preview-truncated original tool results (issue "
                     "#5978)",
                     {{"count", n}, {"response_bytes", text.size()}, {"stale_payload_bytes", payload_bytes},
                      {"error", read.error()}});
  } else {
    summaries = std::move(*read);
    core::log::event(Level::Info, "history_fold: summarised tool-result(s) in 1 batched call", {{"count", n}});
    // These sets serve the log alone. The loop below looks summaries up by the ids of the stale
    // results, so an unknown id from the model is not used, and a missing one falls through to the
    // preview.
    std::set<std::string> wanted_ids, unmatched, missing;
    for (const auto& e : entries) wanted_ids.insert(e.tool_use_id);
    for (const auto& [id, summary] : summaries) {
      if (!wanted_ids.contains(id)) unmatched.insert(id);
    }
    for (const auto& id : wanted_ids) {
      if (!summaries.contains(id)) missing.insert(id);
    }
    if (!unmatched.empty()) {
      core::log::event(Level::Warn, "history_fold: model returned summaries for ids that are not stale",
                       {{"unmatched_ids", joined(unmatched)}});
    }
    if (!missing.empty()) {
      core::log::event(Level::Warn,
                       "history_fold: model omitted summaries for some stale tool_use_ids — those blocks preserve a "
                       "preview-truncated copy of the original tool result (issue #5978)",
                       {{"missing_ids", joined(missing)}});
    }
  }
  // The positions in stale still hold because the list has not been resized or reordered since
  // they were collected.
  for (std::size_t index : stale) {
    for (auto& block : *messages[index].content.blocks()) {
      auto* r = block.get_if<ContentBlock::ToolResult>();
      if (r == nullptr) continue;
      std::string folded = std::string(kHistoryFoldMarker) + " ";
      if (const auto it = summaries.find(r->tool_use_id); it != summaries.end()) {
        folded += it->second;
      } else if (batch_failed) {
        folded += kUnavailableStub;
      } else {
        const std::string_view head = core::prefix_chars(r->content, kFoldPreviewChars);
        folded += std::string(kPreviewLabel) + " " + std::string(head);
        if (head.size() < r->content.size()) folded += "\u2026";
      }
      // Copied here because the same text is moved into replacements next. Results that share an
      // id are each rewritten, while the map keeps the text of the last one.
      r->content = folded;
      outcome.replacements[r->tool_use_id] = std::move(folded);
    }
  }
  outcome.groups = outcome.replacements.empty() ? 0 : 1;
  // Counts messages, whereas replacements has one entry per id: two messages with six distinct ids
  // give 2 here and six replacements.
  outcome.replaced = stale.size();
  // Previews written after an unreadable reply do not count as a fallback; only the stubs of a
  // failed call do.
  outcome.groups_used_fallback = batch_failed ? 1 : 0;
  outcome.messages = std::move(messages);
  return outcome;
}

}  // namespace corvexa::runtime::context
