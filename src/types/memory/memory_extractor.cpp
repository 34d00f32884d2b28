/*
 * Turns user messages into memories and relation triples by fixed phrases, decides how a candidate
 * relates to stored memories, and renders recalled memories as a bounded prompt section.
 * Extraction lowers each message, cuts out the value after a phrase and collects the results,
 * dropping repeated contents across the whole conversation. The decision step is separate: it
 * compares one candidate with the stored fragments by containment first and by similarity second.
 * The extractor classes only forward to the free functions, which keep their working state in
 * locals and share nothing but constant tables.
 */
#include "types/memory/memory_extractor.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <array>
#include <cmath>
#include <unordered_set>
#include <fmt/format.h>

#include "core/text.h"
#include "core/utf8.h"

namespace corvexa::types {
namespace {

// One trigger phrase of the rule-based extractor: lower case, ending with a
// space, tried in table order.
struct Phrase {
  std::string_view text;
  std::string_view relation;
  std::string_view object_type;
};

// Every phrase is tried on every message, so one sentence can match several entries. Contents are
// kept on a first-come basis: "i want to ship the parser" matches "i want " here and "i want to "
// in kProjectPhrases, both give the same content, and the preference entry, tried first, is the
// one stored.
constexpr std::array kPreferencePhrases{
    Phrase{"i prefer ", "prefers", "concept"},    Phrase{"i always ", "prefers", "concept"},
    Phrase{"i never ", "dislikes", "concept"},    Phrase{"i dislike ", "dislikes", "concept"},
    Phrase{"my favorite ", "prefers", "concept"}, Phrase{"i like to ", "prefers", "concept"},
    Phrase{"i don't like ", "dislikes", "concept"}, Phrase{"i'd rather ", "prefers", "concept"},
    Phrase{"i want ", "prefers", "concept"},      Phrase{"i need ", "prefers", "concept"},
};

constexpr std::array kPersonalDetailPhrases{
    Phrase{"my name is ", "is_named", "person"},
    Phrase{"i work at ", "works_at", "organization"},
    Phrase{"i'm working at ", "works_at", "organization"},
    Phrase{"i work on ", "works_on", "project"},
    Phrase{"i'm working on ", "works_on", "project"},
    Phrase{"i live in ", "located_in", "location"},
    Phrase{"i'm from ", "located_in", "location"},
    Phrase{"my job is ", "works_as", "concept"},
    Phrase{"i'm a ", "works_as", "concept"},
    Phrase{"i am a ", "works_as", "concept"},
    Phrase{"my team is ", "part_of", "organization"},
    Phrase{"my project is ", "works_on", "project"},
    Phrase{"our project ", "works_on", "project"},
    Phrase{"we're building ", "works_on", "project"},
    Phrase{"we are building ", "works_on", "project"},
    Phrase{"we're migrating to ", "uses", "tool"},
    Phrase{"we are migrating to ", "uses", "tool"},
};

// Plain strings suffice because the extraction loop gives each of these the same relation and
// object type.
constexpr std::array<std::string_view, 11> kToolPhrases{
    "i use ",           "i'm using ",          "i am using ", "we use ",        "we're using ",  "our stack includes ",
    "our tech stack is ", "i code in ",        "i program in ", "i write in ",  "i develop in ",
};

// These phrases yield session memories only and no triples, so they carry no relation.
constexpr std::array<std::string_view, 12> kProjectPhrases{
    "i'm trying to ", "i am trying to ", "i want to ",     "i need to ",    "the goal is to ", "we need to ",
    "the task is ",   "the problem is ", "the issue is ",  "the bug is ",   "i'm debugging ",  "i'm fixing ",
};

// A project value counts only when it is longer than this many bytes.
constexpr std::size_t kProjectValueMinExclusive = 10;

// Serves both as the fallback of role_of and as the filter of the extraction loop, so a message
// without a string role is treated as the user's.
constexpr std::string_view kUserRole = "user";
constexpr std::string_view kSubject = "User";
constexpr std::string_view kSubjectType = "person";

// The role of a message: its "role" when that is a JSON string, else "user".
std::string_view role_of(const Json& message) {
  if (message.is_object()) {
    const auto it = message.find("role");
    // The returned view points into the message, which must outlive it.
    if (it != message.end() && it->is_string()) return it->get_ref<const std::string&>();
  }
  return kUserRole;
}

std::string_view content_of(const Json& message) {
  if (!message.is_object()) return {};
  const auto it = message.find("content");
  // Content that is not a string, such as an array of parts, reads as empty and so matches no
  // phrase.
  if (it == message.end() || !it->is_string()) return {};
  return it->get_ref<const std::string&>();
}

// A new memory as the rule-based extractor builds it.
MemoryItem extracted_memory(std::string content, MemoryLevel level, std::string_view category,
                            std::string_view role) {
  MemoryItem item = MemoryItem::create(std::move(content), level);
  item.category = std::string(category);
  item.metadata.emplace("extracted_from", Json(std::string(role)));
  return item;
}

// The result of one extraction with an index of its memories' contents, so
// that the duplicate check of push_memory is one look-up rather than a scan
// of every memory found so far (a long conversation stays linear).
struct Extraction {
  ExtractionResult out;
  std::unordered_set<std::string> contents;

