/*
 * Turns the older part of a history into a summary through up to three stages, each tried only
 * when the one before gave nothing: one pass over the whole head, then chunks that are summarized
 * and merged, then a fixed sentence. compact_messages drives this: it picks the split, shortens
 * tool results in a copy of the head, prepares the kept tail, and then calls the model. Both model
 * stages go through summarize_messages, which renders messages as text, limits its size and
 * retries. Failures travel as error strings between the stages and end in the log.
 */
#include "runtime/context/compactor.h"

#include <algorithm>
#include <cmath>

#include <fmt/core.h>

#include "core/json.h"
#include "core/log.h"
#include "core/text_cut.h"
#include "runtime/context/context_engineering.h"
#include "runtime/context/tool_result_sanitize.h"

namespace corvexa::runtime::context {
namespace {

using core::log::Level;
using types::ContentBlock;
using types::Message;
using types::Role;

constexpr std::string_view kSummarySystemPrompt =
    "You are a conversation summarizer. Produce a concise summary that captures all key facts, decisions, and "
    "context from the conversation.";
constexpr std::string_view kSummaryInstruction =
    "Summarize the following conversation preserving key facts, decisions, user preferences, and important context. "
    "Be concise but thorough. Output only the summary, no preamble.";
constexpr std::string_view kMergeSystemPrompt =
    "You are a conversation summarizer. Merge the provided partial summaries into a single cohesive summary.";
constexpr float kSummaryTemperature = 0.3F;
// Floor for a chunk, so that a short history is not spread over many tiny model calls: 6 messages
// at a ratio of 0.4 would give 3, which is raised to 5.
constexpr std::size_t kMinChunkMessages = 5;
constexpr std::size_t kMaxToolParamsBytes = 200;
constexpr std::size_t kMaxToolResultBytes = 2000;

// Shortens a text only when two conditions hold: its whole message is longer than half the budget,
// and this text alone is longer than a quarter. With a budget of 8000, a 3500-byte message stays
// whole, while a 3000-byte block inside a 5000-byte message is cut to 2000. Judging by the whole
// message lets several medium blocks be shortened together. An empty text adds nothing, not even
// its label.
void append_text(std::string& out, std::string_view label, std::string_view text, std::size_t message_len,
                 std::uint64_t half, std::uint64_t quarter) {
  if (text.empty()) return;
  if (message_len > half && text.size() > quarter) {
    out += fmt::format("{}: {}...[truncated from {} chars]\n\n", label, core::prefix_bytes(text, quarter),
                       text.size());
  } else {
    out += fmt::format("{}: {}\n\n", label, text);
  }
}

// The dots come on top of max_bytes, so a cut text ends up slightly longer than the limit.
std::string cut_with_ellipsis(std::string text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  return std::string(core::prefix_bytes(text, max_bytes)) + "...";
}

// Shared by the summary and merge calls, so both use the same token limit, temperature and
// reasoning policy. The prompt travels as one user message, the system text separately.
llm::CompletionRequest summary_request(std::string_view model, std::string_view system, std::string prompt,
                                       const CompactionConfig& config, types::ReasoningEchoPolicy policy) {
  llm::CompletionRequest request;
  request.model = std::string(model);
  Message message;
  message.role = Role::User;
  message.content =
      types::MessageContent(types::MessageContent::Blocks{ContentBlock::Text{std::move(prompt), std::nullopt}});
  request.messages = std::vector<Message>{std::move(message)};
  request.system = std::string(system);
  request.sampling.max_tokens = config.max_summary_tokens;
  request.sampling.temperature = kSummaryTemperature;
  request.reasoning_echo_policy = policy;
  return request;
}

// Rounds up, then applies the floor: 30 messages at a ratio of 0.25 give 7.5, so chunks of 8. The
// result is never 0, which the chunk loop needs in order to advance. compact_messages calls this
// again to count chunks, so it must depend on nothing but its arguments.
std::size_t chunk_size_for(std::span<const Message> messages, const CompactionConfig& config) {
  const double ratio = compute_adaptive_chunk_ratio(messages, config.base_chunk_ratio, config.min_chunk_ratio);
  const auto size = static_cast<std::size_t>(std::ceil(static_cast<double>(messages.size()) * ratio));
  return std::max(size, kMinChunkMessages);
}

std::string join_parts(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += "\n\n";
    out += p;
  }
  return out;
}

}  // namespace

