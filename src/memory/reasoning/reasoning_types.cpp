/*
 * Holds the per-level tables and the pure helpers that turn facts, results and errors into text,
 * numbers and JSON. The two name tables and the profiles are arrays indexed by the numeric value
 * of ReasoningLevel, so their order must follow the enumeration. The engine takes its fact counts,
 * rates and confidence from the profiles. The helpers keep no state, so they can be called in any
 * order.
 */
#include "memory/reasoning/reasoning_types.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "core/text_cut.h"

namespace corvexa::memory::reasoning {
namespace {

constexpr std::array<std::string_view, 5> kDisplayNames = {"Minimal", "Low", "Medium", "High", "Max"};
constexpr std::array<std::string_view, 5> kLedgerNames = {"minimal", "low", "medium", "high", "max"};

// One row per level, in the field order of LevelProfile: default facts, model use, input rate,
// output rate, confidence base and confidence step. A new level needs a row here and an entry at
// the same position in both name tables.
constexpr std::array<LevelProfile, 5> kProfiles = {{
    {10, false, 0.0, 0.0, 0.4f, 0.02f},
    {5, true, 0.001, 0.002, 0.5f, 0.05f},
    {10, true, 0.003, 0.015, 0.7f, 0.02f},
    {20, true, 0.005, 0.025, 0.8f, 0.02f},
    {30, true, 0.015, 0.075, 0.85f, 0.02f},
}};

constexpr std::size_t kConfidenceFactCap = 10;
constexpr std::size_t kShortIdChars = 8;

// A single-precision value as the double of its shortest decimal form, so
// that 0.65f is written as 0.65 and not as the widened 0.64999997...
double widened(float value) {
  // Infinities and NaN have no decimal form to go through, so they are cast directly.
  if (!std::isfinite(value)) return static_cast<double>(value);
  return std::strtod(fmt::format("{}", value).c_str(), nullptr);
}

// The "type" texts belong to the written form and differ from the struct names, so renaming a
// struct must leave them alone.
Json source_to_json(const FactSource& source) {
  Json out = Json::object();
  std::visit(
      [&out](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, MemoryFact>) {
          out["type"] = "Memory";
          out["memory_id"] = s.memory_id;
        } else if constexpr (std::is_same_v<S, SessionFact>) {
          out["type"] = "Session";
          out["session_id"] = s.session_id;
          out["message_index"] = s.message_index;
        } else if constexpr (std::is_same_v<S, GraphFact>) {
          out["type"] = "KnowledgeGraph";
          out["entity_id"] = s.entity_id;
        } else {
          out["type"] = "StructuredKv";
          out["key"] = s.key;
        }
      },
      source);
  return out;
}

}  // namespace

std::string_view level_display_name(ReasoningLevel level) { return kDisplayNames[static_cast<std::size_t>(level)]; }
std::string_view level_ledger_name(ReasoningLevel level) { return kLedgerNames[static_cast<std::size_t>(level)]; }

const LevelProfile& level_profile(ReasoningLevel level) { return kProfiles[static_cast<std::size_t>(level)]; }

// At Medium, 3 facts give 0.7 + 0.02 x 3 = 0.76, and 25 facts count as 10 and give 0.9. Zero facts
// would still give the base, so the engine handles an empty list before it calls this.
float confidence_for(ReasoningLevel level, std::size_t facts) {
  const LevelProfile& profile = level_profile(level);
  return profile.confidence_base +
         profile.confidence_step * static_cast<float>(std::min(facts, kConfidenceFactCap));
}

Json result_to_json(const ReasoningResult& result) {
  Json facts = Json::array();
  for (const FactReference& fact : result.supporting_facts) {
    Json item = Json::object();
    item["source"] = source_to_json(fact.source);
    item["content"] = fact.content;
    item["relevance"] = widened(fact.relevance);
    // A missing timestamp is written as null, so the key is present in each fact.
    item["timestamp"] = fact.timestamp ? Json(*fact.timestamp) : Json(nullptr);
    facts.push_back(std::move(item));
  }
  Json out = Json::object();
  out["answer"] = result.answer;
  out["supporting_facts"] = std::move(facts);
  out["confidence"] = widened(result.confidence);
  out["level"] = level_ledger_name(result.level);
  out["caveats"] = result.caveats;
  out["estimated_cost_usd"] = result.estimated_cost_usd;
  return out;
}

ReasoningError ReasoningError::level_not_allowed(ReasoningLevel requested, ReasoningLevel ceiling) {
  return {Kind::LevelNotAllowed, fmt::format("Reasoning level {} not allowed (max_level={})",
                                             level_display_name(requested), level_display_name(ceiling))};
}
ReasoningError ReasoningError::approval_required(std::string level, std::string /*reason*/,
                                                 double estimated_cost_usd) {
  // Four decimals keep a small estimate readable: 0.0135 would print as 0.01 with two.
  return {Kind::ApprovalRequired,
          fmt::format("Approval required for level {} (estimated_cost_usd={:.4f})", level, estimated_cost_usd)};
}
ReasoningError ReasoningError::budget_exceeded(double spent, double limit) {
  return {Kind::BudgetExceeded, fmt::format("Monthly reasoning budget exceeded: spent ${:.2f} of ${:.2f}", spent, limit)};
}
// This and the two factories below add the prefix themselves, so callers pass the bare detail.
ReasoningError ReasoningError::memory(std::string text) { return {Kind::Memory, "Memory access error: " + text}; }
ReasoningError ReasoningError::llm(std::string text) { return {Kind::Llm, "LLM synthesis error: " + text}; }
ReasoningError ReasoningError::not_wired(std::string text) {
  return {Kind::NotWired, "Reasoning subsystem not yet wired: " + text};
}

// Adding 3 before the division rounds up: 5 characters give 8 / 4 = 2 tokens, and an empty text
// gives 0. Characters are counted, not bytes, so accented text is not charged extra.
std::uint64_t coarse_tokens(std::string_view text) { return (core::char_count(text) + 3) / 4; }

std::string short_id(std::string_view id) {
  // The byte test is a shortcut, since 8 bytes can hold at most 8 characters. Longer ids are cut
  // by characters, which keeps a multi-byte character in one piece.
  if (id.size() <= kShortIdChars) return std::string(id);
  return std::string(core::prefix_chars(id, kShortIdChars));
}

// Confidence, cost and the fact list keep their zero or empty defaults; the engine's model path
// then overwrites the answer and the cost.
ReasoningResult first_turn_result(ReasoningLevel level) {
  ReasoningResult result;
  result.answer = "No facts found.";
  result.level = level;
  result.caveats.emplace_back("No conversation history available \xE2\x80\x94 answers are speculative.");
  return result;
}

std::string render_facts_answer(const std::vector<FactReference>& facts) {
  std::string out = fmt::format("Found {} fact(s):\n", facts.size());
  for (const FactReference& fact : facts) {
    out += "- ";
    out += fact.content;
    out += '\n';
  }
  return out;
}

}  // namespace corvexa::memory::reasoning
