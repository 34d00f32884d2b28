/*
 * Gathers web search results for a user message and returns them as one text, or nothing.
 * web_search_augment checks the manifest's mode, has generate_search_queries ask the model for
 * queries, runs these one after another and joins the results within a character budget. The query
 * step has three outcomes that steer the rest: no value means search for the message itself, an
 * empty list means do not search, and otherwise the list is used. Errors and time-outs are logged
 * and do not reach the caller.
 */
#include "runtime/inputs/web_augment.h"

#include <ctime>

#include <fmt/core.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/log.h"
#include "core/serde/json_value.h"
#include "core/text.h"
#include "core/text_cut.h"
#include "core/utf8.h"
#include "llm/provider_error_text.h"
#include "runtime/turn/deadline_stop.h"
#include "runtime/tools/text_calls/json_object_end.h"
#include "runtime/turn/turn_routines.h"

namespace corvexa::runtime::inputs {
namespace {

using core::log::Level;

// Characters of an outside error text kept in a log line.
constexpr std::size_t kLoggedErrorChars = 500;
// The shortest closing line of an external-content wrapper, in bytes.
constexpr std::size_t kMinTrailerBytes = 15;

// The last line is left open because the date is appended directly behind it, so new rules belong
// above it. The "queries" key must stay the same as the one parse_queries looks up.
constexpr std::string_view kQueryPrompt =
    "You are a search query generator. Analyze the conversation and generate 1-3 concise, diverse web search "
    "queries that would help answer the user's latest message.\n"
    "\n"
    "Rules:\n"
    "- Respond ONLY with a JSON object: {\"queries\": [\"query1\", \"query2\"]}\n"
    "- Each query should be concise (3-8 words) and search-engine-friendly\n"
    "- Generate queries in the same language as the user's message\n"
    "- If the question is purely conversational (greetings, thanks, etc.), return: {\"queries\": []}\n"
    "- Prioritize queries that retrieve factual, up-to-date information\n"
    "- Today's date: ";

std::string loggable(std::string_view outside_text) {
  return llm::cap_message(llm::redact_secrets(outside_text), kLoggedErrorChars);
}

// The date in the host's time zone. localtime_r writes to a local struct, which keeps concurrent
// calls apart; the buffer has room for the ten characters and the terminator.
std::string local_date() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[16];
  const std::size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%d", &local);
  return std::string(buffer, n);
}

std::string conversation_text(const std::vector<types::Message>* history) {
  std::string out;
  if (!history) return out;
  // The window is cut before system and empty messages are dropped, so the text can hold fewer
  // lines than kQueryHistoryMessages.
  const std::size_t start = history->size() > kQueryHistoryMessages ? history->size() - kQueryHistoryMessages : 0;
  for (std::size_t i = start; i < history->size(); ++i) {
    const types::Message& message = (*history)[i];
    if (message.role == types::Role::System) continue;
    const std::string text = message.content.text_content();
    if (text.empty()) continue;
    // With system messages gone, each role other than User is written as "Assistant".
    out += message.role == types::Role::User ? "User: " : "Assistant: ";
    out += text;
    out += '\n';
  }
  return out;
}

// The queries of the first object in `reply` that parses as JSON; nothing
// when that object has no "queries" array or no object parses.
std::optional<std::vector<std::string>> parse_queries(std::string_view reply) {
  std::size_t from = 0;
  // The limit bounds the parsing work on a reply full of braces; each opening brace examined uses
  // up one attempt, parsed or not.
  for (std::size_t examined = 0; examined < kMaxQueryCandidates; ++examined) {
    const std::size_t open = reply.find('{', from);
    if (open == std::string_view::npos) return std::nullopt;
    // Resumes one character after the brace, not after the failed object, so that an object nested
    // in unparseable text still gets its turn.
    from = open + 1;
    const auto end = tools::text_calls::find_json_object_end(reply.substr(open));
    if (!end) continue;
    auto read = core::serde::parse_json_value(reply.substr(open, *end));
    if (!read) continue;
    Json parsed = std::move(*read);
    const auto found = parsed.is_object() ? parsed.find("queries") : parsed.end();
    // The object test comes first so that `found` is not dereferenced for another kind of value.
    if (!parsed.is_object() || found == parsed.end() || !found->is_array()) return std::nullopt;
    std::vector<std::string> queries;
    for (const Json& element : *found) {
      // Wrong-typed and blank elements are dropped and do not count towards kMaxSearchQueries. If
      // none is left the list is empty, which the caller takes as "no search needed", not as a
      // failed parse.
      if (!element.is_string()) continue;
      const std::string_view query = core::trim_white_space(element.get_ref<const std::string&>());
      if (query.empty()) continue;
      queries.emplace_back(query);
      if (queries.size() == kMaxSearchQueries) break;
    }
    return queries;
  }
  return std::nullopt;
}

bool mode_allows(const types::RadurManifest& manifest) {
  switch (manifest.web_search_augmentation) {
    case types::WebSearchAugmentationMode::Off:
      return false;
    case types::WebSearchAugmentationMode::Always:
      return true;
    case types::WebSearchAugmentationMode::Auto: {
      // Only a model the catalogue knows cannot call tools.
      const auto found = manifest.metadata.find("model_supports_tools");
      // A missing entry or one that is not a boolean counts as no, so Auto searches just when the
      // metadata explicitly says false.
      return found != manifest.metadata.end() && found->second.is_boolean() && !found->second.get<bool>();
    }
  }
  return false;
}

}  // namespace

