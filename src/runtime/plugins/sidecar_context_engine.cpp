#include "runtime/plugins/sidecar_context_engine.h"

#include <algorithm>

#include "core/log.h"
#include "core/serde/serde.h"
#include "runtime/context/session_repair.h"

namespace corvexa::runtime::plugins {

using core::log::Level;

SidecarContextEngine::SidecarContextEngine(tools::process::TransportConfig transport,
                                           std::unique_ptr<context::DefaultContextEngine> inner)
    : ForwardingContextEngine(std::move(inner)),
      transport_(std::make_unique<tools::process::SupervisedTransport>(std::move(transport))) {}

SidecarContextEngine::~SidecarContextEngine() = default;

std::optional<Json> SidecarContextEngine::call(std::string_view method, Json params) {
  auto reply = transport_->request(Json{{"method", std::string(method)}, {"params", std::move(params)}});
  if (!reply) {
    core::log::event(Level::Warn, "context engine sidecar call failed; falling back",
                     {{"method", std::string(method)}, {"error", reply.error().display()}});
    return std::nullopt;
  }
  return std::move(*reply);
}

std::expected<void, types::CorvexaError> SidecarContextEngine::bootstrap(const context::ContextEngineConfig& config) {
  if (auto done = inner().bootstrap(config); !done) return done;
  (void)call("bootstrap", Json{{"context_window_tokens", config.context_window_tokens},
                               {"max_recall_results", config.max_recall_results},
                               {"stable_prefix_mode", config.stable_prefix_mode}});
  return {};
}

std::expected<context::IngestResult, types::CorvexaError> SidecarContextEngine::ingest(
    types::RadurId radur_id, std::string_view user_message, std::optional<std::string_view> peer_id) {
  auto reply = call("ingest", Json{{"radur_id", radur_id.to_string()},
                                   {"user_message", std::string(user_message)},
                                   {"peer_id", peer_id ? Json(std::string(*peer_id)) : Json()}});
  if (!reply) return inner().ingest(radur_id, user_message, peer_id);
  if (!reply->is_object() || !reply->contains("recalled_memories")) {
    core::log::event(Level::Warn, "context engine sidecar: ingest reply missing recalled_memories");
    return inner().ingest(radur_id, user_message, peer_id);
  }
  auto memories = serde::from_json_value<std::vector<types::MemoryFragment>>((*reply)["recalled_memories"]);
  if (!memories) {
    core::log::event(Level::Warn, "context engine sidecar: bad ingest reply; falling back",
                     {{"error", memories.error().display()}});
    return inner().ingest(radur_id, user_message, peer_id);
  }
  return context::IngestResult{std::move(*memories)};
}

std::expected<context::AssembleResult, types::CorvexaError> SidecarContextEngine::assemble(
    types::RadurId radur_id, std::vector<types::Message>& messages, std::string_view system_prompt,
    const std::vector<types::ToolDefinition>& tools, std::uint64_t context_window_tokens) {
  auto reply = call("assemble", Json{{"radur_id", radur_id.to_string()},
                                     {"messages", serde::to_json_value(messages)},
                                     {"system_prompt", std::string(system_prompt)},
                                     {"tools", serde::to_json_value(tools)},
                                     {"context_window_tokens", context_window_tokens}});
  const auto fallback = [&] { return inner().assemble(radur_id, messages, system_prompt, tools, context_window_tokens); };
  if (!reply) return fallback();
  if (!reply->is_object() || !reply->contains("messages")) {
    core::log::event(Level::Warn, "context engine sidecar: assemble reply missing messages");
    return fallback();
  }
  auto returned = serde::from_json_value<std::vector<types::Message>>((*reply)["messages"]);
  if (!returned) {
    core::log::event(Level::Warn, "context engine sidecar: bad assemble reply; falling back",
                     {{"error", returned.error().display()}});
    return fallback();
  }
  auto repaired = context::ensure_starts_with_user(context::validate_and_repair_with_stats(*returned).messages);
  const bool has_user = std::ranges::any_of(repaired, [](const types::Message& m) { return m.role == types::Role::User; });
  if (!has_user) {
    core::log::event(Level::Warn, "context engine sidecar: assemble window has no user turn after repair; falling back",
                     {{"returned", returned->size()}});
    return fallback();
  }
  messages = std::move(repaired);
  context::AssembleResult result;
  if (const auto it = reply->find("recovery"); it != reply->end() && it->is_number_unsigned() &&
                                               it->get<std::uint64_t>() <= context::kRecoveryFinalError) {
    result.recovery = static_cast<context::RecoveryStage>(it->get<std::uint64_t>());
  }
  return result;
}

std::expected<context::CompactionResult, types::CorvexaError> SidecarContextEngine::compact_with_config(
    types::RadurId radur_id, const std::vector<types::Message>& messages, std::shared_ptr<llm::LlmDriver> driver,
    std::string_view model, std::uint64_t context_window_tokens, types::ReasoningEchoPolicy policy,
    const std::optional<context::CompactionConfig>& config) {
  return inner().compact_with_config(radur_id, messages, std::move(driver), model, context_window_tokens, policy,
                                     config);
}

std::expected<void, types::CorvexaError> SidecarContextEngine::after_turn(types::RadurId radur_id,
                                                                         const std::vector<types::Message>& messages) {
  if (call("after_turn", Json{{"radur_id", radur_id.to_string()}, {"messages", serde::to_json_value(messages)}})) {
    return {};
  }
  return inner().after_turn(radur_id, messages);
}

bool SidecarContextEngine::should_compress(std::uint64_t current_tokens, std::uint64_t context_window_tokens) {
  return inner().should_compress(current_tokens, context_window_tokens);
}

void SidecarContextEngine::update_model(std::string_view model, std::uint64_t context_window_tokens) {
  inner().update_model(model, context_window_tokens);
}

}  // namespace corvexa::runtime::plugins
