#pragma once

// The trajectory bundle of one stored session: a self-describing, redacted
// record of the conversation for training and evaluation pipelines, written
// as one JSON document or as JSON Lines. Every text in it passed the
// trajectory redaction; image data is reduced to its size and the system
// prompt to its SHA-256 digest.
//
// Threading: an exporter and a bundle belong to the task that builds them;
// export_session_trajectory may be called from any thread at once.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/time.h"
#include "kernel/kernel_error.h"
#include "kernel/trajectory/trajectory_redaction.h"
#include "memory/memory_substrate.h"
#include "types/error.h"
#include "types/identity/ids.h"

namespace corvexa::kernel {

class CorvexaKernel;

// Facts about the agent that the caller hands the exporter.
struct TrajectoryRadurInfo {
  std::string radur_name;
  std::string model;
  std::string provider;
  std::string system_prompt;  // only its digest is exported
};

struct TrajectoryMetadata {
  std::string radur_id;
  std::string radur_name;
  std::string session_id;
  std::optional<std::string> session_label;
  std::string model;
  std::string provider;
  std::string system_prompt_sha256;
  std::uint64_t message_count = 0;
  std::uint64_t context_window_tokens = 0;
  core::Timestamp exported_at;
  std::string corvexa_version;
  bool redaction_credentials = true;
  bool redaction_workspace_paths = false;
  std::optional<float> cache_hit_ratio;  // reserved; never filled
};

// One message of a bundle: its content already as the bundle's block
// objects ({"type": ..., ...}).
struct RedactedMessage {
  std::string role;
  bool pinned = false;
  std::optional<core::Timestamp> timestamp;
  std::vector<Json> content;
};

struct TrajectoryBundle {
  std::uint32_t schema_version = 1;
  TrajectoryMetadata metadata;
  std::vector<RedactedMessage> messages;

  // {"schema_version", "metadata", "messages"}, keys in that order.
  Json to_json() const;
  // A metadata line, then one line per message (with its 0-based index),
  // each compact JSON ended by "\n".
  std::string to_jsonl() const;
};

// Reads sessions through `memory` and redacts under `policy`.
class TrajectoryExporter {
 public:
  TrajectoryExporter(std::shared_ptr<memory::MemorySubstrate> memory, RedactionPolicy policy)
      : memory_(std::move(memory)), policy_(std::move(policy)) {}

  std::string redact_text(std::string_view text) const { return kernel::redact_text(policy_, text); }

  // The bundle of stored session `session` of `radur`. The store's error as
  // it is; a Memory error "session <id> not found" when nothing is stored,
  // "session <id> does not belong to agent <radur>" when another agent owns
  // it. Blocking (one session read).
  std::expected<TrajectoryBundle, types::CorvexaError> export_session(const types::RadurId& radur,
                                                                      const types::SessionId& session,
                                                                      const TrajectoryRadurInfo& info) const;

  // The metadata of a bundle of `message_count` messages, stamped now.
  TrajectoryMetadata metadata(const types::RadurId& radur, const types::SessionId& session,
                              const TrajectoryRadurInfo& info) const;

 private:
  std::shared_ptr<memory::MemorySubstrate> memory_;
  RedactionPolicy policy_;
};

// The bundle of session `session` of the registered agent `radur`, redacted
// under the agent's policy. The agent's current session that was never
// saved gives a bundle without messages. RadurNotFound for an agent that is
// not registered; otherwise as TrajectoryExporter::export_session. Blocking
// (session reads); never from an io_context thread.
std::expected<TrajectoryBundle, KernelError> export_session_trajectory(CorvexaKernel& kernel,
                                                                       const types::RadurId& radur,
                                                                       const types::SessionId& session);

}  // namespace corvexa::kernel