bool carries_tool_results(const Message& m) {
  const auto* blocks = m.content.blocks();
  // A message held as plain text has no block list, so the null check must stand before the
  // search.
  return m.role == Role::User && blocks &&
         std::any_of(blocks->begin(), blocks->end(),
                     [](const ContentBlock& b) { return b.get_if<ContentBlock::ToolResult>() != nullptr; });
}

bool delivers_result_for(const Message& message, std::span<const std::string> ids) {
  // This also guarantees a block list, which the next statement dereferences unchecked.
  if (!carries_tool_results(message)) return false;
  return std::any_of(message.content.blocks()->begin(), message.content.blocks()->end(), [&](const ContentBlock& b) {
    const auto* r = b.get_if<ContentBlock::ToolResult>();
    return r && std::find(ids.begin(), ids.end(), r->tool_use_id) != ids.end();
  });
}

// Finds the assistant message whose calls may still be open at the split, collects its call ids,
// and moves the split past the messages answering them. For example, message 5 calls tools a and
// b, and messages 6 and 7 carry the results: a split at 6 or at 7 becomes 8 when keep_recent
// allows it. Left at 7, the kept part would start with a result whose call had been summarized
// away.
std::size_t adjust_split_for_tool_pair(std::span<const Message> messages, std::size_t split,
                                       std::uint64_t keep_recent) {
  const std::size_t n = messages.size();
  // At either end one side is empty, so no pair can be separated; this also keeps split - 1 and
  // messages[split] in range.
  if (split == 0 || split >= n) return split;
  // Steps back over result messages at the end of the head, since the calls they answer stand
  // before them.
  std::size_t i = split - 1;
  while (i > 0 && carries_tool_results(messages[i])) --i;
  const auto* blocks = messages[i].content.blocks();
  if (messages[i].role != Role::Assistant || !blocks) return split;
  std::vector<std::string> ids;
  for (const auto& b : *blocks) {
    if (const auto* use = b.get_if<ContentBlock::ToolUse>()) ids.push_back(use->id);
  }
  if (ids.empty()) return split;
  // Limiting keep_recent to n before adding keeps a huge setting from overflowing the sum.
  const std::size_t upper =
      static_cast<std::size_t>(std::min<std::uint64_t>(n, split + std::min<std::uint64_t>(keep_recent, n)));
  std::size_t next = split;
  // The head ends with the calls themselves, so their results lie wholly after the split. The
  // search may pass over other messages on the way, and those then join the head too. If no result
  // turns up before the limit, the split stays where it was.
  if (i == split - 1) {
    std::size_t j = split;
    while (j < upper && !delivers_result_for(messages[j], ids)) ++j;
    if (j >= upper) return split;
    next = j + 1;
  } else {
    // Some results are already in the head. The split moves only if the very next message answers
    // the same calls; otherwise the group is complete.
    if (!delivers_result_for(messages[split], ids)) return split;
    next = split + 1;
  }
  while (next < upper && delivers_result_for(messages[next], ids)) ++next;
  core::log::event(Level::Debug, "Head boundary would split ToolUse/ToolResult pair -- extending head",
                   {{"split_at", split}, {"new_split", next}});
  return next;
}