  void push(std::string content, MemoryLevel level, std::string_view category, std::string_view role) {
    // The set takes its own copy, which leaves `content` intact for the move below. The first
    // memory with a given content keeps its level and category.
    if (!contents.insert(content).second) return;
    out.memories.push_back(extracted_memory(std::move(content), level, category, role));
  }
};

// Applies one phrase that yields a memory and a triple.
void apply_fact_phrase(Extraction& extraction, std::string_view lowered, const Phrase& phrase,
                       std::string_view category, std::string_view role) {
  auto value = extract_after_pattern(lowered, phrase.text);
  if (!value) return;
  extraction.push(fmt::format("User {}{}", phrase.text, *value), MemoryLevel::User, category, role);
  // The triple is added even when push dropped the memory as a duplicate.
  extraction.out.relations.push_back(RelationTriple{std::string(kSubject), std::string(kSubjectType),
                                         std::string(phrase.relation), capitalize_first(*value),
                                         std::string(phrase.object_type)});
}

// The candidate's "_embedding" numbers as 32-bit floats; other elements skipped.
std::vector<float> candidate_embedding(const MemoryMetadata& metadata) {
  std::vector<float> out;
  const auto it = metadata.find(std::string(kCandidateEmbeddingKey));
  // An empty result makes default_decide_action compare by text instead.
  if (it == metadata.end() || !it->second.is_array()) return out;
  for (const Json& element : it->second) {
    if (element.is_number()) out.push_back(element.get<float>());
  }
  return out;
}

float threshold_of(const MemoryMetadata& metadata, std::string_view key, float fallback) {
  const auto it = metadata.find(std::string(key));
  return it != metadata.end() && it->second.is_number() ? it->second.get<float>() : fallback;
}

// The view points into `metadata`; a missing or non-string category reads as empty, which never
// counts as the same category.
std::string_view string_category(const MemoryMetadata& metadata) {
  const auto it = metadata.find("category");
  return it != metadata.end() && it->second.is_string() ? std::string_view(it->second.get_ref<const std::string&>())
                                                         : std::string_view();
}

}  // namespace

// The blank line at the end separates these instructions from the remembered items, which use the
// same "- " bullets.
const std::string_view kRecalledMemoriesHeader =
    "You have the following understanding of this person from previous conversations. This is knowledge you have "
    "\u2014 not a list to recite. Let it naturally shape how you respond:\n"
    "\n"
    "- Reference relevant context when it helps (\"since you're working in Rust...\", \"keeping it concise like you "
    "prefer...\") but only when it genuinely adds value.\n"
    "- Let remembered preferences silently guide your style, format, and depth \u2014 you don't need to announce "
    "that you're doing so.\n"
    "- NEVER say \"based on my memory\", \"according to my records\", \"I recall that you...\", or mechanically "
    "list what you know. A friend doesn't preface every remark with \"I remember you told me...\".\n"
    "- If a memory is clearly outdated or the user contradicts it, trust the current conversation over stored "
    "context.\n"
    "\n";

MemoryExtractor::~MemoryExtractor() = default;

std::expected<ExtractionResult, CorvexaError> MemoryExtractor::extract_memories_with_radur_id(
    std::span<const Json> messages, std::string_view /*radur_id*/, std::span<const std::string> categories) const {
  // Dispatches virtually, so a subclass that implements only extract_memories is also served
  // through this call.
  return extract_memories(messages, categories);
}

std::expected<MemoryAction, CorvexaError> MemoryExtractor::decide_action(
    const MemoryItem& candidate, std::span<const MemoryFragment> existing) const {
  return default_decide_action(candidate, existing);
}

std::string MemoryExtractor::format_context(std::span<const MemoryItem> memories) const {
  return format_memories_with_budget(memories);
}

std::expected<ExtractionResult, CorvexaError> DefaultMemoryExtractor::extract_memories(
    std::span<const Json> messages, std::span<const std::string> /*categories*/) const {
  return extract_memories_by_rule(messages);
}

ExtractionResult extract_memories_by_rule(std::span<const Json> messages) {
  // Lives across all messages, so a fact repeated in a later message is stored once.
  Extraction extraction;
  for (const Json& message : messages) {
    const std::string_view role = role_of(message);
    if (role != kUserRole) continue;
    // The phrase tables are lower case and the search is exact, so the message must be lowered
    // first.
    const std::string lowered = core::to_lower(content_of(message));
    for (const Phrase& p : kPreferencePhrases) apply_fact_phrase(extraction, lowered, p, "preference", role);
    for (const Phrase& p : kPersonalDetailPhrases) apply_fact_phrase(extraction, lowered, p, "personal_detail", role);
    for (std::string_view text : kToolPhrases) {
      apply_fact_phrase(extraction, lowered, Phrase{text, "uses", "tool"}, "preference", role);
    }
    for (std::string_view text : kProjectPhrases) {
      auto value = extract_after_pattern(lowered, text);
      // Drops fragments too short to describe a task: "fix it" has 6 bytes and is skipped, "fix
      // the parser" has 14 and is kept.
      if (!value || value->size() <= kProjectValueMinExclusive) continue;
      extraction.push(fmt::format("User {}{}", text, *value), MemoryLevel::Session, "project_context", role);
    }
  }
  ExtractionResult out = std::move(extraction.out);
  out.has_content = !out.memories.empty() || !out.relations.empty();
  out.trigger = std::string(kDefaultExtractorTrigger);
  return out;
}

MemoryAction default_decide_action(const MemoryItem& candidate, std::span<const MemoryFragment> existing) {
  const std::string needle = core::to_lower(candidate.content);
  const std::vector<float> embedding = candidate_embedding(candidate.metadata);
  const float same_threshold =
      threshold_of(candidate.metadata, kUpdateThresholdSameCategoryKey, kDefaultUpdateThresholdSameCategory);
  const float cross_threshold =
      threshold_of(candidate.metadata, kUpdateThresholdCrossCategoryKey, kDefaultUpdateThresholdCrossCategory);
  const std::string_view candidate_category = candidate.category ? std::string_view(*candidate.category) : "";

  // Points into `existing`; best_similarity has meaning only once this is set.
  const MemoryFragment* best = nullptr;
  float best_similarity = 0.0f;
  for (const MemoryFragment& fragment : existing) {
    const std::string stored = core::to_lower(fragment.content);
    // An empty candidate is contained in any text, so it is a Noop as soon as one fragment exists.
    // This check and the next return at once, so the order of `existing` matters.
    if (needle == stored || stored.find(needle) != std::string::npos) return MemoryAction::noop();
    // The candidate says more than the stored text, as "user i live in paris" does against "user i
    // live in", so it replaces it.
    if (needle.find(stored) != std::string::npos) return MemoryAction::update(fragment.id.to_string());

    std::optional<float> similarity;
    // Cosine similarity needs an embedding on both sides; otherwise word-level evidence from
    // text_similarity is measured against the same thresholds.
    if (fragment.embedding && !embedding.empty()) similarity = cosine_similarity(embedding, *fragment.embedding);
    if (!similarity) similarity = text_similarity(needle, stored);
    const float s = *similarity;
    // Tested before the thresholds and regardless of category, so a near duplicate never becomes
    // an update.
    if (s >= kNearDuplicateSimilarity) return MemoryAction::noop();

    const bool same_category = !candidate_category.empty() && candidate_category == string_category(fragment.metadata);
    const float threshold = same_category ? same_threshold : cross_threshold;
    // Both comparisons are strict: a score equal to the threshold does not qualify, and a tie
    // keeps the earlier fragment. With the defaults, 0.75 qualifies within the same category (0.7)
    // but not across categories (0.8).
    if (s > threshold && (best == nullptr || s > best_similarity)) {
      best = &fragment;
      best_similarity = s;
    }
  }
  return best ? MemoryAction::update(best->id.to_string()) : MemoryAction::add();
}

std::optional<std::string> extract_after_pattern(std::string_view text, std::string_view pattern) {
  const std::size_t at = text.find(pattern);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(at + pattern.size());
  // Without a terminator the search gives npos and the whole rest is kept; "tabs, not spaces"
  // becomes "tabs".
  rest = rest.substr(0, rest.find_first_of(".,!?;\n"));
  rest = core::trim_white_space(rest);
  if (rest.empty()) return std::nullopt;
  return std::string(rest);
}

std::string capitalize_first(std::string_view text) {
  if (text.empty()) return {};
  std::int32_t offset = 0;
  UChar32 cp = 0;
  // Advances `offset` past the first character, which marks where the unchanged remainder starts.
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), offset, static_cast<std::int32_t>(text.size()), cp);
  if (cp < 0) return std::string(text);  // not a character: leave the text as it is

  // ICU's string case mapping works on UTF-16, where one character takes up to two units.
  std::array<UChar, 2> source{};
  std::int32_t source_length = 0;
  U16_APPEND_UNSAFE(source.data(), source_length, cp);
  // Leaves room for mappings that grow, such as "ß" to "SS".
  std::array<UChar, 8> upper{};
  UErrorCode status = U_ZERO_ERROR;
  // The empty locale name selects ICU's root locale, so the result does not depend on the
  // machine's language settings.
  const std::int32_t upper_length =
      u_strToUpper(upper.data(), static_cast<std::int32_t>(upper.size()), source.data(), source_length, "", &status);
  if (U_FAILURE(status)) return std::string(text);

  std::string out;
  out.reserve(text.size() + 4);
  for (std::int32_t i = 0; i < upper_length;) {
    UChar32 u = 0;
    U16_NEXT(upper.data(), i, upper_length, u);
    std::array<char, 4> bytes{};
    std::int32_t n = 0;
    U8_APPEND_UNSAFE(bytes.data(), n, u);
    out.append(bytes.data(), static_cast<std::size_t>(n));
  }
  out.append(text.substr(static_cast<std::size_t>(offset)));
  return out;
}

