#pragma once

// The context engine of engine = "sidecar": one long-running companion
// process serves ingest, assemble, after_turn and bootstrap over one line of
// JSON each way ({"method", "params", "id"} out, {"id", "ok"} or
// {"id", "error"} back); compaction and the cheap synchronous slots stay
// with an inner default engine, which also answers every call the sidecar
// fails (no process, cool-down, time-out, error reply, malformed reply).
// Every exchange is bounded: the time limit covers the write and the reply,
// a reply line longer than 4 MiB or nested too deep fails the call, and the
// sidecar's standard error is logged in capped lines.
//
// Threading: calls may come from many turns at once; they take turns on the
// one process (a mutex around each exchange), so replies cannot cross.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "runtime/context/builtin_engines.h"

namespace corvexa::runtime::plugins {

inline constexpr std::chrono::seconds kSidecarRespawnCooldown{5};
inline constexpr std::size_t kMaxSidecarLineBytes = 4 * 1024 * 1024;
inline constexpr int kMaxSidecarReplyDepth = 64;

struct SidecarTransportConfig {
  std::string command;
  std::vector<std::string> args;
  std::chrono::seconds request_timeout{30};
  std::string label;  // names the process in log lines
};

class SidecarContextEngine final : public context::ForwardingContextEngine {
 public:
  // Starts no process: the first forwarded call does.
  SidecarContextEngine(SidecarTransportConfig transport, std::unique_ptr<context::DefaultContextEngine> inner);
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
  struct Process;
  // The "ok" value of one exchange, or none (logged) on any failure.
  std::optional<Json> call(std::string_view method, Json params);
  std::expected<Json, std::string> exchange(const Json& request, std::uint64_t id);

  SidecarTransportConfig transport_;
  std::mutex mutex_;  // one exchange at a time; guards everything below
  std::unique_ptr<Process> process_;
  std::optional<std::chrono::steady_clock::time_point> last_start_;
  std::uint64_t next_id_ = 1;
};

}  // namespace corvexa::runtime::plugins