// Works on its own copy of the messages, which it returns, so a caller's history changes only if
// it was moved in. Lengths are counted in characters, not bytes, and plain-text messages are
// passed over because only blocks can hold tool results.
std::vector<Message> prune_tool_results(std::vector<Message> messages, std::uint64_t max_chars) {
  if (max_chars == 0) return messages;
  for (auto& m : messages) {
    auto* blocks = m.content.blocks();
    if (!blocks) continue;
    for (auto& b : *blocks) {
      auto* r = b.get_if<ContentBlock::ToolResult>();
      if (!r || core::char_count(r->content) <= max_chars) continue;
      r->content = std::string(core::prefix_chars(r->content, max_chars)) + "\n\u2026[tool output truncated]";
    }
  }
  return messages;
}

// Renders messages in order, each piece ending in a blank line. The budget steers only how single
// texts are shortened and does not limit the total, which is why summarize_messages cuts the
// finished transcript again.
std::string build_conversation_text(std::span<const Message> messages, std::uint64_t budget) {
  const std::uint64_t half = budget / 2;
  const std::uint64_t quarter = budget / 4;
  std::string out;
  for (const auto& m : messages) {
    const std::string_view label = types::display_name(m.role);
    const std::size_t total = m.content.text_length();
    if (const auto* text = m.content.text()) {
      append_text(out, label, *text, total, half, quarter);
      continue;
    }
    // A message without plain text is taken to hold blocks, so the list is dereferenced directly.
    // Block kinds not named below leave no trace in the transcript.
    for (const auto& b : *m.content.blocks()) {
      if (const auto* t = b.get_if<ContentBlock::Text>()) {
        append_text(out, label, t->text, total, half, quarter);
      } else if (const auto* image = b.get_if<ContentBlock::Image>()) {
        out += fmt::format("[Image: {}]\n\n", image->media_type);
      } else if (const auto* file = b.get_if<ContentBlock::ImageFile>()) {
        out += fmt::format("[Image: {}]\n\n", file->media_type);
      } else if (const auto* use = b.get_if<ContentBlock::ToolUse>()) {
        out += fmt::format("[Used tool '{}' with params: {}]\n\n", use->name,
                           cut_with_ellipsis(dump_json(use->input), kMaxToolParamsBytes));
      } else if (const auto* r = b.get_if<ContentBlock::ToolResult>()) {
        // Details are stripped before the cut, so they do not use up the bytes left for the result
        // itself.
        out += fmt::format("[Tool result ({}): {}]\n\n", r->is_error ? "ERROR" : "OK",
                           cut_with_ellipsis(strip_tool_result_details(r->content), kMaxToolResultBytes));
      }
    }
  }
  return out;
}

std::expected<std::string, std::string> summarize_messages(llm::LlmDriver& driver, std::string_view model,
                                                           std::span<const Message> messages,
                                                           const CompactionConfig& config,
                                                           types::ReasoningEchoPolicy policy) {
  std::string text = build_conversation_text(messages, config.max_chunk_chars);
  // A margin above 1 leaves room below the chunk limit: 1000 with a margin of 1.25 gives 800. The
  // instruction is added after this cut and is not counted in it.
  const std::size_t limit =
      static_cast<std::size_t>(static_cast<double>(config.max_chunk_chars) / config.safety_margin);
  if (text.size() > limit) {
    // Drops the front, so the newest part of the transcript survives: 1100 bytes with a limit of
    // 800 lose the first 300. The start then moves past UTF-8 continuation bytes so that the text
    // does not begin inside a character.
    std::size_t start = text.size() - limit;
    while (start < text.size() && core::is_utf8_continuation(text[start])) ++start;
    text.erase(0, start);
  }
  const llm::CompletionRequest request = summary_request(
      model, kSummarySystemPrompt, fmt::format("{}\n\n---\n{}---", kSummaryInstruction, text), config, policy);

  std::string last_error;
  // The first try is not a retry, so max_retries of 2 means up to three calls, made without a
  // pause and with the same request. An empty reply counts as a failure, because it would replace
  // the head with nothing.
  for (std::uint32_t attempt = 0; attempt <= config.max_retries; ++attempt) {
    auto reply = driver.complete(request);
    if (reply) {
      std::string summary = reply->text();
      if (!summary.empty()) return summary;
      last_error = "LLM returned empty summary";
      if (attempt < config.max_retries) {
        core::log::event(Level::Warn, "Empty summary from LLM, retrying", {{"attempt", attempt}});
      }
    } else {
      last_error = "LLM summarization failed: " + reply.error().display();
      if (attempt < config.max_retries) {
        core::log::event(Level::Warn, "Summarization attempt failed, retrying",
                         {{"attempt", attempt}, {"error", last_error}});
      }
    }
  }
  return std::unexpected(last_error);
}

