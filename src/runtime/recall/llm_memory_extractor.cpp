/*
 * Makes the two model calls behind memory extraction and turns their free-text replies into typed
 * results. extract_memories renders the messages, fills the prompt, goes through call and hands
 * the text to parse_llm_extraction_response; decide_action lists the stored memories by number and
 * id and hands the answer to parse_decision_response. Both parsers strip a code fence first and
 * tolerate bad output: an unusable item is skipped and an unclear decision becomes add. The key
 * names and action words in the prompts are the ones the parsers look up, so prompt and parser
 * have to change together.
 */
#include "runtime/recall/llm_memory_extractor.h"

#include <algorithm>
#include <chrono>
#include <charconv>
#include <utility>

#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"
#include "core/text_cut.h"
#include "runtime/turn/deadline_stop.h"

namespace corvexa::runtime::recall {

namespace log = core::log;
using types::CorvexaError;
using types::ExtractionResult;
using types::MemoryAction;

namespace {

// Extraction answers with two arrays of open length, a decision with one short object, so each
// call has its own token ceiling. The low temperatures keep the answers close to repeatable.
constexpr std::uint32_t kExtractionMaxTokens = 4096;
constexpr float kExtractionTemperature = 0.1f;
constexpr std::uint32_t kDecisionMaxTokens = 256;
constexpr float kDecisionTemperature = 0.0f;

// The insertions are {categories}, {example_category_1} and
// {example_category_2}.
constexpr std::string_view kExtractionPromptTemplate = R"PROMPT(You are a memory extraction system. Your goal: help a future assistant feel like it truly knows this person — their style, preferences, expertise, and what matters to them.

Extract ONLY clearly stated or strongly demonstrated facts. Do NOT infer personality traits from single messages. Prioritize what would most change how you interact with someone.

## What to extract (in priority order)

1. **Communication style & language**: Concise vs. detailed? Formal vs. casual? Do they write in a specific language (e.g., Chinese, English)? Do they prefer code-heavy answers or conceptual explanations?
2. **Frustrations & pet peeves**: What annoys them? What mistakes should be avoided? These are the most actionable memories — they prevent you from doing things the person hates.
3. **Preferences & opinions**: Tools, languages, frameworks, themes, workflows they like or dislike. Strong opinions about how things should be done.
4. **Work style & autonomy**: Do they want you to just do it, or discuss first? Step-by-step or big-picture? Do they review diffs or trust you?
5. **Technical background**: Expertise level, technologies they work with, role, domain. What they know well vs. what they're learning.
6. **Project context**: Key projects, architectures, recurring tasks, decisions made and why.
7. **Personal details**: Name, timezone, team, anything they voluntarily shared.

## How to write memories

Write each memory as a natural observation that captures nuance — not as a flat database entry.

GOOD: "Prefers concise, direct answers — skips caveats and gets to the point"
BAD: "User prefers concise communication"

GOOD: "Gets frustrated when code suggestions don't compile — always verify before suggesting"
BAD: "User dislikes compilation errors"

GOOD: "Communicates in Chinese; switch to Chinese unless they write in English first"
BAD: "User language: Chinese"

GOOD: "Highly autonomous — wants changes made, not discussed. Just do it and explain after."
BAD: "User prefers autonomous execution"

## Response format

Respond with a JSON object containing two arrays:

1. "memories" - Facts and preferences to remember:
   - "content": the extracted memory (concise, one natural sentence with actionable nuance)
   - "category": one of: {categories}
   - "level": "user" for personal/preference info, "session" for current task context, "radur" for agent-specific learnings
   - "confidence": float in [0.0, 1.0]. How sure are you the user stated or strongly demonstrated this fact? 1.0 = explicitly stated by the user this turn; 0.7 = strongly implied; 0.4 = inferred from partial evidence. Memories scoring below the configured extraction_threshold are dropped, so be calibrated rather than uniformly confident.

2. "relations" - Entity relationships (knowledge graph triples):
   - "subject": entity name (e.g., "Alice")
   - "subject_type": person, organization, project, concept, location, tool
   - "relation": works_at, uses, prefers, knows_about, located_in, part_of, depends_on, dislikes, experienced_with
   - "object": related entity name (e.g., "Acme Corp")
   - "object_type": same types as subject_type

Example:
{
  "memories": [
    {"content": "Experienced Rust developer who works on the Corvexa project — treat as expert, skip beginner explanations", "category": "{example_category_1}", "level": "user", "confidence": 0.95},
    {"content": "Prefers concise code reviews — skip obvious comments, focus on logic and correctness issues only", "category": "{example_category_2}", "level": "user", "confidence": 0.85}
  ],
  "relations": [
    {"subject": "User", "subject_type": "person", "relation": "experienced_with", "object": "Rust", "object_type": "tool"}
  ]
}

If nothing worth extracting: {"memories": [], "relations": []})PROMPT";

// parse_decision_response looks for exactly these keys and action words, and its fallback is the
// same ADD that the last line asks for.
constexpr std::string_view kDecisionPrompt = R"PROMPT(You are a memory conflict resolution system. Given a NEW memory and a list of EXISTING memories, decide what action to take.

Actions:
- "ADD": The new memory is genuinely new information. No existing memory covers this.
- "UPDATE": The new memory updates/supersedes an existing memory (e.g., user changed preference, corrected a fact). Return the ID of the memory to replace.
- "NOOP": The new memory is a duplicate or already covered by an existing memory. Skip it.

Guidelines:
- If existing memory says "User prefers Python" and new says "User prefers Rust" → UPDATE (preference changed)
- If existing memory says "User's name is John" and new says "User's name is John" → NOOP (duplicate)
- If existing memory says "User works at Acme" and new says "User works at Google now" → UPDATE (fact changed)
- If no existing memory is related → ADD

Respond with a single JSON object:
{"action": "ADD"} or {"action": "UPDATE", "existing_id": "<id>"} or {"action": "NOOP"}

If nothing matches, default to ADD.)PROMPT";

