#include "memory/session/trajectory_store.h"

#include <sqlite3.h>

#include <utility>

#include <fmt/format.h>

#include "core/log.h"
#include "core/serde/serde.h"
#include "core/text.h"
#include "memory/db/store_support.h"

namespace corvexa::memory {

namespace sqlite = core::sqlite;
using types::ContentBlock;
using types::CorvexaError;

namespace {

sqlite::Error conversion_error(std::string message) {
  return sqlite::Error(SQLITE_MISMATCH, SQLITE_MISMATCH, std::move(message));
}

// True for a reply that says something: text that is not blank, a thinking
// block that is not blank, an image or a tool call.
bool is_reply(const types::Message& m) {
  if (m.role != types::Role::Assistant) return false;
  if (const std::string* text = m.content.text()) return !core::is_blank(*text);
  for (const ContentBlock& block : *m.content.blocks()) {
    if (const auto* t = block.get_if<ContentBlock::Text>(); t && !core::is_blank(t->text)) return true;
    if (const auto* t = block.get_if<ContentBlock::Thinking>(); t && !core::is_blank(t->thinking)) return true;
    if (block.get_if<ContentBlock::Image>() || block.get_if<ContentBlock::ToolUse>()) return true;
  }
  return false;
}

std::optional<std::string> time_text(const std::optional<core::Timestamp>& t) {
  if (!t) return std::nullopt;
  return core::format_rfc3339_offset(*t);
}

std::expected<TrajectoryStep, sqlite::Error> read_step(const sqlite::Statement& stmt) {
  RowReader row(stmt);
  TrajectoryStep step;
  step.id = row.get<std::string>(0);
  step.session_id = row.get<std::string>(1);
  step.turn_index = row.get<std::uint32_t>(2);
  const std::string kind = row.get<std::string>(3);
  step.label = row.get<std::string>(4);
  const std::string started = row.get<std::string>(5);
  const auto finished = row.get<std::optional<std::string>>(6);
  step.duration_ms = row.get<std::optional<std::uint64_t>>(7);
  const auto input = row.get<std::optional<std::uint64_t>>(8);
  const auto output = row.get<std::optional<std::uint64_t>>(9);
  step.payload = row.get<std::optional<std::string>>(10);
  step.child_session_id = row.get<std::optional<std::string>>(11);
  if (row.error()) return std::unexpected(*row.error());
  auto parsed_kind = kind_from_str(kind);
  if (!parsed_kind) return std::unexpected(std::move(parsed_kind.error()));
  step.kind = *parsed_kind;
  auto start = parse_ts(started);
  if (!start) return std::unexpected(std::move(start.error()));
  step.started_at = *start;
  if (finished) {
    auto end = parse_ts(*finished);
    if (!end) return std::unexpected(std::move(end.error()));
    step.finished_at = *end;
  }
  if (input || output) step.tokens = TrajectoryTokens{input, output};
  return step;
}

}  // namespace

std::expected<TrajectoryStepKind, sqlite::Error> kind_from_str(std::string_view text) {
  if (auto kind = serde::from_name<TrajectoryStepKind>(text)) return *kind;
  return std::unexpected(conversion_error(fmt::format("unknown trajectory step kind '{}'", text)));
}

std::expected<core::Timestamp, sqlite::Error> parse_ts(std::string_view text) {
  auto parsed = core::parse_rfc3339(text);
  if (!parsed) return std::unexpected(conversion_error(parsed.error().display()));
  return *parsed;
}

std::uint32_t trajectory_turn_index(std::span<const types::Message> history) {
  std::uint32_t replies = 0;
  for (const types::Message& m : history) replies += is_reply(m) ? 1 : 0;
  return replies;
}

std::expected<void, CorvexaError> TrajectoryStore::insert_step(const TrajectoryStep& step, std::uint64_t seq) const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  const std::optional<std::uint64_t> input = step.tokens ? step.tokens->input_tokens : std::nullopt;
  const std::optional<std::uint64_t> output = step.tokens ? step.tokens->output_tokens : std::nullopt;
  auto inserted = (*c)->execute(
      "INSERT INTO trajectory_steps (id, session_id, turn_index, seq, kind, label, started_at, finished_at, "
      "duration_ms, input_tokens, output_tokens, payload, child_session_id) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
      step.id, step.session_id, step.turn_index, seq, serde::name_of(step.kind), step.label,
      core::format_rfc3339_offset(step.started_at), time_text(step.finished_at), step.duration_ms, input, output,
      step.payload, step.child_session_id);
  if (!inserted) {
    return std::unexpected(CorvexaError::memory_msg("trajectory step insert failed: " + inserted.error().display()));
  }
  return {};
}

std::expected<std::vector<TrajectoryStep>, CorvexaError> TrajectoryStore::list_steps(types::SessionId session) const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  auto stmt = (*c)->prepare(
      "SELECT id, session_id, turn_index, kind, label, started_at, finished_at, duration_ms, input_tokens, "
      "output_tokens, payload, child_session_id FROM trajectory_steps WHERE session_id = ?1 "
      "ORDER BY turn_index ASC, seq ASC");
  if (!stmt) return std::unexpected(memory_error(std::move(stmt.error())));
  if (auto bound = stmt->bind_all(session.to_string()); !bound) return std::unexpected(memory_error(bound.error()));
  std::vector<TrajectoryStep> steps;
  while (true) {
    auto row = stmt->step();
    if (!row) return std::unexpected(memory_error(std::move(row.error())));
    if (!*row) return steps;
    auto step = read_step(*stmt);
    if (!step) return std::unexpected(memory_error(std::move(step.error())));
    steps.push_back(std::move(*step));
  }
}

void TrajectoryRecorder::record_step(TrajectoryStep step) {
  step.turn_index = turn_index_;
  if (step.payload && redact_) step.payload = redact_(*step.payload);
  const std::uint64_t seq = seq_counter_.fetch_add(1);
  if (auto stored = store_.insert_step(step, seq); !stored) {
    core::log::event(core::log::Level::Warn, "failed to persist trajectory step: " + stored.error().display(), {});
  }
}

}  // namespace corvexa::memory
