#include "runtime/context/stacked_context_engine.h"

#include <algorithm>
#include <cassert>
#include <future>
#include <string>
#include <thread>
#include <utility>

#include "core/log.h"

namespace corvexa::runtime::context {

using core::log::Level;

namespace {

// Starts `call(member)` for every member at once, each on a thread of its
// own, and collects the outcomes in member order; a member still running at
// its limit (counted from its start) gives none and is left to finish alone.
// `call` must own (copy or share) everything it reads.
template <class R, class Call>
std::vector<std::optional<R>> call_all_within(const std::vector<std::shared_ptr<ContextEngine>>& engines,
                                              std::chrono::milliseconds limit, const Call& call) {
  std::vector<std::future<R>> futures;
  std::vector<std::chrono::steady_clock::time_point> started;
  futures.reserve(engines.size());
  for (const auto& engine : engines) {
    auto promise = std::make_shared<std::promise<R>>();
    futures.push_back(promise->get_future());
    started.push_back(std::chrono::steady_clock::now());
    std::thread([engine, promise, call] { promise->set_value(call(*engine)); }).detach();
  }
  std::vector<std::optional<R>> out;
  out.reserve(futures.size());
  for (std::size_t i = 0; i < futures.size(); ++i) {
    if (futures[i].wait_until(started[i] + limit) == std::future_status::ready) {
      out.emplace_back(futures[i].get());
    } else {
      out.emplace_back(std::nullopt);
    }
  }
  return out;
}

std::int64_t limit_secs(std::chrono::milliseconds limit) {
  return std::chrono::duration_cast<std::chrono::seconds>(limit).count();
}

}  // namespace

void add_hook_stats(HookStats& into, const HookStats& from) {
  into.calls += from.calls;
  into.successes += from.successes;
  into.failures += from.failures;
  into.total_ms += from.total_ms;
}

StackedContextEngine::StackedContextEngine(std::vector<std::shared_ptr<ContextEngine>> engines)
    : StackedContextEngine(std::move(engines), std::make_shared<PluginEventBus>()) {}

StackedContextEngine::StackedContextEngine(std::vector<std::shared_ptr<ContextEngine>> engines,
                                           std::shared_ptr<PluginEventBus> bus)
    : engines_(std::move(engines)), weights_(engines_.size(), kDefaultStackWeight), event_bus_(std::move(bus)) {
  assert(!engines_.empty() && "StackedContextEngine requires at least one engine");
}

float StackedContextEngine::weight_of(std::size_t index) const {
  return index < weights_.size() ? weights_[index] : kDefaultStackWeight;
}

std::expected<void, types::CorvexaError> StackedContextEngine::bootstrap(const ContextEngineConfig& config) {
  for (const auto& engine : engines_) {
    if (auto done = engine->bootstrap(config); !done) return done;
  }
  return {};
}

std::expected<IngestResult, types::CorvexaError> StackedContextEngine::ingest(types::RadurId radur_id,
                                                                             std::string_view user_message,
                                                                             std::optional<std::string_view> peer_id) {
  using Outcome = std::expected<IngestResult, types::CorvexaError>;
  std::optional<std::string> peer = peer_id ? std::optional<std::string>(*peer_id) : std::nullopt;
  auto outcomes = call_all_within<Outcome>(
      engines_, member_time_limit_,
      [radur_id, message = std::string(user_message), peer](ContextEngine& engine) {
        return engine.ingest(radur_id, message, peer ? std::optional<std::string_view>(*peer) : std::nullopt);
      });
  std::size_t succeeded = 0;
  std::size_t failed = 0;
  std::vector<std::pair<float, std::vector<types::MemoryFragment>>> answers;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    if (!outcomes[i]) {
      ++failed;
      core::log::event(Level::Warn, "StackedContextEngine: ingest engine timed out (skipping)",
                       {{"engine_index", i}, {"timeout_secs", limit_secs(member_time_limit_)}});
    } else if (!*outcomes[i]) {
      ++failed;
      core::log::event(Level::Warn, "StackedContextEngine: ingest engine failed (skipping)",
                       {{"engine_index", i}, {"error", outcomes[i]->error().display()}});
    } else {
      ++succeeded;
      answers.emplace_back(weight_of(i), std::move((*outcomes[i])->recalled_memories));
    }
  }
  if (failed > 0) {
    core::log::event(Level::Warn, "StackedContextEngine: ingest completed with some engine failures",
                     {{"succeeded", succeeded}, {"failed", failed}});
  }
  std::stable_sort(answers.begin(), answers.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  IngestResult result;
  for (auto& [weight, memories] : answers) {
    for (auto& memory : memories) result.recalled_memories.push_back(std::move(memory));
  }
  return result;
}

std::expected<AssembleResult, types::CorvexaError> StackedContextEngine::assemble(
    types::RadurId radur_id, std::vector<types::Message>& messages, std::string_view system_prompt,
    const std::vector<types::ToolDefinition>& tools, std::uint64_t context_window_tokens) {
  for (std::size_t i = 0; i < engines_.size(); ++i) {
    std::vector<types::Message> working = messages;
    auto result = engines_[i]->assemble(radur_id, working, system_prompt, tools, context_window_tokens);
    if (result && !working.empty()) {
      messages = std::move(working);
      return result;
    }
    if (result) {
      core::log::event(Level::Debug, "StackedContextEngine: assemble returned empty messages, trying next",
                       {{"index", i}});
    } else {
      core::log::event(Level::Warn, "StackedContextEngine: assemble error, trying next engine",
                       {{"index", i}, {"error", result.error().display()}});
    }
  }
  return engines_.back()->assemble(radur_id, messages, system_prompt, tools, context_window_tokens);
}

std::expected<CompactionResult, types::CorvexaError> StackedContextEngine::compact(
    types::RadurId radur_id, const std::vector<types::Message>& messages, std::shared_ptr<llm::LlmDriver> driver,
    std::string_view model, std::uint64_t context_window_tokens, types::ReasoningEchoPolicy policy) {
  return compact_with_config(radur_id, messages, std::move(driver), model, context_window_tokens, policy,
                             std::nullopt);
}

std::expected<CompactionResult, types::CorvexaError> StackedContextEngine::compact_with_config(
    types::RadurId radur_id, const std::vector<types::Message>& messages, std::shared_ptr<llm::LlmDriver> driver,
    std::string_view model, std::uint64_t context_window_tokens, types::ReasoningEchoPolicy policy,
    const std::optional<CompactionConfig>& config) {
  std::optional<CompactionResult> candidate;
  for (std::size_t i = 0; i < engines_.size(); ++i) {
    auto result =
        engines_[i]->compact_with_config(radur_id, messages, driver, model, context_window_tokens, policy, config);
    if (!result) {
      core::log::event(Level::Warn, "StackedContextEngine: compact error, trying next engine",
                       {{"index", i}, {"error", result.error().display()}});
      continue;
    }
    if (result->used_fallback) {
      core::log::event(Level::Debug, "StackedContextEngine: compact used fallback, trying next engine", {{"index", i}});
      candidate = std::move(*result);
      continue;
    }
    return result;
  }
  if (candidate) return std::move(*candidate);
  return engines_.front()->compact_with_config(radur_id, messages, std::move(driver), model, context_window_tokens,
                                               policy, config);
}

std::expected<void, types::CorvexaError> StackedContextEngine::after_turn(types::RadurId radur_id,
                                                                         const std::vector<types::Message>& messages) {
  using Outcome = std::expected<void, types::CorvexaError>;
  auto shared = std::make_shared<const std::vector<types::Message>>(messages);
  auto outcomes = call_all_within<Outcome>(engines_, member_time_limit_, [radur_id, shared](ContextEngine& engine) {
    return engine.after_turn(radur_id, *shared);
  });
  std::size_t succeeded = 0;
  std::size_t failed = 0;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    if (!outcomes[i]) {
      ++failed;
      core::log::event(Level::Warn, "StackedContextEngine: after_turn engine timed out",
                       {{"engine_index", i}, {"timeout_secs", limit_secs(member_time_limit_)}});
    } else if (!*outcomes[i]) {
      ++failed;
      core::log::event(Level::Warn, "StackedContextEngine: after_turn engine failed",
                       {{"engine_index", i}, {"error", outcomes[i]->error().display()}});
    } else {
      ++succeeded;
    }
  }
  if (failed > 0) {
    core::log::event(Level::Warn, "StackedContextEngine: after_turn completed with some engine failures",
                     {{"succeeded", succeeded}, {"failed", failed}});
  }
  return {};
}

