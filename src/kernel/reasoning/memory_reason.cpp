/*
 * Answers a question over stored memory with a model, after a series of checks that can each
 * refuse the call. memory_reason takes one copy of the live settings, applies the switch, the call
 * rate and the level rules in that order, and only then builds an engine and runs it.
 * complete_for_reasoning makes the single model request, and kernel_error_of turns engine errors
 * into the kernel's own. The call log is the one piece of state kept here between calls; it is
 * shared by the whole process and has its own mutex.
 */
#include "kernel/reasoning/memory_reason.h"

#include <fmt/format.h>

#include <chrono>
#include <deque>
#include <map>
#include <mutex>

#include "core/text.h"
#include "kernel/corvexa_kernel.h"
#include "kernel/drivers/side_task_client.h"
#include "memory/reasoning/reasoning_engine.h"
#include "runtime/turn/deadline_stop.h"

namespace corvexa::kernel {
namespace {

namespace reasoning = memory::reasoning;
using reasoning::ReasoningLevel;
using types::CorvexaError;

constexpr std::string_view kReasoningSystemPrompt =
    "You answer questions by reasoning over the provided memory facts. Be concise and do not invent details beyond "
    "the facts.";
// Used twice for each request: as the timeout handed to the driver and as the limit of the
// DeadlineStop.
constexpr std::chrono::seconds kReasoningCallTimeout{60};
constexpr float kFocusedTemperature = 0.0f;
constexpr float kDeliberateTemperature = 0.2f;

constexpr std::chrono::seconds kRateWindow{60};
// Callers without an id share this one key, so together they use up a single allowance.
constexpr std::string_view kNoRadurKey = "__no_radur__";

// Calls that passed the rate check, per caller key, oldest first. Lives as
// long as the process; keys are never removed.
struct CallLog {
  std::mutex mutex;
  // The transparent comparator lets find take a string_view, so a std::string is built only for a
  // key's first call.
  std::map<std::string, std::deque<std::chrono::steady_clock::time_point>, std::less<>> calls;
};

CallLog& call_log() {
  static CallLog log;
  return log;
}

// Records the call unless `max_calls` were already recorded for `key` in
// the last minute (a time point exactly a minute old still counts).
std::expected<void, CorvexaError> check_call_rate(std::string_view key, std::uint32_t max_calls) {
  // Read before the lock is taken, so a thread that had to wait may find slightly newer entries in
  // the queue. Their age comes out negative and they are kept.
  const auto now = std::chrono::steady_clock::now();
  CallLog& log = call_log();
  std::lock_guard lock(log.mutex);
  auto found = log.calls.find(key);
  if (found == log.calls.end()) found = log.calls.emplace(std::string(key), std::deque<std::chrono::steady_clock::time_point>{}).first;
  auto& queue = found->second;
  while (!queue.empty() && queue.front() < now && now - queue.front() > kRateWindow) queue.pop_front();
  // With a limit of 3 and calls at 0, 10 and 20 seconds, a call at 60 seconds is refused, as the
  // first entry is exactly a minute old and still counts; at 61 seconds it is dropped, two remain
  // and the call passes. Refused calls are not recorded, so retrying does not lengthen the wait.
  if (queue.size() >= max_calls) {
    return std::unexpected(CorvexaError::quota_exceeded(fmt::format(
        "memory_reason rate limit: called {} times in the last minute (max {}). This is an expensive last-resort "
        "tool \xE2\x80\x94 answer from the facts you have already retrieved and state what is uncertain instead of "
        "calling it again.",
        queue.size(), max_calls)));
  }
  queue.push_back(now);
  return {};
}

// Changes only the error's class and keeps its text. The switch has no default, so a compiler can
// warn when a new kind is added without a decision here.
CorvexaError kernel_error_of(const reasoning::ReasoningError& error) {
  using Kind = reasoning::ReasoningError::Kind;
  switch (error.kind()) {
    case Kind::LevelNotAllowed: return CorvexaError::invalid_input(error.display());
    case Kind::ApprovalRequired: return CorvexaError::capability_denied(error.display());
    case Kind::BudgetExceeded: return CorvexaError::quota_exceeded(error.display());
    case Kind::Memory:
    case Kind::Llm:
    case Kind::NotWired: break;
  }
  return CorvexaError::internal(error.display());
}

}  // namespace

// Reads both the caller's level and the configured ceiling, so a change to the accepted words
// affects the configuration too.
std::optional<ReasoningLevel> parse_level(std::string_view text) {
  const std::string lowered = core::ascii_lower(text);
  if (lowered == "minimal") return ReasoningLevel::Minimal;
  if (lowered == "low") return ReasoningLevel::Low;
  if (lowered == "medium") return ReasoningLevel::Medium;
  if (lowered == "high") return ReasoningLevel::High;
  if (lowered == "max") return ReasoningLevel::Max;
  return std::nullopt;
}

std::expected<reasoning::ReasoningCompletion, reasoning::ReasoningError> complete_for_reasoning(
    CorvexaKernel& kernel, std::string_view prompt, std::uint32_t max_tokens, ReasoningLevel level) {
  const runtime::catalog::AuxResolution chain = side_task_client(kernel).resolve(types::AuxTask::Search);
  llm::CompletionRequest request;
  // Without a chain the default driver answers under the default model:
  // drivers refuse a request that names no model.
  request.model =
      chain.resolved.empty() ? kernel.config_snapshot()->default_model.model : chain.resolved.front().second;
  const auto* known = kernel.model_catalog()->find_model(request.model);
  // A model the catalog does not know gets the policy of a default-constructed entry.
  request.reasoning_echo_policy =
      known ? known->reasoning_echo_policy : types::ModelCatalogEntry{}.reasoning_echo_policy;
  request.messages = std::vector<types::Message>{types::Message::user(std::string(prompt))};
  request.system = std::string(kReasoningSystemPrompt);
  request.sampling.max_tokens = max_tokens;
  // High and Max use 0.2, the lower levels 0. This comparison, like the ceiling check in
  // memory_reason, needs the enumerators to stay in ascending order.
  request.sampling.temperature = level >= ReasoningLevel::High ? kDeliberateTemperature : kFocusedTemperature;
  request.timeout_secs = static_cast<std::uint64_t>(kReasoningCallTimeout.count());
  // Combines kernel shutdown with the time limit. It is a local so that it outlives the blocking
  // complete call that uses its token.
  runtime::turn::DeadlineStop deadline(kernel.shutdown_token(), kReasoningCallTimeout);
  request.stop = deadline.token();
  auto answered = chain.driver->complete(std::move(request));
  if (!answered) return std::unexpected(reasoning::ReasoningError::llm(answered.error().display()));
  return reasoning::ReasoningCompletion{answered->text(), answered->usage.input_tokens, answered->usage.output_tokens};
}

std::expected<Json, CorvexaError> memory_reason(const std::weak_ptr<CorvexaKernel>& weak, std::string_view question,
                                                std::string_view level_text,
                                                const std::optional<std::string>& radur_id,
                                                std::optional<std::size_t> max_facts) {
  // The strong pointer keeps the kernel alive until the call returns; lock gives null once the
  // kernel is gone.
  const std::shared_ptr<CorvexaKernel> kernel = weak.lock();
  if (!kernel) return std::unexpected(CorvexaError::internal("kernel self_handle not set"));
  // One copy serves the whole call, so a configuration reload halfway through cannot mix old and
  // new limits.
  const types::ReasoningConfig config = kernel->config_snapshot()->reasoning;
  if (!config.enabled) {
    return std::unexpected(CorvexaError::unavailable("memory reasoning is not enabled ([reasoning] enabled = false)"));
  }
  // A limit of 0 turns rate limiting off, and such calls are not logged either. The check comes
  // before the level is looked at, so a call with an unknown or forbidden level still uses up a
  // slot.
  if (config.max_calls_per_minute > 0) {
    if (auto allowed = check_call_rate(radur_id ? std::string_view(*radur_id) : kNoRadurKey,
                                       config.max_calls_per_minute);
        !allowed) {
      return std::unexpected(std::move(allowed.error()));
    }
  }
  const std::optional<ReasoningLevel> level = parse_level(level_text);
  if (!level) {
    return std::unexpected(CorvexaError::invalid_input(
        fmt::format("unknown reasoning level '{}' (expected minimal|low|medium|high|max)", level_text)));
  }
  // An unreadable max_level falls back to High, so with a mistyped setting "high" still passes and
  // "max" is refused.
  const ReasoningLevel ceiling = parse_level(config.max_level).value_or(ReasoningLevel::High);
  if (*level > ceiling) {
    return std::unexpected(CorvexaError::invalid_input(
        fmt::format("reasoning level '{}' exceeds configured max_level '{}'", level_text, config.max_level)));
  }
  // Reached only when the ceiling admits Max. There is no way to supply an approval here, so while
  // the setting is on every Max call is refused.
  if (*level == ReasoningLevel::Max && config.require_approval_for_max) {
    return std::unexpected(
        CorvexaError::capability_denied("Max-level reasoning requires approval (require_approval_for_max = true)"));
  }
  std::shared_ptr<memory::MemorySubstrate> substrate = kernel->memory_substrate();
  // Built anew for each call, so changed token limits, budget or budget action apply from the next
  // question on. The adapter receives the weak pointer, not the strong one held here.
  const reasoning::ReasoningEngine engine =
      reasoning::ReasoningEngine(substrate)
          .with_llm(std::make_shared<reasoning::KernelLlmAdapter<CorvexaKernel>>(weak, config.max_input_tokens,
                                                                                 config.max_output_tokens))
          .with_budget(std::make_shared<const reasoning::BudgetTracker>(substrate->pool(), config.monthly_budget_usd),
                       config.budget_exceeded_action);
  reasoning::ReasoningRequest request;
  request.question = std::string(question);
  request.level = *level;
  if (radur_id) {
    if (auto parsed = types::RadurId::parse(*radur_id)) request.radur_id = *parsed;
  }
  request.max_facts = max_facts;
  auto result = engine.reason(request);
  if (!result) return std::unexpected(kernel_error_of(result.error()));
  return reasoning::result_to_json(*result);
}

}  // namespace corvexa::kernel
