#pragma once

// The steps of agent turns (model calls, thinking, tool calls, sub-agent
// runs), one row each in `trajectory_steps`, read back in order per session.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/serde/describe.h"
#include "core/sqlite/error.h"
#include "core/time.h"
#include "memory/db/connection_pool.h"
#include "types/error.h"
#include "types/identity/ids.h"
#include "types/message/message.h"

namespace corvexa::memory {

enum class TrajectoryStepKind : std::uint8_t { Llm, Thinking, Tool, Subagent };

constexpr auto serde_describe(serde::Tag<TrajectoryStepKind>) {
  using K = TrajectoryStepKind;
  return serde::enumeration<K>(
      "TrajectoryStepKind", {{K::Llm, "llm"}, {K::Thinking, "thinking"}, {K::Tool, "tool"}, {K::Subagent, "subagent"}});
}

// The token counts of a step, when at least one is known.
struct TrajectoryTokens {
  std::optional<std::uint64_t> input_tokens;
  std::optional<std::uint64_t> output_tokens;
  friend bool operator==(const TrajectoryTokens&, const TrajectoryTokens&) = default;
};

// One step of a turn. A plain value.
struct TrajectoryStep {
  std::string id;  // chosen by the producer
  std::string session_id;
  std::string label;
  std::uint32_t turn_index = 0;
  TrajectoryStepKind kind = TrajectoryStepKind::Llm;
  core::Timestamp started_at;
  std::optional<core::Timestamp> finished_at;
  std::optional<std::uint64_t> duration_ms;
  std::optional<TrajectoryTokens> tokens;
  std::optional<std::string> payload;
  std::optional<std::string> child_session_id;
  friend bool operator==(const TrajectoryStep&, const TrajectoryStep&) = default;
};

// The kind stored as `text`; any other text is a conversion error "unknown
// trajectory step kind '<text>'".
std::expected<TrajectoryStepKind, core::sqlite::Error> kind_from_str(std::string_view text);
// An RFC 3339 time with any offset, as UTC; a conversion error otherwise.
std::expected<core::Timestamp, core::sqlite::Error> parse_ts(std::string_view text);

// The turn a new turn of a session with `history` is: the number of replies
// already given (assistant messages with content that is not blank text, an
// image or a tool call).
std::uint32_t trajectory_turn_index(std::span<const types::Message> history);

// The rows of `trajectory_steps`. Rows are only ever added; they outlive the
// session they belong to.
//
// Threading: a cheap handle sharing the pool; use from any thread.
class TrajectoryStore {
 public:
  explicit TrajectoryStore(std::shared_ptr<ConnectionPool> pool) : pool_(std::move(pool)) {}

  // Stores `step` with sequence number `seq` as given. A Memory error
  // "trajectory step insert failed: ..." for a refused insert (a repeated id,
  // say), the pool's error when no connection comes.
  std::expected<void, types::CorvexaError> insert_step(const TrajectoryStep& step, std::uint64_t seq) const;

  // The steps of `session` by turn, then sequence number; the first row that
  // does not read (an unknown kind, a time that is not RFC 3339) fails the
  // whole listing. Ownership is the caller's check.
  std::expected<std::vector<TrajectoryStep>, types::CorvexaError> list_steps(types::SessionId session) const;

 private:
  std::shared_ptr<ConnectionPool> pool_;
};

// Records the steps of one turn: each gets the turn's index and the next
// sequence number (taken before storing, so a failed store still uses one up),
// its payload passed through `redact`, and is stored; a step that cannot be
// stored is logged ("failed to persist trajectory step: ...") and dropped, so
// recording never fails a turn.
//
// Threading: record_step may be called from several threads at once.
class TrajectoryRecorder {
 public:
  using Redactor = std::function<std::string(std::string_view)>;

  TrajectoryRecorder(TrajectoryStore store, std::uint32_t turn_index, Redactor redact)
      : store_(std::move(store)), turn_index_(turn_index), redact_(std::move(redact)) {}

  void record_step(TrajectoryStep step);

 private:
  // Constant after construction.
  const TrajectoryStore store_;
  const std::uint32_t turn_index_;
  const Redactor redact_;  // may be empty: payloads stored as given
  std::atomic<std::uint64_t> seq_counter_{0};
};

}  // namespace corvexa::memory
