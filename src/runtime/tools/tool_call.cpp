/*
 * Carries one tool call from its permission checks to the text the model will read. After the
 * early refusals the tool runs on its own thread under a time limit, and its outcome then splits
 * in two: `result` keeps the tool's own output for the trace, the hooks and the audit, while a
 * copy passes through a transform hook, the context engine, spilling, stripping and truncation to
 * become the model text. The order of those steps matters, since each works on what the one before
 * it left.
 */
#include "runtime/tools/tool_call.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/core.h>

#include "core/log.h"
#include "core/text.h"
#include "core/time.h"
#include "core/utf8.h"
#include "core/uuid.h"
#include "runtime/context/context_budget.h"
#include "runtime/context/context_engine.h"
#include "runtime/context/tool_result_sanitize.h"
#include "runtime/inputs/injection_guard.h"
#include "runtime/tools/tool_call_metrics.h"
#include "runtime/tools/workspace/artifact_store.h"
#include "runtime/turn/turn_routines.h"

namespace corvexa::runtime::tools {
namespace {

using core::log::Level;
using types::ToolExecutionStatus;
using types::ToolResult;

constexpr std::string_view kMemoryStoreTool = "memory_store";
// Exempt from spilling in execute, since its output would otherwise be replaced by a stub again.
constexpr std::string_view kReadArtifactTool = "read_artifact";
constexpr std::string_view kSpawnTool = "radur_spawn";
constexpr std::string_view kSessionLinePrefix = "Session:";

// A call that ended before reaching its tool.
turn::ExecutedToolCall early_end(const types::ToolCall& call, std::string content, bool is_error) {
  // Fills in only the result and the model text, which are the same here; no trace and no
  // execution time are set.
  turn::ExecutedToolCall out;
  out.result = is_error ? ToolResult::error(call.id, std::move(content)) : ToolResult::ok(call.id, std::move(content));
  out.model_text = out.result.content;
  return out;
}

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

// The result of a dispatch as its runner thread leaves it. Shared with the
// thread, which may outlive the call after a time limit.
struct Flight {
  std::mutex mutex;
  std::condition_variable done_cv;
  std::optional<ToolResult> result;  // guarded by mutex
  // The call's own source, apart from the turn's token, so that a time limit can stop this one
  // tool without stopping the turn.
  std::stop_source stop;
};

// A result accompanies Finished only; the other two come with nullopt.
enum class DispatchEnd : std::uint8_t { Finished, TimedOut, TurnStopped };

// Runs the tool on a thread of its own and waits for it, for the time limit
// or for the turn to stop, whichever comes first. On the last two the
// runner is told to stop and left to finish on its own.
std::pair<DispatchEnd, std::optional<ToolResult>> dispatch_with_limit(std::shared_ptr<ToolRunner> runner,
                                                                      ToolDispatch dispatch,
                                                                      std::optional<std::chrono::steady_clock::time_point> deadline,
                                                                      const std::stop_token& turn_stop) {
  // The thread holds its own share of the flight and of the runner, so the mutex and the condition
  // variable still exist when a late tool reports after the caller has gone.
  auto flight = std::make_shared<Flight>();
  dispatch.stop = flight->stop.get_token();
  std::thread([flight, runner = std::move(runner), dispatch = std::move(dispatch)] {
    ToolResult result;
    // An exception that escaped a thread's function would terminate the process, so a standard
    // exception becomes an error result that the caller handles like any other.
    try {
      result = runner->run(dispatch);
    } catch (const std::exception& e) {
      result = ToolResult::error(dispatch.call.id, fmt::format("Tool '{}' failed: {}", dispatch.call.name, e.what()));
    }
    // The result is set under the mutex, so the waiter cannot miss it between testing its
    // condition and going to sleep.
    std::lock_guard lock(flight->mutex);
    flight->result = std::move(result);
    flight->done_cv.notify_all();
  }).detach();

  bool turn_stopped = false;  // guarded by flight->mutex
  // Registered before the lock is taken: a turn already stopped runs the
  // callback right here.
  std::stop_callback on_turn_stop(turn_stop, [&] {
    std::lock_guard inner(flight->mutex);
    turn_stopped = true;
    flight->done_cv.notify_all();
  });
  // Declared after the stop callback so that it is released first on return. The callback's
  // destructor waits for a callback running on another thread, and that callback needs this mutex,
  // so the reverse order could deadlock.
  std::unique_lock lock(flight->mutex);
  auto ready = [&] { return flight->result.has_value() || turn_stopped; };
  // The predicate absorbs spurious wake-ups. wait_until gives false only when the deadline passes
  // with neither a result nor a stop; without a deadline the wait ends only when the predicate
  // holds, so the comma expression yields true.
  const bool finished = deadline ? flight->done_cv.wait_until(lock, *deadline, ready) : (flight->done_cv.wait(lock, ready), true);
  // Checked first, so a result that is already there wins even if the turn stopped at the same
  // moment.
  if (flight->result) return {DispatchEnd::Finished, std::move(flight->result)};
  flight->stop.request_stop();
  return {finished ? DispatchEnd::TurnStopped : DispatchEnd::TimedOut, std::nullopt};
}

std::string output_summary(std::string_view content) {
  // Content within the limit is kept whole. Longer content is cut through utf8_floor_boundary, so
  // that the summary does not end in the middle of a multi-byte character.
  if (content.size() <= kOutputSummaryBytes) return std::string(content);
  return std::string(content.substr(0, core::utf8_floor_boundary(content, kOutputSummaryBytes)));
}

void emit_steps(const turn::TurnContext& ctx, const types::ToolCall& call, const ToolResult& result,
                const std::string& summary, core::Timestamp started_at, std::uint64_t elapsed_ms) {
  if (!ctx.step_emit) return;
  turn::TrajectoryStep step;
  step.id = core::Uuid::new_v4().to_string();
  step.session_id = ctx.session_id;
  step.label = call.name;
  step.kind = memory::TrajectoryStepKind::Tool;
  step.started_at = started_at;
  // Derived from the start and the measured duration instead of a second clock reading, so the
  // three time fields agree with each other.
  step.finished_at = started_at + std::chrono::milliseconds(elapsed_ms);
  step.duration_ms = elapsed_ms;
  step.payload = summary;
  ctx.step_emit->on_step(step);
  // A spawn call reports a second step for the child, with the same label and times but its own
  // identifier and no payload. The first step was therefore passed without moving it. The child
  // session stays empty if the result has no session line.
  if (call.name != kSpawnTool) return;
  step.id = core::Uuid::new_v4().to_string();
  step.kind = memory::TrajectoryStepKind::Subagent;
  step.payload.reset();
  step.child_session_id = spawned_child_session(result.content);
  ctx.step_emit->on_step(std::move(step));
}

// Logs what the injection scan found in a tool's raw output; the output
// itself is never changed.
void audit_injection(const turn::TurnContext& ctx, std::string_view tool, std::string_view content) {
  const auto warning = inputs::injection_guard::scan_message(content);
  if (!warning) return;
  std::vector<std::string> threats;
  // Drops repeated threats while keeping the order in which they were first reported.
  for (const std::string& threat : warning->threats) {
    if (std::find(threats.begin(), threats.end(), threat) == threats.end()) threats.push_back(threat);
  }
  if (threats.empty()) return;
  core::log::event(Level::Warn, "Prompt injection indicators detected in tool result (audit only; not injected)",
                   {{"event", "injection_guard_tool_result"},
                    {"tool", tool},
                    {"threats", joined(threats, ", ")},
                    {"summary", fmt::format("prompt injection indicators detected in tool result: {}",
                                            joined(threats, "; "))},
                    {"radur", ctx.radur_name}});
}

}  // namespace

std::string tool_start_name(std::string_view name) {
  // The same cleaning and length as a metric label.
  static_assert(kToolStartNameChars == kMetricLabelChars);
  return metric_label(name);
}

// Returns the text after the first line that starts with "Session:" and has something behind it;
// "Started\r\nSession: abc\r\n" gives "abc". A session line with nothing after it is passed over,
// and the search goes on below it.
std::optional<std::string> spawned_child_session(std::string_view content) {
  while (!content.empty()) {
    const std::size_t end = content.find('\n');
    std::string_view line = content.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = core::trim_white_space(line);
    if (line.starts_with(kSessionLinePrefix)) {
      const std::string_view rest = core::trim_white_space(line.substr(kSessionLinePrefix.size()));
      if (!rest.empty()) return std::string(rest);
    }
    if (end == std::string_view::npos) break;
    content.remove_prefix(end + 1);
  }
  return std::nullopt;
}

// An empty artifact directory is allowed and means the default storage directory, which execute
// looks up when it may have to spill.
ToolCallCore::ToolCallCore(std::shared_ptr<ToolRunner> runner, std::filesystem::path artifact_dir)
    : runner_(std::move(runner)), artifact_dir_(std::move(artifact_dir)) {}

// Refusals, a blocking hook, a time limit and a stopped turn all come back as ordinary values
// whose result describes what happened; no return in the body uses the error side of the expected.
std::expected<turn::ExecutedToolCall, types::CorvexaError> ToolCallCore::execute(const types::ToolCall& call,
                                                                           turn::TurnContext& ctx) {
  // An unset list means no restriction, whereas a list that is set but empty denies every tool.
  if (ctx.fork_allowed_tools &&
      std::find(ctx.fork_allowed_tools->begin(), ctx.fork_allowed_tools->end(), call.name) ==
          ctx.fork_allowed_tools->end()) {
    core::log::event(Level::Warn, "Tool call outside fork allowlist — denied",
                     {{"tool", call.name}, {"is_fork", ctx.is_fork}});
    return early_end(call,
                     fmt::format("Tool `{}` is not permitted in this fork invocation. Allowed: {}", call.name,
                                 joined(*ctx.fork_allowed_tools, ", ")),
                     true);
  }
  // Answers "ok" instead of an error, so the model sees a normal success while nothing is stored.
  // It returns before the start callback and the hooks, so neither learns of the call.
  if (ctx.incognito && call.name == kMemoryStoreTool) {
    core::log::event(Level::Debug, "memory_store call dropped during incognito turn",
                     {{"target", "incognito"}, {"tool", call.name}});
    return early_end(call, "ok", false);
  }
  core::log::event(Level::Debug, ctx.streaming ? "Executing tool (streaming)" : "Executing tool",
                   {{"tool", call.name}, {"id", call.id}});
  // Comes before the hook below, so a call that the hook then blocks has already been announced as
  // started.
  if (ctx.on_tool_start) ctx.on_tool_start(tool_start_name(call.name));
  if (ctx.hooks) {
    auto allowed = ctx.hooks->fire({ctx.radur_name, ctx.radur_id, types::HookEvent::BeforeToolCall,
                                    Json{{"tool_name", call.name}, {"input", call.input}}});
    if (!allowed) return early_end(call, fmt::format("Hook blocked tool '{}': {}", call.name, allowed.error()), true);
  }

  const std::uint64_t spill_threshold = ctx.tool_results.spill_threshold_bytes;
  const std::uint64_t max_artifact = ctx.tool_results.max_artifact_bytes;
  const std::uint64_t timeout_secs = ctx.kernel ? ctx.kernel->tool_timeout_secs_for(call.name) : handle::kDefaultToolTimeoutSecs;

  // The steady clock serves the deadline and the elapsed time, which a change of the system clock
  // must not disturb; the UTC time is only for the records.
  const auto started = std::chrono::steady_clock::now();
  const core::Timestamp started_at = core::now_utc();
  // Stays empty when adding the limit would overflow the clock's range. The wait then has no time
  // limit and ends with a result or when the turn stops.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (timeout_secs <= static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                                     std::chrono::steady_clock::time_point::max() - started)
                                                     .count())) {
    deadline = started + std::chrono::seconds(timeout_secs);
  }
  ToolDispatch dispatch{call, ctx.session_id, ctx.kernel, spill_threshold, max_artifact, ctx.is_fork || ctx.incognito,
                        {}, ctx};
  auto [end, dispatched] = dispatch_with_limit(runner_, std::move(dispatch), deadline, ctx.stop);
  ToolResult result;
  if (end == DispatchEnd::Finished) {
    result = std::move(*dispatched);
  } else if (end == DispatchEnd::TimedOut) {
    core::log::event(Level::Warn,
                     fmt::format(fmt::runtime(ctx.streaming ? "Tool execution timed out after {}s (streaming)"
                                                            : "Tool execution timed out after {}s"),
                                 timeout_secs),
                     {{"tool", call.name}});
    // A call that timed out is not an early end: with its Expired status it goes on through the
    // trace, the steps, the hooks and the model text like any other result.
    result = ToolResult::error(call.id, fmt::format("Tool '{}' timed out after {}s.", call.name, timeout_secs));
    result.status = ToolExecutionStatus::Expired;
  } else {
    // The turn is ending; it records nothing more of this call.
    return early_end(call, fmt::format("Tool '{}' was cancelled: the turn stopped.", call.name), true);
  }
  // Taken before the hooks and transforms below, so their running time is not counted as the
  // tool's.
  const auto elapsed = std::chrono::steady_clock::now() - started;
  const auto elapsed_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());

  types::DecisionTrace trace;
  trace.tool_use_id = call.id;
  trace.tool_name = call.name;
  trace.input = call.input;
  trace.rationale = ctx.rationale;
  trace.recovered_from_text = ctx.recovered_from_text;
  trace.execution_ms = elapsed_ms;
  trace.is_error = result.is_error;
  // Summarises the tool's own output, before any hook or engine rewrites the copy meant for the
  // model.
  trace.output_summary = output_summary(result.content);
  trace.iteration = ctx.iteration;
  trace.timestamp = started_at;
  emit_steps(ctx, call, result, trace.output_summary, started_at, elapsed_ms);

  turn::fire_hook_best_effort(ctx.hooks, {ctx.radur_name, ctx.radur_id, types::HookEvent::AfterToolCall,
                                    Json{{"tool_name", call.name}, {"result", result.content}, {"is_error", result.is_error}}});
  // From here on only this copy is rewritten. result.content must stay as the tool left it,
  // because the transform hook, the audit and the returned result still use it.
  std::string content = result.content;
  if (ctx.hooks) {
    if (auto replaced = ctx.hooks->fire_transform(
            {ctx.radur_name, ctx.radur_id, types::HookEvent::TransformToolResult,
             Json{{"tool_name", call.name}, {"args", call.input}, {"result", result.content}, {"is_error", result.is_error}}})) {
      content = std::move(*replaced);
    }
  }
  if (ctx.context_engine) {
    // A radur_id that does not parse skips the engine and yields an empty optional, which is
    // handled below just like an engine that wants no change.
    auto radur = types::RadurId::parse(ctx.radur_id);
    auto transformed = radur ? ctx.context_engine->transform_tool_result(*radur, call.name, call.id, call.input, content,
                                                                          result.is_error, result.status)
                             : std::expected<std::optional<std::string>, types::CorvexaError>(std::nullopt);
    if (!transformed) {
      core::log::event(Level::Warn, "Context engine transform_tool_result hook failed; keeping original tool result",
                       {{"tool", call.name}, {"error", transformed.error().display()}});
    } else if (*transformed) {
      content = std::move(**transformed);
    }
  }
  if (call.name != kReadArtifactTool) {
    const std::uint64_t max = max_artifact == 0 ? kDefaultMaxArtifactBytes : max_artifact;
    // Zero selects the default for either setting, and the threshold is capped at the artifact
    // maximum: a threshold of 500 with a maximum of 200 becomes 200.
    const std::uint64_t threshold = std::min(spill_threshold == 0 ? kDefaultSpillThresholdBytes : spill_threshold, max);
    // Runs after the transforms, so it is the rewritten text that gets tested and spilled; if a
    // stub comes back, the stub is what the later steps handle.
    if (auto stub = workspace::maybe_spill(call.id, content, threshold, max,
                                artifact_dir_.empty() ? workspace::default_artifact_storage_dir() : artifact_dir_)) {
      content = std::move(*stub);
    }
  }
  content = context::strip_tool_result_details(content);
  // A window of zero means there is no size to cut to, so the content passes unshortened.
  if (ctx.context_window_tokens > 0) {
    // Without an engine the default engine's own cut applies.
    content = ctx.context_engine
                  ? ctx.context_engine->truncate_tool_result(content, ctx.context_window_tokens)
                  : context::truncate_tool_result_dynamic(content, static_cast<std::size_t>(ctx.context_window_tokens),
                                                 context::kToolCharsPerToken);
  }
  // Scans the tool's own output, not the rewritten or shortened copy, so indicators that were cut
  // from the model text are still logged. It must run before the result is moved out below.
  audit_injection(ctx, call.name, result.content);

  turn::ExecutedToolCall out;
  out.result = std::move(result);
  out.model_text = std::move(content);
  out.execution_secs = std::chrono::duration<double>(elapsed).count();
  out.decision_trace = std::move(trace);
  return out;
}

}  // namespace corvexa::runtime::tools
