#include "runtime/tools/outbound_taint.h"

#include <set>

#include "core/log.h"

namespace corvexa::runtime {

std::optional<std::string> check_taint_outbound_text(std::string_view text, const types::TaintSink& sink) {
  // Only the secret rules: personal data in an outbound text is the privacy
  // filter's business, not a refusal.
  static const std::set<types::TaintRuleId> kSkipPersonalData = {
      types::TaintRuleId::PiiEmail, types::TaintRuleId::PiiPhone, types::TaintRuleId::PiiCreditCard,
      types::TaintRuleId::PiiSsn};
  const auto rules = types::detect_outbound_text_violation_rules_with_skip(text, sink, kSkipPersonalData);
  if (rules.empty()) return std::nullopt;
  const types::TaintedValue value{std::string(text), {types::TaintLabel::Secret}, "llm_tool_call"};
  auto checked = value.check_sink(sink);
  if (checked) return std::nullopt;
  std::string violation = checked.error().display();
  core::log::event(core::log::Level::Warn, "Outbound taint check failed",
                   {{"sink", sink.name}, {"violation", violation}});
  return violation;
}

}  // namespace corvexa::runtime