std::expected<std::optional<std::string>, types::CorvexaError> StackedContextEngine::transform_tool_result(
    types::RadurId radur_id, std::string_view tool_name, std::string_view tool_use_id, const Json& input,
    std::string_view content, bool is_error, types::ToolExecutionStatus status) {
  for (std::size_t i = 0; i < engines_.size(); ++i) {
    auto result = engines_[i]->transform_tool_result(radur_id, tool_name, tool_use_id, input, content, is_error, status);
    if (!result) {
      core::log::event(Level::Warn, "StackedContextEngine: transform_tool_result error, trying next engine",
                       {{"index", i}, {"error", result.error().display()}});
      continue;
    }
    if (*result) return result;
  }
  return std::optional<std::string>();
}

std::expected<void, types::CorvexaError> StackedContextEngine::prepare_subagent_context(types::RadurId parent_id,
                                                                                       types::RadurId child_id) {
  for (const auto& engine : engines_) {
    if (auto done = engine->prepare_subagent_context(parent_id, child_id); !done) return done;
  }
  return {};
}

std::expected<void, types::CorvexaError> StackedContextEngine::merge_subagent_context(types::RadurId parent_id,
                                                                                     types::RadurId child_id) {
  for (const auto& engine : engines_) {
    if (auto done = engine->merge_subagent_context(parent_id, child_id); !done) return done;
  }
  return {};
}