// The starting point of each extraction result, so one without content still carries the trigger.
ExtractionResult empty_result() {
  ExtractionResult result;
  result.trigger = std::string(kLlmExtractorTrigger);
  return result;
}

// Plain text replacement, since the template is full of literal JSON braces that fmt::format would
// read as fields. The search resumes after the inserted text, so a replacement that contains
// `from` is not expanded again in the same pass. `from` must not be empty, or the loop would never
// end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Accepts content as a string or as an array of parts, and joins the text of the parts with one
// space. Parts without text are passed over before the separator is added: "a", an image object
// and {"text": "b"} give "a b". Other shapes give an empty string, which the caller skips.
std::string message_content(const Json& message) {
  if (!message.is_object()) return {};
  const auto content = message.find("content");
  if (content == message.end()) return {};
  if (content->is_string()) return content->get<std::string>();
  if (!content->is_array()) return {};
  std::string out;
  bool first = true;
  for (const Json& part : *content) {
    std::string piece;
    if (part.is_string()) {
      piece = part.get<std::string>();
    } else if (part.is_object()) {
      const auto text = part.find("text");
      if (text == part.end() || !text->is_string()) continue;
      piece = text->get<std::string>();
    } else {
      continue;
    }
    if (!first) out += ' ';
    out += piece;
    first = false;
  }
  return out;
}

// Equal ignoring ASCII case, or equal once one trailing "s" is dropped from
// each.
bool same_category(std::string_view configured, std::string_view extracted) {
  std::string a = core::ascii_lower(configured);
  std::string b = core::ascii_lower(extracted);
  if (a == b) return true;
  // Just one letter is dropped, with no real plural rules: "Preferences" matches a configured
  // "preference", while "categories" becomes "categorie" and does not match "category".
  if (a.ends_with('s')) a.pop_back();
  if (b.ends_with('s')) b.pop_back();
  return a == b;
}

// Returns the configured spelling rather than the model's, so stored categories don't drift in
// case or plural; the first match in configured order wins. An empty list accepts whatever the
// model wrote. A missing, blank or unlisted category becomes "general", which need not be in the
// list itself.
std::string resolve_category(const Json& item, std::span<const std::string> categories) {
  const auto found = item.find("category");
  if (found == item.end() || !found->is_string()) return "general";
  const std::string extracted(core::trim_white_space(found->get<std::string>()));
  if (extracted.empty()) return "general";
  if (categories.empty()) return extracted;
  for (const std::string& configured : categories) {
    if (same_category(configured, extracted)) return configured;
  }
  log::event(log::Level::Debug,
             fmt::format("Extractor produced category '{}' not in allowlist; downgrading to 'general'", extracted));
  return "general";
}