void push_memory(std::vector<MemoryItem>& memories, std::string content, MemoryLevel level,
                 std::string_view category, std::string_view role) {
  // Scans the whole list on each call, unlike Extraction::push, which keeps an index.
  for (const MemoryItem& m : memories) {
    if (m.content == content) return;
  }
  memories.push_back(extracted_memory(std::move(content), level, category, role));
}

std::string format_memories_with_budget(std::span<const MemoryItem> memories) {
  if (memories.empty()) return {};
  std::string out(kRecalledMemoriesHeader);
  std::size_t kept = 0;
  for (const MemoryItem& item : memories) {
    // Two bytes for "- " and one for the line feed. With 7900 bytes already written, a 33-byte
    // content just fits the budget of 7936 and a 34-byte one does not.
    const std::size_t line = 2 + item.content.size() + 1;
    // Stops at the first item that does not fit, even if a later one would, so the kept items are
    // always the leading ones.
    if (out.size() + line > kMemoryLinesBudget) break;
    out.append("- ").append(item.content).push_back('\n');
    ++kept;
  }
  const std::size_t omitted = memories.size() - kept;
  if (omitted > 0) {
    out += fmt::format("- [+{} additional memor{} omitted to keep the prompt within budget]\n", omitted,
                       omitted == 1 ? "y" : "ies");
  }
  // The note can exceed the 64 bytes between the two limits: after a section of 7936 bytes, the
  // 66-byte note for one omitted item reaches 8002, and its tail is cut here.
  if (out.size() > kMemorySectionMax) out.resize(core::utf8_floor_boundary(out, kMemorySectionMax));
  return out;
}

}  // namespace corvexa::types