double compute_adaptive_chunk_ratio(std::span<const Message> messages, double base_ratio, double min_ratio) {
  if (messages.empty()) return base_ratio;
  double total = 0;
  for (const auto& m : messages) total += static_cast<double>(m.content.text_length());
  const double average = total / static_cast<double>(messages.size());
  // The bounds are exclusive: an average of exactly 1000 takes the midpoint and exactly 500 the
  // base ratio. With a base of 0.4 and a minimum of 0.2, an average of 700 gives 0.3. Longer
  // messages thus mean fewer per chunk.
  const double ratio = average > 1000 ? min_ratio : average > 500 ? (base_ratio + min_ratio) / 2 : base_ratio;
  // std::clamp needs its lower bound first, so the bounds are ordered here in case the configured
  // minimum exceeds the base.
  return std::clamp(ratio, std::min(min_ratio, base_ratio), std::max(min_ratio, base_ratio));
}

std::expected<std::string, std::string> summarize_in_chunks(llm::LlmDriver& driver, std::string_view model,
                                                            std::span<const Message> messages,
                                                            const CompactionConfig& config,
                                                            types::ReasoningEchoPolicy policy) {
  const std::size_t chunk_size = chunk_size_for(messages, config);
  core::log::event(Level::Info, "Starting chunked summarization",
                   {{"total", messages.size()},
                    {"chunk_size", chunk_size},
                    {"chunk_ratio",
                     compute_adaptive_chunk_ratio(messages, config.base_chunk_ratio, config.min_chunk_ratio)}});
  std::vector<std::string> parts;
  std::size_t successes = 0;
  std::string last_error;
  for (std::size_t start = 0, chunk = 0; start < messages.size(); start += chunk_size, ++chunk) {
    // The last chunk takes whatever is left and may be smaller than the floor: 23 messages in
    // chunks of 8 give 8, 8 and 7.
    const auto part = messages.subspan(start, std::min(chunk_size, messages.size() - start));
    auto summary = summarize_messages(driver, model, part, config, policy);
    if (summary) {
      core::log::event(Level::Info, "Chunk summarized", {{"chunk", chunk}, {"summary_len", summary->size()}});
      parts.push_back(std::move(*summary));
      ++successes;
    } else {
      core::log::event(Level::Warn, "Chunk summarization failed, skipping", {{"chunk", chunk}, {"error", summary.error()}});
      last_error = summary.error();
      // The placeholder keeps its place among the parts, so the merge sees where history is
      // absent. Its number starts at 1, while the logged chunk index starts at 0.
      parts.push_back(
          fmt::format("[Chunk {}: {} messages, summarization unavailable]", chunk + 1, part.size()));
    }
  }
  if (successes == 0) {
    return std::unexpected(fmt::format("All {} chunks failed to summarize: {}", parts.size(), last_error));
  }
  // A single chunk needs no merge call.
  if (parts.size() == 1) return parts.front();
  std::string numbered;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) numbered += "\n\n";
    numbered += fmt::format("--- Part {} ---\n{}", i + 1, parts[i]);
  }
  const std::string prompt = fmt::format(
      "Merge these {} conversation summaries into one concise, coherent summary. Preserve all key facts, decisions, "
      "and context. Output only the merged summary.\n\n{}",
      parts.size(), numbered);
  // The merge is tried once. If it fails or returns nothing, the parts joined by blank lines serve
  // as the summary, so finished chunk summaries are not lost.
  auto merged = driver.complete(summary_request(model, kMergeSystemPrompt, prompt, config, policy));
  if (!merged) {
    core::log::event(Level::Warn, "Merge summarization failed, concatenating chunks",
                     {{"error", merged.error().display()}});
    return join_parts(parts);
  }
  std::string text = merged->text();
  return text.empty() ? join_parts(parts) : text;
}

