#pragma once

// The context engine of engine = "sidecar": one long-running companion
// process serves ingest, assemble, after_turn and bootstrap over one line of
// JSON each way ({"method", "params", "id"} out, {"id", "ok"} or
// {"id", "error"} back) through a supervised line-delimited JSON transport
// (runtime/tools/process/subprocess_transport.h), which starts the process
// on the first call, restarts it after it died (at most once per cool-down)
// and bounds every exchange (the time limit covers the write and the reply;
// reply lines and their nesting are capped). Compaction and the cheap
// synchronous slots stay with an inner default engine, which also answers
// every call the sidecar fails (no process, cool-down, time-out, error
// reply, malformed reply).
//
// Threading: calls may come from many turns at once; they share the one
// process, whose transport matches replies to requests by id. The engine
// itself holds no lock.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "runtime/context/builtin_engines.h"
#include "runtime/tools/process/subprocess_transport.h"

namespace corvexa::runtime::plugins {

// The label of the sidecar's transport in logs and the exit counter.
inline constexpr std::string_view kContextEngineSidecarLabel = "context_engine";

class SidecarContextEngine final : public context::ForwardingContextEngine {
 public:
  // Starts no process: the first forwarded call does.
  SidecarContextEngine(tools::process::TransportConfig transport, std::unique_ptr<context::DefaultContextEngine> inner);
  ~SidecarContextEngine() override;

  std::expected<void, types::CorvexaError> bootstrap(const context::ContextEngineConfig& config) override;
  std::expected<context::IngestResult, types::CorvexaError> ingest(types::RadurId radur_id,
                                                                  std::string_view user_message,
                                                                  std::optional<std::string_view> peer_id) override;
  std::expected<context::AssembleResult, types::CorvexaError> assemble(
      types::RadurId radur_id, std::vector<types::Message>& messages, std::string_view system_prompt,
      const std::vector<types::ToolDefinition>& tools, std::uint64_t context_window_tokens) override;
  std::expected<context::CompactionResult, types::CorvexaError> compact_with_config(
      types::RadurId radur_id, const std::vector<types::Message>& messages, std::shared_ptr<llm::LlmDriver> driver,
      std::string_view model, std::uint64_t context_window_tokens, types::ReasoningEchoPolicy policy,
      const std::optional<context::CompactionConfig>& config) override;
  std::expected<void, types::CorvexaError> after_turn(types::RadurId radur_id,
                                                      const std::vector<types::Message>& messages) override;
  bool should_compress(std::uint64_t current_tokens, std::uint64_t context_window_tokens) override;
  void update_model(std::string_view model, std::uint64_t context_window_tokens) override;

 private:
  // The "ok" value of one exchange, or none (logged) on any failure.
  std::optional<Json> call(std::string_view method, Json params);

  // The transport is the one mutable part; its own locks guard it.
  const std::unique_ptr<tools::process::SupervisedTransport> transport_;
};

}  // namespace corvexa::runtime::plugins