// Shortens a result to `limit` characters while keeping its closing wrapper line, so the external
// content stays visibly closed. Meant for results longer than `limit`: the kept prefix then ends
// before the closing line and does not repeat part of it.
std::string cut_search_result(std::string_view result, std::size_t limit) {
  std::string_view trailer;
  if (const std::size_t last_line = result.rfind('\n'); last_line != std::string_view::npos) {
    const std::string_view line = result.substr(last_line + 1);
    const std::string opening = fmt::format("{}{}", kExternalContentCloseOpening, kExternalContentMarkerWord);
    // Only the text after the last line feed is considered; a result that ends in a line feed
    // therefore has no trailer.
    if (line.size() >= kMinTrailerBytes && line.starts_with(opening) && line.ends_with(">>>")) trailer = line;
  }
  const std::size_t overhead = core::char_count(trailer) + core::char_count(kSearchTruncatedNotice);
  // When notice and trailer alone would fill the limit, both are given up for a plain prefix.
  // Otherwise, with a limit of 100, a trailer of 30 and a notice of 20, the result keeps its first
  // 50 characters.
  if (overhead >= limit) return std::string(core::prefix_chars(result, limit));
  std::string out(core::prefix_chars(result, limit - overhead));
  out += kSearchTruncatedNotice;
  out += trailer;
  return out;
}