CompactionResult compact_messages(llm::LlmDriver& driver, std::string_view model, std::span<const Message> messages,
                                  const CompactionConfig& config, types::ReasoningEchoPolicy policy) {
  const std::size_t n = messages.size();
  CompactionResult result;
  // Returns before any model call, with the history copied as it is and the summary fields left at
  // their defaults. It also keeps n - keep_recent below from wrapping.
  if (n <= config.keep_recent) {
    result.kept_messages.assign(messages.begin(), messages.end());
    return result;
  }
  // The kept part can end up smaller than keep_recent: with 10 messages and 4 to keep, a tool pair
  // across the split at 6 moves it to 7 and leaves 3.
  const std::size_t split = adjust_split_for_tool_pair(messages, n - config.keep_recent, config.keep_recent);
  const std::vector<Message> head = prune_tool_results(
      std::vector<Message>(messages.begin(), messages.begin() + static_cast<std::ptrdiff_t>(split)),
      config.max_tool_result_chars);
  core::log::event(Level::Info, "Compacting session messages",
                   {{"total", n}, {"compacting", head.size()}, {"keeping", n - split}});
  // The tail is settled before the model is called, so all three outcomes below return the same
  // kept messages and count.
  result.kept_messages.assign(messages.begin() + static_cast<std::ptrdiff_t>(split), messages.end());
  apply_context_engineering(result.kept_messages, config, policy);
  result.compacted_count = head.size();

  auto summary = summarize_messages(driver, model, head, config, policy);
  if (summary) {
    core::log::event(Level::Info, "Session compaction complete (single-pass)",
                     {{"summary_len", summary->size()}, {"compacted", head.size()}});
    result.summary = std::move(*summary);
    result.chunks_used = 1;
    return result;
  }
  // Retries add up across the stages: with max_retries of 2 and three chunks, the worst case is 3
  // calls here, 9 for the chunks and 1 for the merge.
  core::log::event(Level::Warn, "Full summarization failed, trying chunked approach", {{"error", summary.error()}});
  auto chunked = summarize_in_chunks(driver, model, head, config, policy);
  if (chunked) {
    const std::size_t size = chunk_size_for(head, config);
    // Rounds up to the number of chunks made from the same head: 23 messages in chunks of 8 give
    // 30 / 8, so 3.
    result.chunks_used = static_cast<std::uint32_t>(std::max<std::size_t>(1, (head.size() + size - 1) / size));
    core::log::event(Level::Info, "Session compaction complete (chunked)",
                     {{"summary_len", chunked->size()}, {"compacted", head.size()}, {"chunks", result.chunks_used}});
    result.summary = std::move(*chunked);
    return result;
  }
  core::log::event(Level::Warn, "Chunked summarization failed, using minimal fallback", {{"error", chunked.error()}});
  result.summary = fmt::format(
      "[Session compacted: {} messages removed. Recent {} messages preserved. Summarization was unavailable.]",
      head.size(), result.kept_messages.size());
  core::log::event(Level::Warn, "Using fallback compaction (no LLM summary)", {{"compacted", head.size()}});
  // Tells the caller that the summary is only a notice and holds nothing of the removed messages.
  result.used_fallback = true;
  return result;
}

CompactionResult compact_session(llm::LlmDriver& driver, std::string_view model, const memory::Session& session,
                                 const CompactionConfig& config, types::ReasoningEchoPolicy policy) {
  return compact_messages(driver, model, session.messages, config, policy);
}

}  // namespace corvexa::runtime::context