// Yields nothing for an item that is not an object, has no string content or is too short.
// Problems in the other fields never drop the item; they fall back to defaults.
std::optional<types::MemoryItem> read_memory(const Json& item, std::span<const std::string> categories) {
  if (!item.is_object()) return std::nullopt;
  const auto content_field = item.find("content");
  if (content_field == item.end() || !content_field->is_string()) return std::nullopt;
  // The trimmed view points into the temporary string that get returns, so it has to be copied
  // within this same expression. Length is measured after trimming, so padding cannot lift a short
  // text over the minimum.
  std::string content(core::trim_white_space(content_field->get<std::string>()));
  const std::size_t chars = core::char_count(content);
  if (chars < kMinMemoryChars) {
    log::event(log::Level::Debug, fmt::format("Extractor produced sub-minimum memory content (len={}), skipping: {}",
                                              chars, Json(content).dump()));
    return std::nullopt;
  }
  if (chars > kMaxMemoryChars) {
    log::event(log::Level::Warn,
               fmt::format("Memory content too long ({} chars), truncating to {}", chars, kMaxMemoryChars));
    content = std::string(core::prefix_chars(content, kMaxMemoryChars));
  }
  // The match is exact and case-sensitive; a missing or unrecognized level stays at session.
  types::MemoryLevel level = types::MemoryLevel::Session;
  if (const auto l = item.find("level"); l != item.end() && l->is_string()) {
    if (*l == "user") level = types::MemoryLevel::User;
    if (*l == "radur") level = types::MemoryLevel::Radur;
  }
  // A missing or non-numeric score counts as full confidence. Numbers outside the range are
  // clamped, so 1.7 becomes 1.0 and -0.2 becomes 0.0.
  double confidence = 1.0;
  if (const auto c = item.find("confidence"); c != item.end() && c->is_number()) {
    confidence = std::clamp(c->get<double>(), 0.0, 1.0);
  }
  types::MemoryItem memory = types::MemoryItem::create(std::move(content), level);
  memory.category = resolve_category(item, categories);
  // The score is only recorded here; this parser drops no memory for a low one.
  memory.confidence = static_cast<float>(confidence);
  memory.metadata["extracted_by"] = "llm";
  // Going through float first makes the metadata equal to the field above: 0.85 is stored in both
  // as the nearest float, about 0.85000002, and comparing them finds no difference.
  memory.metadata["confidence"] = static_cast<double>(static_cast<float>(confidence));
  return memory;
}

