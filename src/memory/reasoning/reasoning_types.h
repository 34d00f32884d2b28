#pragma once

// The records of memory reasoning: the five levels of effort, the facts an
// answer rests on, the answer itself and the errors of the component, with
// the small pure helpers the engine and its callers share.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.h"

namespace corvexa::memory::reasoning {

// Ordered by effort: every comparison of levels uses this order.
enum class ReasoningLevel : std::uint8_t { Minimal, Low, Medium, High, Max };

// "Minimal", "Low", ...: the name used inside error and caveat texts.
std::string_view level_display_name(ReasoningLevel level);
// "minimal", "low", ...: the name in JSON and in the budget ledger.
std::string_view level_ledger_name(ReasoningLevel level);

// Where a fact came from.
struct MemoryFact {
  std::string memory_id;
};
struct SessionFact {
  std::string session_id;
  std::uint64_t message_index = 0;
};
struct GraphFact {
  std::string entity_id;
};
struct KvFact {
  std::string key;
};
using FactSource = std::variant<MemoryFact, SessionFact, GraphFact, KvFact>;

struct FactReference {
  FactSource source;
  std::string content;
  float relevance = 0.0f;                // 0 to 1
  std::optional<std::string> timestamp;  // RFC 3339 text
};

struct ReasoningResult {
  std::string answer;
  std::vector<FactReference> supporting_facts;
  float confidence = 0.0f;
  ReasoningLevel level = ReasoningLevel::Minimal;
  std::vector<std::string> caveats;
  double estimated_cost_usd = 0.0;
};

// The result as JSON: "answer", "supporting_facts", "confidence", "level",
// "caveats", "estimated_cost_usd", in that order; each fact as "source" (an
// object whose "type" names its kind), "content", "relevance", "timestamp".
Json result_to_json(const ReasoningResult& result);

class ReasoningError {
 public:
  enum class Kind : std::uint8_t { LevelNotAllowed, ApprovalRequired, BudgetExceeded, Memory, Llm, NotWired };

  static ReasoningError level_not_allowed(ReasoningLevel requested, ReasoningLevel ceiling);
  static ReasoningError approval_required(std::string level, std::string reason, double estimated_cost_usd);
  static ReasoningError budget_exceeded(double spent, double limit);
  static ReasoningError memory(std::string text);
  static ReasoningError llm(std::string text);
  static ReasoningError not_wired(std::string text);

  Kind kind() const { return kind_; }
  std::string display() const { return display_; }

 private:
  ReasoningError(Kind kind, std::string display) : kind_(kind), display_(std::move(display)) {}
  Kind kind_;
  std::string display_;
};

// Per-level constants of the engine.
struct LevelProfile {
  std::size_t default_facts;
  bool uses_llm;
  double input_rate_per_1k;   // USD per 1,000 input tokens
  double output_rate_per_1k;  // USD per 1,000 output tokens
  float confidence_base;
  float confidence_step;
};
const LevelProfile& level_profile(ReasoningLevel level);

// base + step x min(n, 10), for n of at least 1.
float confidence_for(ReasoningLevel level, std::size_t facts);

// A text's character count divided by 4, any remainder counting as one more.
std::uint64_t coarse_tokens(std::string_view text);
// The first 8 characters of an id, or the whole id when it is no longer.
std::string short_id(std::string_view id);
// The answer when nothing was found: "No facts found.", no facts,
// confidence 0, the speculative caveat, cost 0.
ReasoningResult first_turn_result(ReasoningLevel level);
// "Found {} fact(s):\n" then "- {content}\n" per fact.
std::string render_facts_answer(const std::vector<FactReference>& facts);

}  // namespace corvexa::memory::reasoning
