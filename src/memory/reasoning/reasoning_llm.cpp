/*
 * Turns a question and its facts into the one text sent to the model: a header chosen by level, a
 * tagged line per fact, then the question. fact_tag gives each line the bracketed source that the
 * headers from Medium upwards ask the model to cite. The length limit is applied once, after
 * everything is joined, so it covers the header and tags as well.
 */
#include "memory/reasoning/reasoning_llm.h"

#include <type_traits>

#include "core/text_cut.h"

namespace corvexa::memory::reasoning {
namespace {

constexpr std::string_view kRecallHeader =
    "You are answering a memory-recall question. Use ONLY the facts below; do not invent details.";
constexpr std::string_view kSynthesizeHeader =
    "Synthesize an answer using the facts below. If the facts conflict, mention the conflict. Cite by [source].";
constexpr std::string_view kReasonHeader =
    "Reason carefully across the facts below. Consider context, contradictions, and timing. Cite by [source] and "
    "call out caveats explicitly.";

// Bytes a prompt may hold per token of its budget.
constexpr std::size_t kBytesPerToken = 4;
// These two only size the reservation; longer facts make the string grow and are not cut by them.
constexpr std::size_t kPromptBytesPerFact = 80;
constexpr std::size_t kPromptSlack = 256;

std::string_view header_for(ReasoningLevel level) {
  switch (level) {
    case ReasoningLevel::Minimal:
    case ReasoningLevel::Low: return kRecallHeader;
    case ReasoningLevel::Medium: return kSynthesizeHeader;
    case ReasoningLevel::High:
    case ReasoningLevel::Max: return kReasonHeader;
  }
  // Reached only by a value outside the enumeration, since the cases above cover all five levels.
  return kRecallHeader;
}

}  // namespace

std::string fact_tag(const FactSource& source) {
  return std::visit(
      [](const auto& s) -> std::string {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, MemoryFact>) {
          return "mem:" + short_id(s.memory_id);
        } else if constexpr (std::is_same_v<S, SessionFact>) {
          return "sess:" + short_id(s.session_id) + "#" + std::to_string(s.message_index);
        } else if constexpr (std::is_same_v<S, GraphFact>) {
          return "kg:" + short_id(s.entity_id);
        } else {
          // Takes KvFact by elimination, so a new alternative of FactSource needs its own branch
          // above.
          return "kv:" + s.key;
        }
      },
      source);
}

std::string build_reasoning_prompt(std::string_view question, const std::vector<FactReference>& facts,
                                   ReasoningLevel level, std::uint32_t max_input_tokens) {
  std::string prompt;
  prompt.reserve(question.size() + kPromptBytesPerFact * facts.size() + kPromptSlack);
  prompt += header_for(level);
  prompt += "\n\n";
  if (facts.empty()) {
    prompt += "Facts:\n  (none)\n\n";
  } else {
    prompt += "Facts:\n";
    for (const FactReference& fact : facts) {
      prompt += "- [";
      prompt += fact_tag(fact.source);
      prompt += "] ";
      prompt += fact.content;
      prompt += '\n';
    }
    prompt += '\n';
  }
  prompt += "Question: ";
  prompt += question;
  prompt += "\nAnswer:";
  // Widened before the multiplication, which would otherwise be at risk of wrapping in 32 bits. A
  // budget of 1,000 tokens allows 4,000 bytes.
  const std::size_t budget = static_cast<std::size_t>(max_input_tokens) * kBytesPerToken;
  if (prompt.size() > budget) prompt.resize(core::prefix_bytes(prompt, budget).size());
  return prompt;
}

}  // namespace corvexa::memory::reasoning