// Subject, relation and object must all be strings or the triple is dropped. The two types are
// optional and fall back to "concept"; their values are not checked against the list in the
// prompt.
std::optional<types::RelationTriple> read_relation(const Json& item) {
  if (!item.is_object()) return std::nullopt;
  auto text = [&](const char* key) -> std::optional<std::string> {
    const auto found = item.find(key);
    if (found == item.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
  };
  auto subject = text("subject");
  auto relation = text("relation");
  auto object = text("object");
  if (!subject || !relation || !object) return std::nullopt;
  return types::RelationTriple{std::move(*subject), text("subject_type").value_or("concept"), std::move(*relation),
                               std::move(*object), text("object_type").value_or("concept")};
}

// An optional "+" and decimal digits, without overflow.
std::optional<std::size_t> parse_position(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // Checking the digits first rejects an empty text, a sign after the first "+" and trailing
  // characters, so "+2" gives 2 while "-1" and "2." give nothing. What from_chars can still refuse
  // is a number too large for size_t.
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string render_extraction_conversation(std::span<const Json> messages) {
  std::string buffer;
  buffer.reserve(kExtractionConversationMaxBytes);
  for (const Json& message : messages) {
    // A message that is not an object, or has no string role, keeps this value and is skipped
    // below like one that names the role "unknown".
    std::string role = "unknown";
    if (message.is_object()) {
      if (const auto r = message.find("role"); r != message.end() && r->is_string()) role = r->get<std::string>();
    }
    if (role == "system") continue;
    if (role == "unknown") {
      log::event(log::Level::Debug, "Skipping proactive memory message with unknown role",
                 {{"message", message.dump()}});
      continue;
    }
    const std::string content = message_content(message);
    // A message with no text parts would otherwise leave a bare "role: " line.
    if (content.empty()) continue;
    buffer += role;
    buffer += ": ";
    buffer += content;
    buffer += '\n';
    // The size is tested after appending, so a message that crosses the limit may be cut instead
    // of left out, and the entries after it are not read.
    if (buffer.size() > kExtractionConversationMaxBytes) {
      const std::size_t boundary = core::prefix_bytes(buffer, kExtractionConversationMaxBytes).size();
      // Searching from boundary - 1 finds the last line break inside the limit. If lines end at
      // bytes 7950 and 8100, the break at index 7949 is found and the buffer shrinks to 7949
      // bytes, without the break. Breaks within a message's content count too, so part of a
      // message can survive. With no break in range, the text is cut at the boundary itself.
      const std::size_t line_end = buffer.rfind('\n', boundary == 0 ? 0 : boundary - 1);
      buffer.resize(line_end != std::string::npos && line_end < boundary ? line_end : boundary);
      break;
    }
  }
  return buffer;
}

// With "skill", "goal" and "tool" configured, the list reads "skill, goal, tool" and the two
// examples use "skill" and "goal". With none configured, the prompt asks for any relevant category
// and both examples use "preference"; resolve_category then accepts what comes back.
std::string extraction_system_prompt(std::span<const std::string> categories) {
  std::string joined;
  for (const std::string& category : categories) {
    if (!joined.empty()) joined += ", ";
    joined += category;
  }
  if (categories.empty()) joined = "any relevant category";
  const std::string first = categories.empty() ? "preference" : categories[0];
  const std::string second = categories.size() < 2 ? "preference" : categories[1];
  std::string prompt = replace_all(std::string(kExtractionPromptTemplate), "{categories}", joined);
  prompt = replace_all(std::move(prompt), "{example_category_1}", first);
  return replace_all(std::move(prompt), "{example_category_2}", second);
}

std::string strip_code_block(std::string_view text) {
  const std::string_view trimmed = core::trim_white_space(text);
  // The fence may follow some prose: for "Here: ```json", a line break, the JSON and a closing
  // fence, the text before the fence and the language line are both dropped.
  const std::size_t open = trimmed.find("```");
  if (open == std::string_view::npos) return std::string(trimmed);
  std::string_view body = trimmed.substr(open + 3);
  if (const std::size_t line = body.find('\n'); line != std::string_view::npos) {
    // When the fence has no line break after it, as in ```json {"action": "ADD"}```, the language
    // word is skipped by jumping to the first bracket or brace instead.
    body.remove_prefix(line + 1);
  } else if (const std::size_t json = body.find_first_of("[{"); json != std::string_view::npos) {
    body.remove_prefix(json);
  }
  // The last fence is taken as the closing one, so backticks inside a JSON string do not end the
  // body early.
  const std::size_t close = body.rfind("```");
  // A single run of backticks inside unfenced JSON also ends up here, and the reply is returned
  // whole instead of being cut at it.
  if (close == std::string_view::npos) return std::string(trimmed);
  return std::string(core::trim_white_space(body.substr(0, close)));
}

ExtractionResult parse_llm_extraction_response(std::string_view reply, std::span<const std::string> categories,
                                               bool* parsed) {
  ExtractionResult result = empty_result();
  const std::string stripped = strip_code_block(reply);
  Json value;
  try {
    value = Json::parse(stripped);
  } catch (const std::exception& e) {
    log::event(log::Level::Debug, fmt::format("Failed to parse extraction response JSON: {}, input: {}", e.what(),
                                              stripped));
    if (parsed) *parsed = false;
    return result;
  }
  // `parsed` reports syntax only. Valid JSON of another shape, such as a bare number, sets it to
  // true and still yields an empty result.
  if (parsed) *parsed = true;
  const Json* memories = nullptr;
  // A bare array is read as the list of memories; such a reply carries no relations.
  if (value.is_array()) memories = &value;
  if (value.is_object()) {
    if (const auto m = value.find("memories"); m != value.end() && m->is_array()) memories = &*m;
  }
  if (memories) {
    for (const Json& item : *memories) {
      if (auto memory = read_memory(item, categories)) result.memories.push_back(std::move(*memory));
    }
  }
  if (value.is_object()) {
    if (const auto r = value.find("relations"); r != value.end() && r->is_array()) {
      for (const Json& item : *r) {
        if (auto relation = read_relation(item)) result.relations.push_back(std::move(*relation));
      }
    }
  }
  // Judged by what survived the per-item checks, so a reply whose items were all dropped counts as
  // having no content.
  result.has_content = !result.memories.empty() || !result.relations.empty();
  return result;
}

// Each unclear case ends in add: unreadable JSON, an unknown action, or an update whose target is
// not among `existing`. A stored memory is therefore replaced only when the reply identifies it.
MemoryAction parse_decision_response(std::string_view reply, std::span<const types::MemoryFragment> existing) {
  const std::string stripped = strip_code_block(reply);
  Json value;
  try {
    value = Json::parse(stripped);
  } catch (const std::exception& e) {
    log::event(log::Level::Debug,
               fmt::format("Failed to parse decision response JSON: {}, input: {}", e.what(), stripped));
    return MemoryAction::add();
  }
  std::string action;
  if (value.is_object()) {
    if (const auto a = value.find("action"); a != value.end() && a->is_string()) action = a->get<std::string>();
  }
  action = core::to_upper(action);
  if (action == "NOOP") return MemoryAction::noop();
  if (action != "UPDATE") return MemoryAction::add();
  // `value` is certain to be an object here, because `action` could only become "UPDATE" from a
  // field of one.
  const auto id_field = value.find("existing_id");
  if (id_field == value.end()) return MemoryAction::add();
  std::string id;
  if (id_field->is_string()) {
    id = id_field->get<std::string>();
  } else if (id_field->is_number_unsigned() || (id_field->is_number_integer() && id_field->get<std::int64_t>() >= 0)) {
    id = std::to_string(id_field->get<std::uint64_t>());
  } else {
    return MemoryAction::add();
  }
  // Ids are compared before positions, so an id that consists of digits is never mistaken for a
  // list number.
  for (const types::MemoryFragment& f : existing) {
    if (f.id.to_string() == id) return MemoryAction::update(id);
  }
  // Falls back to the 1-based number decide_action printed: with three memories, "2" selects
  // existing[1], while "0" and "4" select none. The update carries the stored id, not the number.
  if (const auto n = parse_position(id); n && *n >= 1 && *n <= existing.size()) {
    return MemoryAction::update(existing[*n - 1].id.to_string());
  }
  return MemoryAction::add();
}

// `driver` must not be null, as call uses it directly. These four members are const, so concurrent
// turns can read them without a lock.
LlmMemoryExtractor::LlmMemoryExtractor(std::string model, std::shared_ptr<llm::LlmDriver> driver, bool prompt_caching,
                                       EchoPolicyLookup echo_policy)
    : model_(std::move(model)),
      driver_(std::move(driver)),
      prompt_caching_(prompt_caching),
      echo_policy_(std::move(echo_policy)) {}

types::ReasoningEchoPolicy LlmMemoryExtractor::echo_policy_for(std::string_view model) const {
  // Calling an empty std::function throws, hence the test first.
  return echo_policy_ ? echo_policy_(model) : types::ReasoningEchoPolicy{};
}

llm::CompletionResult LlmMemoryExtractor::call(std::string system, std::string user, std::uint32_t max_tokens,
                                               float temperature, std::uint64_t timeout_secs) const {
  llm::CompletionRequest request;
  request.model = model_;
  request.system = std::move(system);
  request.messages = std::vector<types::Message>{types::Message::user(std::move(user))};
  request.sampling.max_tokens = max_tokens;
  request.sampling.temperature = temperature;
  request.timeout_secs = timeout_secs;
  request.reasoning_echo_policy = echo_policy_for(model_);
  request.prompt_caching = prompt_caching_;
  // The time ceiling is given twice, as a request field and through this stop token. `deadline`
  // has to stay in scope until complete returns, so the call is made from this same frame.
  turn::DeadlineStop deadline({}, std::chrono::seconds(timeout_secs));
  request.stop = deadline.token();
  return driver_->complete(std::move(request));
}

std::expected<ExtractionResult, CorvexaError> LlmMemoryExtractor::extract_memories(
    std::span<const Json> messages, std::span<const std::string> categories) const {
  const std::string conversation = render_extraction_conversation(messages);
  // Nothing to send is a success without a model call, and it leaves the failure count as it was.
  if (conversation.empty()) return empty_result();

  auto answered = call(extraction_system_prompt(categories),
                       fmt::format("Extract memories from this conversation:\n\n{}", conversation),
                       kExtractionMaxTokens, kExtractionTemperature, kExtractionTimeoutSecs);
  if (!answered) {
    const std::string error = answered.error().display();
    log::event(log::Level::Warn, fmt::format("proactive_memory: extraction call failed — skipping extraction for this "
                                             "turn (optional feature; the reply is unaffected): {}",
                                             error));
    // fetch_add returns the old value, so adding one gives the count this failure produced even
    // when other turns fail at the same moment.
    const std::uint32_t failures = consecutive_failures_.fetch_add(1) + 1;
    // The exchange comes last so that the flag is spent only once the other conditions hold; of
    // several threads arriving together, just one sees false and logs.
    if (failures >= kNudgeAfterFailures && inherits_default_model_.load() && !nudge_given_.exchange(true)) {
      log::event(log::Level::Warn,
                 fmt::format("proactive_memory: extraction has failed {} times in a row on the model inherited from "
                             "[default_model] ({}), which cannot meet the {}s extraction ceiling. Set "
                             "[proactive_memory] extraction_model to a small, fast, non-thinking model (e.g. "
                             "qwen-flash) so extraction stops failing every turn (#190).",
                             failures, model_, kExtractionTimeoutSecs),
                 {{"model", model_}, {"consecutive_failures", failures}});
    }
    return std::unexpected(CorvexaError::internal(fmt::format("LLM extraction failed: {}", error)));
  }
  // An answered call ends the streak even if its text turns out to be unreadable; only failed
  // calls are counted.
  consecutive_failures_.store(0);
  bool parsed = true;
  ExtractionResult result = parse_llm_extraction_response(answered->text(), categories, &parsed);
  const std::uint64_t output_tokens = answered->usage.output_tokens;
  // An unreadable reply is still returned as an empty success, so this warning is what the
  // operator sees of it, once per extractor. It needs reported output tokens, which show that the
  // model did generate something.
  if (!parsed && result.memories.empty() && output_tokens > 0 && !empty_reply_warned_.exchange(true)) {
    log::event(log::Level::Warn,
               fmt::format("proactive_memory: extraction spent {} output tokens but returned no parseable JSON and no "
                           "memories — the model most likely spent its budget on reasoning and left `content` empty "
                           "(common on flash/thinking models). Pick a non-thinking extraction model (e.g. qwen-flash); "
                           "see #190.",
                           output_tokens),
               {{"model", model_}, {"output_tokens", output_tokens}});
  }
  return result;
}

std::expected<MemoryAction, CorvexaError> LlmMemoryExtractor::decide_action(
    const types::MemoryItem& candidate, std::span<const types::MemoryFragment> existing) const {
  if (existing.empty()) return MemoryAction::add();
  std::string list;
  for (std::size_t i = 0; i < existing.size(); ++i) {
    // The numbers start at 1 and follow the order of `existing`, because parse_decision_response
    // maps a returned number back to that same span.
    list += fmt::format("{}. [ID: {}] \"{}\"\n", i + 1, existing[i].id.to_string(), existing[i].content);
  }
  auto answered = call(std::string(kDecisionPrompt),
                       fmt::format("NEW MEMORY: \"{}\"\n\nEXISTING MEMORIES:\n{}", candidate.content, list),
                       kDecisionMaxTokens, kDecisionTemperature, kDecisionTimeoutSecs);
  if (!answered) {
    log::event(log::Level::Warn,
               fmt::format("LLM decision call failed, falling back to heuristic: {}", answered.error().display()));
    // The qualified name calls the base class version directly; an unqualified call would dispatch
    // to this override again and repeat the model call.
    return types::MemoryExtractor::decide_action(candidate, existing);
  }
  // The heuristic stands in only for a failed call; an answer that cannot be read becomes add.
  return parse_decision_response(answered->text(), existing);
}

}  // namespace corvexa::runtime::recall
