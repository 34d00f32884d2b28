/*
 * Runs one request through a fixed sequence: the month's spend is checked and may refuse the
 * request or lower its level, the facts are gathered and either listed or handed to the model, and
 * last the cost goes to the ledger. reason holds the budget steps on both sides, while
 * reason_minimal and reason_with_llm only build a result and know nothing of a budget. The level
 * left by the first step decides the path, the prompt and the rates. An error before the last step
 * ends the request with nothing recorded.
 */
#include "memory/reasoning/reasoning_engine.h"

#include "core/log.h"
#include "core/time.h"
#include "memory/memory_substrate.h"
#include "memory/reasoning/fact_retrieval.h"

namespace corvexa::memory::reasoning {
namespace {

using core::log::Level;

// Compared byte for byte, so "Block" would count as another action and lower the level.
constexpr std::string_view kBlockAction = "block";
constexpr double kTokensPerRateUnit = 1000.0;

}  // namespace

// Callable only on an rvalue: the whole engine is moved into the return value, so setup is chained
// and the source object must not be used afterwards.
ReasoningEngine ReasoningEngine::with_llm(std::shared_ptr<ReasoningLlm> llm) && {
  llm_ = std::move(llm);
  return std::move(*this);
}

// A null tracker switches off both the spend check and the record in reason.
ReasoningEngine ReasoningEngine::with_budget(std::shared_ptr<const BudgetTracker> budget, std::string action) && {
  budget_ = std::move(budget);
  budget_action_ = std::move(action);
  return std::move(*this);
}

std::expected<ReasoningResult, ReasoningError> ReasoningEngine::reason(const ReasoningRequest& request) const {
  ReasoningLevel level = request.level;
  std::optional<ReasoningLevel> lowered_from;
  if (budget_) {
    auto spent = budget_->spent_since(month_start_text(core::now_utc()));
    // Without the sum the limit cannot be applied, so an unreadable ledger fails the request,
    // unlike a failed record below.
    if (!spent) return std::unexpected(std::move(spent.error()));
    const double limit = budget_->monthly_limit_usd();
    // A limit of zero or less means no limit. With a limit of 10.0, a spend of exactly 10.0
    // already counts as reached.
    if (limit > 0.0 && *spent >= limit) {
      if (budget_action_ == kBlockAction) return std::unexpected(ReasoningError::budget_exceeded(*spent, limit));
      if (level > ReasoningLevel::Low) {
        lowered_from = level;
        level = ReasoningLevel::Low;
      }
    }
  }
  auto result = level == ReasoningLevel::Minimal ? reason_minimal(request) : reason_with_llm(request, level);
  if (!result) return result;
  // Added after the answer is built, so it follows the caveat that first_turn_result may have set.
  if (lowered_from) {
    result->caveats.push_back("Monthly reasoning budget exceeded \xE2\x80\x94 downgraded from " +
                              std::string(level_display_name(*lowered_from)) + " to Low.");
  }
  if (budget_) {
    const std::string label = lowered_from ? "[downgraded] " + request.question : request.question;
    if (auto recorded = budget_->record(BudgetRecord::new_now(result->level, label, result->estimated_cost_usd));
        !recorded) {
      core::log::event(Level::Warn, "BudgetTracker::record failed (accounting only \xE2\x80\x94 reasoning result still returned)",
                       {{"error", recorded.error().display()}});
    }
  }
  return result;
}

std::expected<ReasoningResult, ReasoningError> ReasoningEngine::reason_minimal(const ReasoningRequest& request) const {
  const ReasoningLevel level = ReasoningLevel::Minimal;
  auto facts = retrieve_facts(*memory_, request.question, request.radur_id,
                              request.max_facts.value_or(level_profile(level).default_facts), level);
  if (!facts) return std::unexpected(std::move(facts.error()));
  // Without this exit an empty list would be rendered as "Found 0 fact(s)" and get the level's
  // base confidence instead of 0.
  if (facts->empty()) return first_turn_result(level);
  ReasoningResult result;
  result.answer = render_facts_answer(*facts);
  result.confidence = confidence_for(level, facts->size());
  result.level = level;
  result.supporting_facts = std::move(*facts);
  return result;
}

std::expected<ReasoningResult, ReasoningError> ReasoningEngine::reason_with_llm(const ReasoningRequest& request,
                                                                                ReasoningLevel level) const {
  const LevelProfile& profile = level_profile(level);
  auto facts = retrieve_facts(*memory_, request.question, request.radur_id,
                              request.max_facts.value_or(profile.default_facts), level);
  if (!facts) return std::unexpected(std::move(facts.error()));
  if (!llm_) {
    return std::unexpected(ReasoningError::llm(
        level == ReasoningLevel::Low
            ? "no LLM configured \xE2\x80\x94 Low+ levels require ReasoningEngine::with_llm"
            : "no LLM configured \xE2\x80\x94 Medium/High/Max require ReasoningEngine::with_llm"));
  }
  auto answered = llm_->synthesize_with_usage(request.question, *facts, level);
  if (!answered) return std::unexpected(std::move(answered.error()));
  std::uint64_t input = answered->input_tokens;
  std::uint64_t output = answered->output_tokens;
  // The estimate replaces the counts only when both are zero; a single reported count is kept as
  // it is.
  if (input == 0 && output == 0) {
    input = coarse_tokens(request.question);
    for (const FactReference& fact : *facts) input += coarse_tokens(fact.content);
    output = coarse_tokens(answered->text);
  }
  // At Medium, 2,000 input and 500 output tokens cost 0.5 x 0.015 + 2 x 0.003 = 0.0135 USD.
  const double cost = static_cast<double>(output) / kTokensPerRateUnit * profile.output_rate_per_1k +
                      static_cast<double>(input) / kTokensPerRateUnit * profile.input_rate_per_1k;
  // The model is asked even without facts; its text replaces the fixed answer, while confidence 0
  // and the speculative caveat stay.
  if (facts->empty()) {
    ReasoningResult result = first_turn_result(level);
    result.answer = std::move(answered->text);
    result.estimated_cost_usd = cost;
    return result;
  }
  ReasoningResult result;
  result.answer = std::move(answered->text);
  result.confidence = confidence_for(level, facts->size());
  result.level = level;
  result.estimated_cost_usd = cost;
  // Moved last, because the confidence above still reads the number of facts.
  result.supporting_facts = std::move(*facts);
  return result;
}

}  // namespace corvexa::memory::reasoning
