#pragma once

// The memory extractor contract and its rule-based implementation.
//
// After a turn the proactive memory store hands the conversation to an
// extractor, which proposes candidate memories and knowledge-graph triples;
// for each candidate the store asks the extractor whether it is new, replaces
// a stored memory, or adds nothing. Before a turn the extractor renders the
// recalled memories into a bounded section of the prompt.
//
// Threading: extractors are shared between concurrently running turns and
// called through shared references, so every implementation must accept
// concurrent calls. The memory layer is synchronous: each operation blocks the
// calling thread until it has its answer.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "types/error.h"
#include "types/memory/memory.h"

namespace corvexa::types {

// The outcome of one extraction.
struct ExtractionResult {
  std::vector<MemoryItem> memories;      // candidates, in the order found
  std::vector<RelationTriple> relations;  // triples in the order found; duplicates stay
  bool has_content = false;               // memories or relations is not empty
  std::string trigger;                    // what produced the result
  // Content replacements the store records when it updates a memory; every
  // extractor returns it empty.
  std::vector<MemoryConflict> conflicts;

  friend bool operator==(const ExtractionResult&, const ExtractionResult&) = default;
};

// The trigger of every result of the rule-based extractor.
inline constexpr std::string_view kDefaultExtractorTrigger = "default_extractor";

// The reserved metadata keys through which the store tunes decide_action for
// one candidate; they exist only while the store asks.
inline constexpr std::string_view kCandidateEmbeddingKey = "_embedding";
inline constexpr std::string_view kUpdateThresholdSameCategoryKey = "_update_threshold_same_cat";
inline constexpr std::string_view kUpdateThresholdCrossCategoryKey = "_update_threshold_cross_cat";
inline constexpr float kDefaultUpdateThresholdSameCategory = 0.7f;
inline constexpr float kDefaultUpdateThresholdCrossCategory = 0.8f;
// A similarity at or above this makes a candidate a near duplicate.
inline constexpr float kNearDuplicateSimilarity = 0.95f;

// Proposes memories from a conversation and decides how each one is stored.
class MemoryExtractor {
 public:
  virtual ~MemoryExtractor();

  // Candidate memories and triples found in `messages` (one JSON object per
  // message, with "role" and "content"). `categories` are the categories the
  // caller wants; an implementation may ignore them.
  virtual std::expected<ExtractionResult, CorvexaError> extract_memories(
      std::span<const Json> messages, std::span<const std::string> categories) const = 0;

  // The same for the conversation of the agent `radur_id`. By default the
  // agent is ignored and extract_memories answers, errors included.
  virtual std::expected<ExtractionResult, CorvexaError> extract_memories_with_radur_id(
      std::span<const Json> messages, std::string_view radur_id, std::span<const std::string> categories) const;

  // Whether `candidate` is new (Add), replaces one of `existing` (Update with
  // its id) or adds nothing (Noop). The default is the duplicate and update
  // heuristic of default_decide_action; it never fails.
  virtual std::expected<MemoryAction, CorvexaError> decide_action(const MemoryItem& candidate,
                                                                  std::span<const MemoryFragment> existing) const;

  // The prompt section for `memories`: format_memories_with_budget.
  virtual std::string format_context(std::span<const MemoryItem> memories) const;
};

// The extractor that makes no model calls: it finds facts by fixed phrases in
// the user's messages. Stateless; one instance may be shared freely.
class DefaultMemoryExtractor final : public MemoryExtractor {
 public:
  // Never fails. `categories` is not consulted.
  std::expected<ExtractionResult, CorvexaError> extract_memories(
      std::span<const Json> messages, std::span<const std::string> categories) const override;
};

// The rule-based extraction itself (what DefaultMemoryExtractor answers).
ExtractionResult extract_memories_by_rule(std::span<const Json> messages);

// The duplicate and update heuristic: a candidate equal to or contained in a
// stored memory (ignoring case) is Noop, one that contains a stored memory
// updates it, a near duplicate is Noop, and otherwise the stored memory most
// similar above its threshold (same category 0.7, else 0.8, or the values of
// the reserved metadata keys) is updated; with none, Add. Linear in
// `existing`; the earliest fragment wins ties.
MemoryAction default_decide_action(const MemoryItem& candidate, std::span<const MemoryFragment> existing);

// The value after the first occurrence of `pattern` in `text`, up to the
// first of ".,!?;" or a line feed, trimmed of white space; nothing when the
// phrase is missing or the value empty. Later occurrences are not tried.
std::optional<std::string> extract_after_pattern(std::string_view text, std::string_view pattern);

// `text` with its first character replaced by its full upper-case mapping
// ("ß" becomes "SS"); the empty text stays empty.
std::string capitalize_first(std::string_view text);

// Appends a new memory (category, and the metadata entry "extracted_from" set
// to `role`) unless one of `memories` already has that content.
void push_memory(std::vector<MemoryItem>& memories, std::string content, MemoryLevel level,
                 std::string_view category, std::string_view role);

// The budgets of the recalled-memories prompt section, in UTF-8 bytes: lines
// are added while the section stays within kMemoryLinesBudget, and the whole
// section, note of omitted items included, never exceeds kMemorySectionMax.
inline constexpr std::size_t kMemoryLinesBudget = 7936;
inline constexpr std::size_t kMemorySectionMax = 8000;

// The fixed header of the recalled-memories section (769 bytes).
extern const std::string_view kRecalledMemoriesHeader;

// The recalled-memories prompt section: the header, then "- <content>" per
// item while the budget holds, then a note of how many were left out. Empty
// for an empty list; never longer than kMemorySectionMax bytes, and never cut
// inside a character.
std::string format_memories_with_budget(std::span<const MemoryItem> memories);

}  // namespace corvexa::types