std::string StackedContextEngine::truncate_tool_result(std::string_view content, std::uint64_t context_window_tokens) {
  return engines_.front()->truncate_tool_result(content, context_window_tokens);
}

std::optional<HookMetrics> StackedContextEngine::hook_metrics() const {
  std::optional<HookMetrics> sum;
  for (const auto& engine : engines_) {
    const auto metrics = engine->hook_metrics();
    if (!metrics) continue;
    if (!sum) sum.emplace();
    add_hook_stats(sum->ingest, metrics->ingest);
    add_hook_stats(sum->after_turn, metrics->after_turn);
    add_hook_stats(sum->bootstrap, metrics->bootstrap);
    add_hook_stats(sum->assemble, metrics->assemble);
    add_hook_stats(sum->compact, metrics->compact);
    add_hook_stats(sum->transform_tool_result, metrics->transform_tool_result);
    add_hook_stats(sum->prepare_subagent, metrics->prepare_subagent);
    add_hook_stats(sum->merge_subagent, metrics->merge_subagent);
  }
  return sum;
}

std::vector<HookTrace> StackedContextEngine::hook_traces() const {
  std::vector<HookTrace> all;
  for (const auto& engine : engines_) {
    auto traces = engine->hook_traces();
    all.insert(all.end(), std::make_move_iterator(traces.begin()), std::make_move_iterator(traces.end()));
  }
  std::stable_sort(all.begin(), all.end(),
                   [](const HookTrace& a, const HookTrace& b) { return a.started_at < b.started_at; });
  if (all.size() > kStackMaxTraces) all.resize(kStackMaxTraces);
  return all;
}

std::map<std::string, HookStats> StackedContextEngine::per_radur_metrics() const {
  std::map<std::string, HookStats> sum;
  for (const auto& engine : engines_) {
    for (const auto& [radur, stats] : engine->per_radur_metrics()) add_hook_stats(sum[radur], stats);
  }
  return sum;
}

}  // namespace corvexa::runtime::context