// `in.manifest` and `in.driver` must be set, as both are dereferenced without a test;
// web_search_augment checks the driver beforehand.
std::optional<std::vector<std::string>> generate_search_queries(const WebAugmentInputs& in) {
  const types::RadurManifest& manifest = *in.manifest;
  llm::CompletionRequest request;
  request.model = turn::strip_provider_prefix(manifest.model.model, manifest.model.provider);
  std::string user_content = conversation_text(in.history);
  user_content += "\nUser: ";
  user_content += in.user_message;
  request.messages = {types::Message::user(std::move(user_content))};
  request.system = fmt::format("{}{}", kQueryPrompt, local_date());
  request.sampling.max_tokens = kQueryMaxTokens;
  request.sampling.temperature = 0.0F;
  // Rounded down to whole seconds, so 1500 ms becomes 1. The DeadlineStop below works with the
  // unrounded limit.
  request.timeout_secs =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(in.query_timeout).count());
  request.reasoning_echo_policy = in.reasoning_echo;

  turn::DeadlineStop deadline(in.stop, in.query_timeout);
  request.stop = deadline.token();
  auto response = in.driver->complete(std::move(request));
  // Checked ahead of the response, so an answer that arrives after the limit is discarded.
  // `deadline` has to stay alive across the call, as the request carries its token.
  if (deadline.expired()) {
    core::log::event(Level::Debug, "Search query generation timed out");
    return std::nullopt;
  }
  if (!response) {
    core::log::event(Level::Debug,
                     fmt::format("Search query generation LLM error: {}", loggable(response.error().display())));
    return std::nullopt;
  }
  const std::string reply = response->text();
  if (reply.empty()) return std::nullopt;
  auto queries = parse_queries(reply);
  if (!queries) return std::nullopt;
  // Still returned as a value: the empty list tells the caller to skip the search, where nullopt
  // would make it search for the message itself.
  if (queries->empty()) {
    core::log::event(Level::Debug, "LLM determined no search needed for this message");
  } else {
    core::log::event(Level::Debug, fmt::format("Generated search queries: {}", *queries),
                     {{"count", queries->size()}});
  }
  return queries;
}

std::optional<std::string> web_search_augment(const WebAugmentInputs& in) {
  if (!mode_allows(*in.manifest) || !in.search || !in.driver) return std::nullopt;

  auto queries = generate_search_queries(in);
  // This test must come before the fallback, or small talk the model judged not worth a search
  // would be searched word for word.
  if (queries && queries->empty()) return std::nullopt;
  if (!queries) {
    core::log::event(Level::Debug,
                     "web_search_augment: LLM query generation returned no parseable queries; falling back to "
                     "verbatim user message as the single search query",
                     {{"user_message_chars", core::char_count(in.user_message)}});
    queries = std::vector<std::string>{std::string(in.user_message)};
  }

  std::string gathered;
  std::size_t gathered_chars = 0;
  for (const std::string& query : *queries) {
    // A stop ends the loop but keeps what was gathered so far, which is still returned.
    if (in.stop.stop_requested()) break;
    auto result = in.search->search(query, kResultsPerQuery, in.stop);
    if (!result) {
      core::log::event(Level::Warn,
                       fmt::format("Web search augmentation query failed: {}", loggable(result.error().display())),
                       {{"query", query}});
      continue;
    }
    *result = core::utf8_repaired(*result);
    if (core::is_blank(*result)) continue;
    // The extra one is the line feed that separates this result from the previous ones.
    const std::size_t used = gathered_chars + (gathered.empty() ? 0 : 1);
    // Leaving here also protects the unsigned subtraction below, which would wrap around if `used`
    // exceeded the budget.
    if (used >= kMaxAugmentChars) {
      core::log::event(Level::Debug, "Web search augmentation reached its context budget");
      break;
    }
    if (!gathered.empty()) gathered += '\n';
    // With a budget of 1000, a per-query cap of 400 and 700 characters gathered, `used` is 701 and
    // this result may take min(299, 400) = 299.
    const std::size_t limit = std::min(kMaxAugmentChars - used, kMaxCharsPerQuery);
    const std::size_t result_chars = core::char_count(*result);
    const std::string appended = result_chars <= limit ? *result : cut_search_result(*result, limit);
    const std::size_t kept_chars = core::char_count(appended);
    gathered += appended;
    // `used` already includes the separator, so the running count matches `gathered` without
    // counting the whole text again.
    gathered_chars = used + kept_chars;
    if (kept_chars < result_chars) {
      core::log::event(Level::Debug, "Truncated web search augmentation results",
                       {{"query", query}, {"original_chars", result_chars}, {"kept_chars", kept_chars}});
    }
  }
  if (core::is_blank(gathered)) return std::nullopt;
  core::log::event(Level::Debug, "Web search augmentation: injecting search results");
  return gathered;
}

}  // namespace corvexa::runtime::inputs
