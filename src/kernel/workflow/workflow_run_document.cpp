/*
 * Turns the JSON text of stored workflow runs into WorkflowRun values. The entry point at the end
 * hands the text to serde, which follows the record descriptions here field by field and calls a
 * read hook where a type needs special handling. A run's state takes a detour: it is read into
 * doc::State, a variant with one struct per state, and state_of then converts that into the
 * engine's WorkflowRunState. Nothing is kept between calls, and a hook reports failure by
 * returning false with the error in the ReadContext.
 */
#include "kernel/workflow/workflow_run_document.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <variant>

#include "core/serde/serde.h"
#include "types/identity/ids.h"

namespace corvexa::kernel {

// The run's own step and pause records, read as the document form writes
// them.
constexpr auto serde_describe(serde::Tag<StepResult>) {
  using serde::field;
  using S = StepResult;
  return serde::record<S>("StepResult", field("step_name", &S::step_name), field("radur_id", &S::radur_id),
                          field("radur_name", &S::radur_name), field("prompt", &S::prompt),
                          field("output", &S::output), field("input_tokens", &S::input_tokens),
                          field("output_tokens", &S::output_tokens), field("duration_ms", &S::duration_ms),
                          field("error", &S::error).omit_if_none(),
                          field("variables", &S::variables).defaulted().omit_if_empty());
}

constexpr auto serde_describe(serde::Tag<PauseRequest>) {
  using serde::field;
  return serde::record<PauseRequest>("PauseRequest", field("reason", &PauseRequest::reason),
                                     field("resume_token_hash", &PauseRequest::resume_token_hash));
}

namespace doc {

// A date-time as older writers put it may end in "+hhmm": read as "+hh:mm".
std::string with_offset_colon(std::string_view text) {
  std::string out(text);
  constexpr std::size_t kDateTimeChars = 19;  // "YYYY-MM-DDThh:mm:ss"
  // Shorter text cannot hold a full date-time plus a five-character offset. The check also keeps
  // the subtraction below from wrapping around.
  if (out.size() < kDateTimeChars + 5) return out;
  // Points at the sign of a colonless offset: "2024-01-02T03:04:05+0530" has 24 characters, so
  // sign is 19, and the insert at 22 gives "+05:30". With "+05:30" already in place the last four
  // characters include the colon, so the digit test fails and the text is returned unchanged.
  const std::size_t sign = out.size() - 5;
  const bool digits = std::all_of(out.begin() + static_cast<std::ptrdiff_t>(sign) + 1, out.end(),
                                  [](char c) { return c >= '0' && c <= '9'; });
  if ((out[sign] == '+' || out[sign] == '-') && digits) out.insert(sign + 3, ":");
  return out;
}

// Only strings get the offset repair; other JSON values go to the ordinary Timestamp codec. The
// out value is assigned only after a successful parse.
bool read_run_time(const serde::Value& v, core::Timestamp& out, serde::ReadContext& ctx) {
  if (!v.is_string()) return serde::Codec<core::Timestamp>::read(v, out, ctx);
  auto parsed = core::parse_rfc3339(with_offset_colon(v.as_string()));
  if (!parsed) return ctx.custom(v, parsed.error().display());
  out = *parsed;
  return true;
}

// Null clears the value. Anything else must read as a time, and a failed read leaves the previous
// contents of out alone because the result goes through a local first.
bool read_optional_run_time(const serde::Value& v, std::optional<core::Timestamp>& out, serde::ReadContext& ctx) {
  if (v.is_null()) {
    out.reset();
    return true;
  }
  core::Timestamp at{};
  if (!read_run_time(v, at, ctx)) return false;
  out = at;
  return true;
}

struct State {
  struct Pending {};
  struct Running {};
  struct Paused {
    std::string resume_token_hash;
    std::string reason;
    core::Timestamp paused_at{};
  };
  struct Completed {};
  struct Failed {};
  struct Cancelled {};
  std::variant<Pending, Running, Paused, Completed, Failed, Cancelled> value;
};

constexpr auto serde_describe(serde::Tag<State::Pending>) { return serde::record<State::Pending>("Pending"); }
constexpr auto serde_describe(serde::Tag<State::Running>) { return serde::record<State::Running>("Running"); }
constexpr auto serde_describe(serde::Tag<State::Completed>) { return serde::record<State::Completed>("Completed"); }
constexpr auto serde_describe(serde::Tag<State::Failed>) { return serde::record<State::Failed>("Failed"); }
constexpr auto serde_describe(serde::Tag<State::Cancelled>) { return serde::record<State::Cancelled>("Cancelled"); }
constexpr auto serde_describe(serde::Tag<State::Paused>) {
  using serde::field;
  using P = State::Paused;
  return serde::record<P>("WorkflowRunState::Paused", field("resume_token_hash", &P::resume_token_hash),
                          field("reason", &P::reason), field("paused_at", &P::paused_at).read_with(read_run_time));
}

constexpr auto serde_describe(serde::Tag<State>) {
  using S = State;
  // The tag in the document selects the alternative. A new state needs an entry here, a struct in
  // State and an overload in state_of.
  return serde::externally_tagged(
      "WorkflowRunState", &S::value, serde::alternative<S::Pending>("Pending", "pending"),
      serde::alternative<S::Running>("Running", "running"), serde::alternative<S::Paused>("Paused", "paused"),
      serde::alternative<S::Completed>("Completed", "completed"), serde::alternative<S::Failed>("Failed", "failed"),
      serde::alternative<S::Cancelled>("Cancelled", "cancelled"));
}

}  // namespace doc

namespace {

using Kind = WorkflowRunState::Kind;

// Takes the state by value so that the Paused strings can be moved out of its own copy.
WorkflowRunState state_of(doc::State state) {
  struct Visit {
    WorkflowRunState operator()(doc::State::Pending) const { return WorkflowRunState::of(Kind::Pending); }
    WorkflowRunState operator()(doc::State::Running) const { return WorkflowRunState::of(Kind::Running); }
    // The non-const reference binds because std::visit is given an lvalue variant; making the
    // state const would stop this from compiling.
    WorkflowRunState operator()(doc::State::Paused& p) const {
      return WorkflowRunState::paused(std::move(p.resume_token_hash), std::move(p.reason), p.paused_at);
    }
    WorkflowRunState operator()(doc::State::Completed) const { return WorkflowRunState::of(Kind::Completed); }
    WorkflowRunState operator()(doc::State::Failed) const { return WorkflowRunState::of(Kind::Failed); }
    WorkflowRunState operator()(doc::State::Cancelled) const { return WorkflowRunState::of(Kind::Cancelled); }
  };
  return std::visit(Visit{}, state.value);
}

// Gives serde's UUID reader the signature that read_with expects.
bool read_run_uuid(const serde::Value& v, core::Uuid& out, serde::ReadContext& ctx) {
  return serde::detail::read_uuid_identifier(v, out, ctx);
}

// Converts only after the whole document state has been read, so a failure leaves out untouched.
bool read_run_state(const serde::Value& v, WorkflowRunState& out, serde::ReadContext& ctx) {
  doc::State state;
  if (!serde::Codec<doc::State>::read(v, state, ctx)) return false;
  out = state_of(std::move(state));
  return true;
}

}  // namespace

// The document form of the run itself; the fields with no codec of their
// own (the UUIDs, the state) and the date-times read through the hooks above.
constexpr auto serde_describe(serde::Tag<WorkflowRun>) {
  using serde::field;
  using R = WorkflowRun;
  // Member names and document keys are tied together here, so renaming a key would stop existing
  // files from reading as before. Both time hooks accept the older "+hhmm" offsets, and
  // completed_at may also be null.
  return serde::record<R>(
      "WorkflowRun", field("id", &R::id).read_with(read_run_uuid),
      field("workflow_id", &R::workflow_id).read_with(read_run_uuid), field("workflow_name", &R::workflow_name),
      field("input", &R::input), field("state", &R::state).read_with(read_run_state),
      field("step_results", &R::step_results), field("current_step_index", &R::current_step_index).omit_if_none(),
      field("total_steps", &R::total_steps).defaulted(), field("output", &R::output), field("error", &R::error),
      field("started_at", &R::started_at).read_with(doc::read_run_time),
      field("completed_at", &R::completed_at).read_with(doc::read_optional_run_time),
      field("pause_request", &R::pause_request).omit_if_none(),
      field("paused_step_index", &R::paused_step_index).omit_if_none(),
      field("paused_variables", &R::paused_variables).defaulted().omit_if_empty(),
      field("paused_current_input", &R::paused_current_input).omit_if_none(),
      field("owner_radur_id", &R::owner_radur_id).omit_if_none());
}

// All or nothing: one unreadable run means an error text and no runs at all.
std::expected<std::vector<WorkflowRun>, std::string> workflow_runs_from_document(std::string_view text) {
  auto runs = serde::from_json<std::vector<WorkflowRun>>(text);
  if (!runs) return std::unexpected(runs.error().display());
  return std::move(*runs);
}

}  // namespace corvexa::kernel
