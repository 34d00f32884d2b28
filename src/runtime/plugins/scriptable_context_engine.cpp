/*
 * Runs a plug-in's external scripts at set points of a context engine's work and combines their
 * JSON replies with what a wrapped default engine does. Hooks the caller waits for go through
 * call_hook_dispatch, which asks the circuit breaker and the rate limit, builds a HookRun and
 * passes it to run_hook; after-turn and on-event runs call run_hook from detached threads. Those
 * threads share state with the engine through Shared, whose groups of fields have their own
 * mutexes. Call with_plugin_name before with_event_bus and before the first hook, because the
 * plug-in name, state path and trace store are read from then on.
 */
#include "runtime/plugins/scriptable_context_engine.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <utility>

#include <fmt/format.h>
#include <re2/re2.h>

#include "core/digest.h"
#include "core/env.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/serde/serde.h"
#include "core/text_cut.h"
#include "core/time.h"
#include "runtime/context/hook_ids.h"
#include "runtime/context/token_estimate.h"

namespace corvexa::runtime::plugins {

using core::log::Level;
using context::HookMetrics;
using context::HookStats;
using context::HookTrace;

namespace {

using Clock = std::chrono::steady_clock;
using EnvList = std::vector<std::pair<std::string, std::string>>;

// The entry keeps its storing time and no expiry, so the time to live is whatever the reader
// passes at lookup. The steady clock keeps ages right when the system time is changed.
struct CachedReply {
  Json reply;
  Clock::time_point stored_at;
};
using ReplyCache = std::map<std::string, CachedReply>;

// Whole milliseconds, rounded down, so a run shorter than one millisecond counts as 0.
std::uint64_t elapsed_ms_since(Clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

}  // namespace

// Everything that changes after construction; background hooks hold a share
// of it, so it outlives the engine while they run.
struct ScriptableContextEngine::Shared {
  std::mutex metrics_mutex;
  HookMetrics metrics;
  std::mutex traces_mutex;
  std::deque<HookTrace> traces;
  // Filled by record_per_radur, which the ingest and transform_tool_result hooks call; the keys
  // are radur ids as text.
  std::mutex per_radur_mutex;
  std::map<std::string, HookStats> per_radur;
  std::mutex cache_mutex;
  // One mutex guards all three caches. The keys are digests of the whole request, so a change in
  // any request field leads to a different entry.
  ReplyCache ingest_cache, assemble_cache, compact_cache;
  std::mutex circuit_mutex;
  // Keyed by breaker_key, and seeded from the trace store by with_plugin_name.
  std::map<std::string, CircuitState> circuits;
  std::mutex overrides_mutex;
  // Written by bootstrap once its script has replied; read by effective_env_of for each run and by
  // ingest for its filter.
  context::BootstrapOverrides overrides;
  std::mutex rate_mutex;
  // Start times of recent calls, keyed "id:hook"; a hook called without an id has an empty part
  // before the colon.
  std::map<std::string, std::deque<Clock::time_point>> rate_windows;
  // Null until with_plugin_name has opened the store, and null for good if opening fails, so users
  // test it first. No mutex guards the pointer, which is why it has to be set before hooks run.
  std::shared_ptr<TraceStore> trace_store;
  // After-turn hooks: how many are queued or running, and how many run.
  std::mutex after_mutex;
  // Serves two kinds of waiter: queued hooks that need a free slot, and wait_for_after_turn_hooks,
  // which needs the outstanding count at zero.
  std::condition_variable after_changed;
  // Raised by after_turn before the thread starts and lowered when the thread has finished all its
  // work, so it is at least as large as after_running.
  std::size_t after_outstanding = 0;
  std::size_t after_running = 0;
};

namespace {

using SharedPtr = std::shared_ptr<ScriptableContextEngine::Shared>;

// Maps a hook name to its counters through pointers to members. The result points into `metrics`,
// so the caller keeps metrics_mutex locked while using it. A name outside the table, such as
// "on_event", gives null and is then not counted.
HookStats* stats_of(HookMetrics& metrics, std::string_view hook) {
  static const std::pair<std::string_view, HookStats HookMetrics::*> kSlots[] = {
      {"ingest", &HookMetrics::ingest},
      {"after_turn", &HookMetrics::after_turn},
      {"bootstrap", &HookMetrics::bootstrap},
      {"assemble", &HookMetrics::assemble},
      {"compact", &HookMetrics::compact},
      {"transform_tool_result", &HookMetrics::transform_tool_result},
      {"prepare_subagent", &HookMetrics::prepare_subagent},
      {"merge_subagent", &HookMetrics::merge_subagent},
  };
  for (const auto& [name, member] : kSlots) {
    if (name == hook) return &(metrics.*member);
  }
  return nullptr;
}

// A hook that gave no reply is counted with 0 ms by its callers, so total_ms holds no time for
// such calls even if the script ran for long.
void count(HookStats& stats, std::uint64_t elapsed_ms, bool success) {
  ++stats.calls;
  stats.total_ms += elapsed_ms;
  ++(success ? stats.successes : stats.failures);
}

void record_hook_in(ScriptableContextEngine::Shared& shared, std::string_view hook, std::uint64_t elapsed_ms,
                    bool success) {
  std::lock_guard lock(shared.metrics_mutex);
  if (HookStats* stats = stats_of(shared.metrics, hook)) count(*stats, elapsed_ms, success);
}

void push_trace(ScriptableContextEngine::Shared& shared, std::string_view plugin, HookTrace trace) {
  // The store gets the trace first, because the last step moves it into the ring. This happens
  // before traces_mutex is taken, so a slow write does not hold up readers of the ring.
  if (shared.trace_store) shared.trace_store->insert(plugin, trace);
  std::lock_guard lock(shared.traces_mutex);
  // Dropping the oldest entry before adding keeps the ring at kHookTraceRingSize entries at most.
  if (shared.traces.size() >= kHookTraceRingSize) shared.traces.pop_front();
  shared.traces.push_back(std::move(trace));
}

// The plug-in's environment, then every bootstrap override it does not set;
// and the network permission (the override's, else the configured one).
std::pair<EnvList, bool> effective_env_of(const EnvList& plugin_env, ScriptableContextEngine::Shared& shared,
                                          bool allow_network) {
  EnvList env = plugin_env;
  // Locks overrides_mutex, which is not recursive: a caller that already holds it would deadlock
  // here or in hook_config.
  std::lock_guard lock(shared.overrides_mutex);
  for (const auto& [name, value] : shared.overrides.env_overrides) {
    // The plug-in's own value wins. With A=1 in the plug-in and overrides A=2 and B=3, the result
    // is A=1, B=3.
    const bool present = std::ranges::any_of(env, [&](const auto& entry) { return entry.first == name; });
    if (!present) env.emplace_back(name, value);
  }
  return {std::move(env), shared.overrides.allow_network.value_or(allow_network)};
}

Json messages_json(const std::vector<types::Message>& messages) {
  Json out = Json::array();
  for (const auto& message : messages) out.push_back(serde::to_json_value(message));
  return out;
}

// The elements of `array` that read as messages, in order.
std::vector<types::Message> messages_of(const Json& array) {
  std::vector<types::Message> out;
  // Anything but an array gives an empty list, which callers treat the same as a reply without
  // messages.
  if (!array.is_array()) return out;
  for (const Json& entry : array) {
    // An entry that does not parse is dropped without a log line, so the result can be shorter
    // than the array.
    if (auto message = serde::from_json_value<types::Message>(entry)) out.push_back(std::move(*message));
  }
  return out;
}

// Returns a copy, so the reply stays usable after the lock is released and the entry is replaced
// or pruned. An expired entry counts as a miss but stays in the map until store_reply overwrites
// or prunes it.
std::optional<Json> cached_reply(ScriptableContextEngine::Shared& shared, ReplyCache& cache, const std::string& key,
                                 std::uint64_t ttl_secs) {
  std::lock_guard lock(shared.cache_mutex);
  const auto it = cache.find(key);
  if (it == cache.end()) return std::nullopt;
  const auto age = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - it->second.stored_at).count();
  // The age is cut to whole seconds: with a ttl of 5, an entry 4.9 s old has age 4 and is served,
  // and at 5.0 s it is not. A ttl of 0 therefore misses each time.
  if (static_cast<std::uint64_t>(age) >= ttl_secs) return std::nullopt;
  return it->second.reply;
}

void store_reply(ScriptableContextEngine::Shared& shared, ReplyCache& cache, const std::string& key, const Json& reply,
                 std::uint64_t ttl_secs) {
  std::lock_guard lock(shared.cache_mutex);
  const auto now = Clock::now();
  cache[key] = {reply, now};
  // The threshold starts a sweep and is no hard limit: the sweep removes expired entries only, so
  // a cache full of fresh ones stays above it. Small caches skip the scan.
  if (cache.size() <= kHookCachePruneAbove) return;
  std::erase_if(cache, [&](const auto& entry) {
    return static_cast<std::uint64_t>(
               std::chrono::duration_cast<std::chrono::seconds>(now - entry.second.stored_at).count()) >= ttl_secs;
  });
}

// What one run of a hook script needs, all copies, so that it may run on a
// thread of its own.
struct HookRun {
  std::string hook;
  std::string script;
  PluginRuntime runtime = PluginRuntime::Python;
  // Sent unchanged on each attempt, so a script may see the same request more than once.
  Json request;
  HookConfig config;
  // Extra attempts after the first one; 0 means a single try.
  std::uint32_t max_retries = 0;
  // Input violations are logged; output violations are logged or, with strict_schema, make the run
  // fail.
  std::optional<types::HookSchema> schema;
  bool strict_schema = false;
  std::string plugin;
  // Set by the code that builds the run, whereas run_hook makes the trace id itself.
  std::string correlation_id;
};

// One invocation with its retries, schema checks and trace.
HookOutcome run_hook(ScriptableContextEngine::Shared& shared, const HookRun& run) {
  const std::string resolved = resolve_script_path(run.script);
  std::error_code code;
  // A missing script ends the run before a trace exists, so it leaves no trace and is not retried;
  // callers that feed the breaker still count it as a failure. The error_code overload reports a
  // failed lookup as "not there" where the other one would throw.
  if (!std::filesystem::exists(resolved, code)) return std::unexpected("Hook script not found: " + resolved);
  if (run.schema && run.schema->input) {
    // Violations in the input are logged and the script still runs, even with strict_schema;
    // strictness applies to the output.
    for (const auto& violation : validate_schema(*run.schema->input, run.request, run.hook + "/input")) {
      core::log::event(Level::Warn, violation);
    }
  }
  HookTrace trace;
  trace.trace_id = context::generate_trace_id();
  trace.correlation_id = run.correlation_id;
  trace.hook = run.hook;
  trace.started_at = core::format_rfc3339_offset(core::now_utc());
  trace.input_preview = trace_input_preview(run.request);
  // Started once before the loop, so the elapsed time covers all attempts and the waits between
  // them.
  const auto start = Clock::now();

  // A placeholder that the first attempt overwrites; the loop body runs at least once because
  // attempt 0 is within any max_retries.
  std::expected<Json, PluginRuntimeError> reply = std::unexpected(PluginRuntimeError{});
  std::string last_error;
  for (std::uint32_t attempt = 0; attempt <= run.max_retries; ++attempt) {
    if (attempt > 0) {
      // The delay doubles per retry up to the cap, and the first retry already waits twice the
      // base, as attempt is 1 by then. With a base of 100 ms and a cap of 1000 ms the waits are
      // 200, 400, 800, 1000. Working in doubles keeps large powers from wrapping before the cap
      // applies.
      const double wait = std::min(static_cast<double>(run.config.retry_base_delay_ms) * std::pow(2.0, attempt),
                                   static_cast<double>(run.config.retry_cap_ms));
      std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<std::int64_t>(wait)));
      core::log::event(Level::Debug, "Retrying hook after failure: " + last_error,
                       {{"script", resolved}, {"attempt", attempt}, {"max_retries", run.max_retries}});
    }
    reply = run_hook_json(resolved, run.runtime, run.request, run.config);
    if (reply) break;
    // Kept apart from `reply` because both the retry log line and the final error quote it.
    last_error = reply.error().display();
  }
  trace.elapsed_ms = elapsed_ms_since(start);
  if (!reply) {
    std::string error = fmt::format("Hook script failed after {} retries: {}", run.max_retries, last_error);
    trace.error = error;
    // The trace is recorded before returning, so failed runs show up in the ring and the store as
    // well.
    push_trace(shared, run.plugin, std::move(trace));
    return std::unexpected(std::move(error));
  }
  if (run.schema && run.schema->output) {
    const auto violations = validate_schema(*run.schema->output, *reply, run.hook + "/output");
    // In strict mode a reply that breaks the schema becomes a failure of the whole run. It is not
    // retried, since the loop is already over, and callers that feed the breaker count it like a
    // crashed script.
    if (!violations.empty() && run.strict_schema) {
      std::string joined;
      for (const auto& v : violations) joined += (joined.empty() ? "" : "; ") + v;
      std::string error = fmt::format("hook {} output failed schema validation: {}", run.hook, joined);
      trace.error = error;
      push_trace(shared, run.plugin, std::move(trace));
      return std::unexpected(std::move(error));
    }
    for (const auto& v : violations) core::log::event(Level::Warn, v);
  }
  trace.success = true;
  // Copies the whole reply, which is still needed below for the annotations and the result.
  trace.output_preview = *reply;
  if (reply->is_object()) {
    if (const auto it = reply->find("annotations"); it != reply->end()) trace.annotations = *it;
  }
  // Read out before the trace is moved away on the next line.
  const std::uint64_t elapsed = trace.elapsed_ms;
  push_trace(shared, run.plugin, std::move(trace));
  return HookReply{std::move(*reply), elapsed};
}

// Gives each radur its own breaker per hook, as in "<id>:ingest". Hooks called without an id, such
// as bootstrap, share one under the bare hook name. The keys also go into the trace store, so
// changing the format orphans saved rows.
std::string breaker_key(std::string_view hook, std::optional<types::RadurId> radur_id) {
  return radur_id ? fmt::format("{}:{}", radur_id->to_string(), hook) : std::string(hook);
}

// Decides whether a call must be refused, and changes state while doing so: the question itself
// can start a cool-down or use up the trial call. Ask once per intended call and report the result
// through circuit_record_in. Without a configuration the breaker is off and nothing is stored.
bool circuit_open_in(ScriptableContextEngine::Shared& shared, const std::optional<types::CircuitBreakerConfig>& cb,
                     const std::string& key) {
  if (!cb) return false;
  std::lock_guard lock(shared.circuit_mutex);
  CircuitState& state = shared.circuits[key];
  if (state.failures < cb->max_failures) return false;
  const auto now = Clock::now();
  // Reached when the failure limit is met but no start time is set: a trial call is under way, or
  // a stored row had no readable time. A full cool-down starts now, so other callers are refused
  // while the trial runs.
  if (!state.opened_at) {
    state.opened_at = now;
    return true;
  }
  // With max_failures 3 and reset_secs 60, the third failure starts 60 s of refusals; the first
  // call after that falls through to become the trial.
  if (now - *state.opened_at < std::chrono::seconds(cb->reset_secs)) return true;
  // The trial was handed out and a further cool-down has passed with no result recorded; calls are
  // let through until one reports.
  if (state.half_open) return false;
  state.half_open = true;
  // Clearing the start time makes the next caller take the branch above and be refused, so one
  // trial goes ahead while its result is pending.
  state.opened_at.reset();
  return false;
}

// Feeds a result back into the breaker. A success wipes the state, including a pending trial; a
// failure adds one and ends the trial. The new state is then saved, so that an open breaker
// survives a restart.
void circuit_record_in(ScriptableContextEngine::Shared& shared, const std::optional<types::CircuitBreakerConfig>& cb,
                       std::string_view hook, const std::string& key, bool success) {
  if (!cb) return;
  std::uint32_t failures = 0;
  // Filled under the lock and used after it, so that the store is not written with circuit_mutex
  // held.
  std::optional<std::string> opened_text;
  {
    std::lock_guard lock(shared.circuit_mutex);
    CircuitState& state = shared.circuits[key];
    if (success) {
      state = CircuitState{};
    } else {
      ++state.failures;
      state.half_open = false;
      const auto now = Clock::now();
      // Uses >=, so a failed trial restarts the cool-down from this moment; the count goes on
      // rising past the limit until a success resets it.
      if (state.failures >= cb->max_failures) state.opened_at = now;
      // Equality logs the opening when the limit is crossed, and not again for each later failed
      // trial.
      if (state.failures == cb->max_failures) {
        core::log::event(Level::Warn, "Hook circuit breaker opened",
                         {{"hook", std::string(hook)}, {"cooldown_secs", cb->reset_secs}});
      }
      if (state.opened_at) {
        // A steady-clock time means nothing in another process, so the moment is turned into
        // wall-clock text by taking its age from the current UTC time. with_plugin_name does the
        // reverse when loading.
        const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(now - *state.opened_at);
        opened_text = core::format_rfc3339_offset(core::now_utc() - since);
      }
      failures = state.failures;
    }
  }
  if (!shared.trace_store) return;
  if (success) {
    (void)shared.trace_store->delete_circuit_state(key);
  } else {
    (void)shared.trace_store->save_circuit_state(key, failures, opened_text);
  }
}

// Appends the hook's memories to those the inner engine recalled, leaving the latter in place. The
// fragments get random ids and live in this result; they are not written to the memory store here.
// Entries without string content are skipped one by one, so one bad entry does not lose the rest.
context::IngestResult with_hook_memories(context::IngestResult result, const Json& reply, types::RadurId radur_id,
                                         std::string_view scope) {
  if (!reply.is_object()) return result;
  const auto memories = reply.find("memories");
  if (memories == reply.end() || !memories->is_array()) return result;
  for (const Json& entry : *memories) {
    if (!entry.is_object()) continue;
    const auto content = entry.find("content");
    if (content == entry.end() || !content->is_string()) continue;
    types::MemoryFragment fragment;
    fragment.id = types::MemoryId::random();
    fragment.radur_id = radur_id;
    fragment.content = content->get<std::string>();
    fragment.source = types::MemorySource::System;
    fragment.confidence = 1.0F;
    fragment.created_at = core::now_utc();
    fragment.accessed_at = core::now_utc();
    // Tells where the fragment came from: ingest passes "hook" for a fresh reply and "hook_cached"
    // for one out of the cache.
    fragment.scope = std::string(scope);
    result.recalled_memories.push_back(std::move(fragment));
  }
  return result;
}

// Applies the members of an after-turn reply: a log line, annotations,
// memories to store and events to publish.
void apply_after_turn_reply(const Json& reply, types::RadurId radur_id, const std::string& plugin,
                            const std::shared_ptr<memory::MemorySubstrate>& memory,
                            const std::shared_ptr<context::PluginEventBus>& bus) {
  // A reply that is not an object has no effect at all, yet the run still counts as a success in
  // metrics and breaker.
  if (!reply.is_object()) return;
  const std::string radur_text = radur_id.to_string();
  if (const auto log = reply.find("log"); log != reply.end() && log->is_string()) {
    core::log::event(Level::Info, "after_turn hook log",
                     {{"radur_id", radur_text},
                      {"plugin_log", std::string(core::prefix_chars(log->get<std::string>(), kAfterTurnLogChars))}});
  }
  if (const auto annotations = reply.find("annotations"); annotations != reply.end()) {
    core::log::event(Level::Debug, "after_turn hook annotations",
                     {{"radur_id", radur_text},
                      {"annotations", std::string(core::prefix_chars(dump_json(*annotations), kAfterTurnAnnotationsChars))}});
  }
  // Without a memory substrate the memories are passed over, and the events below are still
  // published.
  if (const auto memories = reply.find("memories"); memories != reply.end() && memories->is_array() && memory) {
    for (const Json& entry : *memories) {
      if (!entry.is_object()) continue;
      const auto content = entry.find("content");
      // Empty text is refused here, while with_hook_memories accepts it, because these entries are
      // stored.
      if (content == entry.end() || !content->is_string() || content->get<std::string>().empty()) continue;
      std::vector<std::string> tags;
      if (const auto t = entry.find("tags"); t != entry.end() && t->is_array()) {
        for (const Json& tag : *t) {
          // Tags that are not strings do not use up the allowance; strings beyond
          // kAfterTurnMaxTags are dropped.
          if (tag.is_string() && tags.size() < kAfterTurnMaxTags) tags.push_back(tag.get<std::string>());
        }
      }
      // The tags are stored as the scope: ["a","b"] becomes "a,b", and an entry without usable
      // tags gets "hook".
      std::string scope = "hook";
      if (!tags.empty()) {
        scope.clear();
        for (const auto& tag : tags) scope += (scope.empty() ? "" : ",") + tag;
      }
      auto stored = memory->remember(radur_id, content->get<std::string>(), types::MemorySource::System, scope, {},
                                     std::nullopt);
      // A failed store costs this one memory; the loop goes on with the next entry.
      if (!stored) {
        core::log::event(Level::Warn, "after_turn hook: failed to inject memory", {{"error", stored.error().display()}});
      }
    }
  }
  if (!bus) return;
  for (auto& event : context::events_of_reply(reply, plugin)) bus->publish(std::move(event));
}

// Gives scripts the same spelling of the status as the serialised type. A string is taken without
// its JSON quotes; any other shape is sent as JSON text.
std::string status_text(types::ToolExecutionStatus status) {
  const Json json = serde::to_json_value(status);
  return json.is_string() ? json.get<std::string>() : dump_json(json);
}

constexpr std::string_view kHostSummaryPrompt =
    "Summarize the following conversation preserving key facts, decisions, user preferences, and important "
    "context. Be concise but thorough. Output only the summary, no preamble.";
constexpr std::string_view kHostSummarySystem =
    "You are a conversation summarizer. Produce a concise summary that captures all key facts, decisions, and "
    "context from the conversation.";
// Used when the hook names no max_tokens, or one that is not an unsigned number fitting 32 bits.
constexpr std::uint32_t kHostSummaryMaxTokens = 2'048;
constexpr float kHostSummaryTemperature = 0.3F;

// Labels speakers in the text to be summarised; any role other than system or assistant appears as
// "User".
std::string_view role_name(types::Role role) {
  switch (role) {
    case types::Role::System: return "System";
    case types::Role::Assistant: return "Assistant";
    default: return "User";
  }
}

// The host-side summary a compact reply may ask for: the driver summarises
// the messages the hook names, and the hook's "keep" list stays.
std::optional<context::CompactionResult> host_summary(const Json& reply, const std::shared_ptr<llm::LlmDriver>& driver,
                                                      std::string_view model) {
  // An empty result means "no host summary" for any reason: not asked for, nothing to summarise,
  // no driver, a failed call or empty text. compact_with_config then looks at the reply's own
  // messages and, failing that, uses the inner engine.
  if (!reply.is_object()) return std::nullopt;
  const auto ask = reply.find("request_llm_summary");
  if (ask == reply.end() || !ask->is_object()) return std::nullopt;
  const auto summarize = ask->find("summarize");
  if (summarize == ask->end()) return std::nullopt;
  // Parsed before the driver is looked at, so a list with no readable message ends here without a
  // model call.
  const auto to_summarise = messages_of(*summarize);
  if (to_summarise.empty() || !driver) return std::nullopt;
  const auto keep = ask->find("keep");
  // A missing or unreadable "keep" gives an empty list, so the result may hold the summary and no
  // kept messages.
  auto kept = keep != ask->end() ? messages_of(*keep) : std::vector<types::Message>{};
  std::uint32_t max_tokens = kHostSummaryMaxTokens;
  // A value of 4096 is taken over; -1, "500" or anything above UINT32_MAX leaves the default of
  // 2048. The range check comes before the cast, which would otherwise cut off the high bits.
  if (const auto m = ask->find("max_tokens"); m != ask->end() && m->is_number_unsigned() &&
                                              m->get<std::uint64_t>() <= UINT32_MAX) {
    max_tokens = static_cast<std::uint32_t>(m->get<std::uint64_t>());
  }
  std::string prompt(kHostSummaryPrompt);
  // The hook's prompt replaces the built-in user prompt, while the system text stays the same.
  if (const auto p = ask->find("prompt"); p != ask->end() && p->is_string()) prompt = p->get<std::string>();
  std::string conversation;
  // One "Role: text" entry per message, joined by line breaks. Only what text_content() returns
  // goes in.
  for (const auto& message : to_summarise) {
    if (!conversation.empty()) conversation += "\n";
    conversation += fmt::format("{}: {}", role_name(message.role), message.content.text_content());
  }
  llm::CompletionRequest request;
  request.model = std::string(model);
  request.messages = std::vector<types::Message>{types::Message::user(prompt + "\n\n---\n" + conversation + "\n---")};
  request.system = std::string(kHostSummarySystem);
  request.sampling.max_tokens = max_tokens;
  request.sampling.temperature = kHostSummaryTemperature;
  // A blocking model call on the thread that asked for compaction. It lies outside the hook's
  // elapsed time, which was measured before.
  auto answer = driver->complete(std::move(request));
  if (!answer) {
    core::log::event(Level::Warn, "request_llm_summary: host LLM call failed; falling back",
                     {{"error", answer.error().display()}});
    return std::nullopt;
  }
  std::string text = answer->text();
  if (text.empty()) {
    core::log::event(Level::Warn, "request_llm_summary: host LLM returned an empty summary; falling back");
    return std::nullopt;
  }
  context::CompactionResult result;
  result.summary = std::move(text);
  result.kept_messages = std::move(kept);
  // Counts the messages that parsed, not the entries the hook listed.
  result.compacted_count = to_summarise.size();
  result.chunks_used = 1;
  return result;
}

// Ties a hook name to the field that holds its script, so that checks over all hooks can be loops.
struct ScriptSlot {
  std::string_view hook;
  std::optional<std::string> types::ContextEngineHooks::*member;
};

// A new hook needs a row here to be seen by has_scriptable_hooks and by the constructor's
// existence check. It also needs a line in the constructor's copies, one in bootstrap's list and,
// to be counted, a row in stats_of.
constexpr ScriptSlot kScriptSlots[] = {
    {"ingest", &types::ContextEngineHooks::ingest},
    {"after_turn", &types::ContextEngineHooks::after_turn},
    {"bootstrap", &types::ContextEngineHooks::bootstrap},
    {"assemble", &types::ContextEngineHooks::assemble},
    {"compact", &types::ContextEngineHooks::compact},
    {"transform_tool_result", &types::ContextEngineHooks::transform_tool_result},
    {"prepare_subagent", &types::ContextEngineHooks::prepare_subagent},
    {"merge_subagent", &types::ContextEngineHooks::merge_subagent},
    {"on_event", &types::ContextEngineHooks::on_event},
};

}  // namespace

// True as soon as one script is declared, whether or not the file exists.
bool has_scriptable_hooks(const types::ContextEngineHooks& hooks) {
  return std::ranges::any_of(kScriptSlots, [&](const ScriptSlot& slot) { return (hooks.*slot.member).has_value(); });
}

// Expands a leading "~/" alone: with HOME=/home/u, "~/h.py" becomes "/home/u/h.py", while "~" and
// "~other/h.py" stay as they are. If HOME is unset or empty the text is returned unchanged, and
// the later existence check then reports the path as it was written.
std::string resolve_script_path(std::string_view script) {
  if (script.size() < 2 || !script.starts_with("~/")) return std::string(script);
  const auto home = core::env_get("HOME");
  if (!home || home->empty()) return std::string(script);
  return *home + "/" + std::string(script.substr(2));
}

// Copies the declared settings and starts no script. A missing script is logged and its slot kept:
// run_hook looks again at each call, so a file that appears later is picked up.
ScriptableContextEngine::ScriptableContextEngine(std::unique_ptr<context::DefaultContextEngine> inner,
                                                 const types::ContextEngineHooks& hooks)
    : inner_(std::move(inner)), shared_(std::make_shared<Shared>()) {
  for (const auto& slot : kScriptSlots) {
    const auto& script = hooks.*slot.member;
    if (!script) continue;
    const std::string resolved = resolve_script_path(*script);
    std::error_code code;
    if (!std::filesystem::exists(resolved, code)) {
      core::log::event(Level::Warn, "Hook script declared in plugin.toml does not exist; hook will be skipped at runtime",
                       {{"hook", std::string(slot.hook)}, {"path", resolved}});
    }
  }
  ingest_ = hooks.ingest;
  after_turn_ = hooks.after_turn;
  bootstrap_ = hooks.bootstrap;
  assemble_ = hooks.assemble;
  compact_ = hooks.compact;
  transform_tool_result_ = hooks.transform_tool_result;
  prepare_subagent_ = hooks.prepare_subagent;
  merge_subagent_ = hooks.merge_subagent;
  on_event_ = hooks.on_event;
  // A plug-in that declares no version counts as current. A newer one gets a warning and is still
  // loaded.
  const std::uint32_t declared = hooks.hook_protocol_version.value_or(kHookProtocolVersion);
  if (declared > kHookProtocolVersion) {
    core::log::event(Level::Warn,
                     fmt::format("Plugin declares hook_protocol_version {} but runtime only supports version {}. The "
                                 "plugin may use unsupported features.",
                                 declared, kHookProtocolVersion),
                     {{"declared", declared}, {"current", kHookProtocolVersion}});
  }
  runtime_ = plugin_runtime_from_tag(hooks.runtime);
  if (hooks.ingest_regex) {
    // Quiet stops RE2 from writing its own log lines; the error is logged below with the pattern.
    auto compiled = std::make_unique<re2::RE2>(*hooks.ingest_regex, re2::RE2::Quiet);
    if (compiled->ok()) {
      // Stored only when valid, so a null ingest_regex_ means that no pattern restricts the ingest
      // hook.
      ingest_regex_ = std::move(compiled);
    } else {
      core::log::event(Level::Warn, "Invalid ingest_regex — ignored",
                       {{"pattern", *hooks.ingest_regex}, {"error", compiled->error()}});
    }
  }
  on_hook_failure_ = hooks.on_hook_failure;
  max_retries_ = hooks.max_retries;
  retry_delay_ms_ = hooks.retry_delay_ms;
  ingest_filter_ = hooks.ingest_filter;
  only_for_radur_ids_ = hooks.only_for_radur_ids;
  hook_schemas_ = hooks.hook_schemas;
  max_memory_mb_ = hooks.max_memory_mb;
  allow_network_ = hooks.allow_network;
  allow_filesystem_ = hooks.allow_filesystem;
  // The three time limits are optional, and an absent one turns caching off for that hook; no
  // digest is computed then.
  hook_cache_ttl_secs_ = hooks.hook_cache_ttl_secs;
  assemble_cache_ttl_secs_ = hooks.assemble_cache_ttl_secs;
  compact_cache_ttl_secs_ = hooks.compact_cache_ttl_secs;
  persistent_subprocess_ = hooks.persistent_subprocess;
  // For now just the file name. with_plugin_name puts the plug-in's directory in front, which is
  // one reason to call it before hooks run.
  if (hooks.enable_shared_state) state_file_ = std::filesystem::path(kSharedStateFileName);
  circuit_breaker_ = hooks.circuit_breaker;
  // At least one slot: an after-turn thread waits until fewer hooks run than there are slots, and
  // with 0 it would wait forever.
  after_turn_slots_ = std::max<std::uint32_t>(hooks.after_turn_queue_depth, 1);
  hook_timeout_secs_ = hooks.hook_timeout_secs.value_or(kDefaultHookTimeoutSecs);
}

// Stops and joins the listener before any member is destroyed. Detached after-turn and on-event
// threads are not waited for; they work on copies and hold their own share of Shared. Call
// wait_for_after_turn_hooks first if their effects are needed.
ScriptableContextEngine::~ScriptableContextEngine() {
  if (on_event_listener_.joinable()) {
    on_event_listener_.request_stop();
    on_event_listener_.join();
  }
}

// Gives the engine its identity and its persistence. Call it before with_event_bus, which copies
// the plug-in name and the state path into the listener.
void ScriptableContextEngine::with_plugin_name(std::string name, const std::filesystem::path& plugins_dir) {
  plugin_name_ = std::move(name);
  if (state_file_) state_file_ = plugins_dir / plugin_name_ / kSharedStateFileName;
  auto store = TraceStore::open(trace_store_path(plugins_dir));
  if (!store) {
    // Hooks work without the store: traces still reach the ring in memory and breakers still
    // count, but neither outlives the process.
    core::log::event(Level::Warn, "Could not open hook trace store; SQLite persistence disabled",
                     {{"plugin", plugin_name_}, {"error", store.error()}});
    return;
  }
  shared_->trace_store = std::move(*store);
  auto rows = shared_->trace_store->load_circuit_states();
  if (!rows) return;
  std::lock_guard lock(shared_->circuit_mutex);
  for (auto& [key, row] : *rows) {
    // State already built up in this process is newer than the saved row, so it wins.
    if (shared_->circuits.contains(key)) continue;
    CircuitState state;
    state.failures = row.failures;
    if (row.opened_at) {
      if (auto opened = core::parse_rfc3339(*row.opened_at)) {
        // Turns the saved wall-clock time back into a steady-clock one. A breaker opened 40 s ago
        // with a cool-down of 60 s has 20 s left. The lower bound of 0 handles a time in the
        // future, as after a clock change, which would otherwise lengthen the cool-down.
        const auto ago = std::max(std::chrono::duration_cast<std::chrono::seconds>(core::now_utc() - *opened),
                                  std::chrono::seconds(0));
        state.opened_at = Clock::now() - ago;
      }
    }
    // A row whose time is missing or unreadable is kept without one; if its count has reached the
    // limit, circuit_open_in starts a full cool-down at the first call.
    shared_->circuits.emplace(key, state);
  }
}

// Stores the bus even when no on_event script is declared, since after-turn replies publish
// through it. With a script it also starts the listener thread.
void ScriptableContextEngine::with_event_bus(std::shared_ptr<context::PluginEventBus> bus) {
  event_bus_ = std::move(bus);
  if (!on_event_ || !event_bus_) return;
  // Subscribed here on the calling thread, so the subscription does not depend on when the
  // listener thread gets to run.
  auto receiver = std::make_shared<core::BroadcastReceiver<context::PluginEvent>>(event_bus_->subscribe());
  // What each on-event run needs, taken now; the overrides are read per event.
  HookRun base;
  base.hook = "on_event";
  base.script = *on_event_;
  base.runtime = runtime_;
  // No radur belongs to an event, so none is passed for the state file. The environment and
  // network permission set here are replaced for each event.
  base.config = hook_config(hook_timeout_secs_, std::nullopt);
  base.max_retries = max_retries_;
  if (const auto it = hook_schemas_.find("on_event"); it != hook_schemas_.end()) base.schema = it->second;
  base.strict_schema = inner_->config().strict_hook_output_schema;
  base.plugin = plugin_name_;
  // The capture list holds copies and shares and leaves out `this`, so the listener and the
  // threads it starts do not touch engine members. Later changes to those members therefore do not
  // reach it.
  on_event_listener_ = std::jthread([receiver, bus = event_bus_, shared = shared_, base = std::move(base),
                                     plugin_env = plugin_env_, allow_network = allow_network_](std::stop_token stop) {
    context::run_event_listener(
        *receiver, *bus, base.plugin,
        [&](const context::PluginEvent& event) {
          // Each event gets its own copy, because the run is moved into a thread that may outlast
          // this callback.
          HookRun run = base;
          auto [env, network] = effective_env_of(plugin_env, *shared, allow_network);
          run.config.env = std::move(env);
          run.config.allow_network = network;
          run.correlation_id = context::generate_trace_id();
          Json inner = Json::object();
          inner["name"] = event.name;
          inner["payload"] = event.payload;
          inner["source_plugin"] = event.source_plugin;
          run.request = Json::object();
          run.request["event"] = std::move(inner);
          // A thread per event keeps a slow script from holding up the listener, so runs may
          // overlap and end in any order. The outcome is dropped: no breaker, rate limit, metrics
          // or failure policy applies, and the trace from run_hook is what remains, except for a
          // missing script, which leaves none.
          std::thread([shared, run = std::move(run)] { (void)run_hook(*shared, run); }).detach();
        },
        stop);
  });
}

// Gathers limits, permissions and environment for one run. It reads the bootstrap overrides each
// time, so a finished bootstrap affects the next run built here. It locks overrides_mutex, so do
// not call it with that mutex held.
HookConfig ScriptableContextEngine::hook_config(std::uint64_t timeout_secs,
                                                std::optional<std::string_view> radur_text) const {
  HookConfig config;
  config.timeout_secs = timeout_secs;
  auto [env, network] = effective_env_of(plugin_env_, *shared_, allow_network_);
  config.env = std::move(env);
  config.allow_network = network;
  config.allow_filesystem = allow_filesystem_;
  config.max_memory_mb = max_memory_mb_;
  config.retry_base_delay_ms = retry_delay_ms_;
  if (state_file_) {
    // The radur text gives the state file its scope; callers without a radur pass none.
    config.state_file = context::radur_scoped_state_path(*state_file_, radur_text);
  }
  return config;
}

// An empty list admits every radur. Otherwise an entry matches anywhere inside the id's text, so a
// fragment of an id is enough and a short entry may admit several.
bool ScriptableContextEngine::radur_passes_filter(types::RadurId radur_id) const {
  if (only_for_radur_ids_.empty()) return true;
  const std::string text = radur_id.to_string();
  return std::ranges::any_of(only_for_radur_ids_,
                             [&](const std::string& entry) { return text.find(entry) != std::string::npos; });
}

// More than a query: as in circuit_open_in, asking may start a cool-down or hand out the trial
// call.
bool ScriptableContextEngine::circuit_is_open(std::string_view hook, std::optional<types::RadurId> radur_id) {
  return circuit_open_in(*shared_, circuit_breaker_, breaker_key(hook, radur_id));
}

void ScriptableContextEngine::circuit_record(std::string_view hook, std::optional<types::RadurId> radur_id,
                                             bool success) {
  circuit_record_in(*shared_, circuit_breaker_, hook, breaker_key(hook, radur_id), success);
}

// The common path for hooks whose caller waits for the reply. The order matters: breaker first,
// then rate limit, so a refused call takes no place in the rate window. The script then runs on
// the calling thread, retries and waits included.
HookOutcome ScriptableContextEngine::call_hook_dispatch(std::string_view hook, const std::string& script,
                                                         Json request, std::uint64_t timeout_secs,
                                                         std::optional<types::RadurId> radur_id) {
  if (circuit_is_open(hook, radur_id)) {
    // Returned as an error, so the caller's failure policy applies, but it is not recorded in the
    // breaker: a refusal is no new evidence against the script.
    return std::unexpected(fmt::format("circuit-open: '{}' suspended after repeated failures", hook));
  }
  const std::uint32_t limit = inner_->config().max_hook_calls_per_minute;
  // A limit of 0 means no limit. The lock lasts to the end of this block, so it is not held while
  // the script runs.
  if (limit != 0) {
    std::lock_guard lock(shared_->rate_mutex);
    auto& window = shared_->rate_windows[fmt::format("{}:{}", radur_id ? radur_id->to_string() : "", hook)];
    const auto now = Clock::now();
    while (!window.empty() && now - window.front() > kHookRateWindow) window.pop_front();
    // Call times older than the window are gone by now, so the size is the number of recent calls.
    // With a limit of 3, a fourth call inside the window is skipped.
    if (window.size() >= limit) {
      core::log::event(Level::Warn, "hook rate limit exceeded — skipping call",
                       {{"hook", std::string(hook)}, {"max_rpm", limit}});
      // A skipped call looks like a success with an empty reply, so the failure policy does not
      // come into play. Ingest then adds no memories, while assemble and compact find no messages
      // and use the inner engine.
      return HookReply{Json::object(), 0};
    }
    // Only calls that go ahead are entered; skipped ones do not prolong the limit.
    window.push_back(now);
  }
  const std::optional<std::string> radur_text =
      radur_id ? std::optional<std::string>(radur_id->to_string()) : std::nullopt;
  HookRun run;
  run.hook = std::string(hook);
  run.script = script;
  run.runtime = runtime_;
  run.request = std::move(request);
  run.config = hook_config(timeout_secs, radur_text);
  // The plug-in's declared configuration defaults reach the script as a file.
  if (!plugin_config_.empty()) {
    // Holds declared defaults only; a field without one is left out, not written as null.
    Json defaults = Json::object();
    for (const auto& [key, field] : plugin_config_) {
      if (field.default_value) defaults[key] = *field.default_value;
    }
    const auto file = std::filesystem::temp_directory_path() / fmt::format("corvexa-plugin-config-{}.json", plugin_name_);
    // The variable is added only after a successful write. If the write fails, the hook runs
    // without it.
    if (core::atomic_write(file, dump_json(defaults, 2))) run.config.env.emplace_back("CORVEXA_PLUGIN_CONFIG", file.string());
  }
  // A long-lived hook process is not kept by this build: a persistent hook
  // runs one-shot, with a single attempt as the persistent path makes.
  run.max_retries = persistent_subprocess_ ? 0 : max_retries_;
  if (const auto it = hook_schemas_.find(run.hook); it != hook_schemas_.end()) run.schema = it->second;
  run.strict_schema = inner_->config().strict_hook_output_schema;
  run.plugin = plugin_name_;
  run.correlation_id = context::generate_trace_id();
  // Blocks for as long as all attempts and their waits take.
  HookOutcome outcome = run_hook(*shared_, run);
  // Any error counts here, including a missing script and a strict schema violation. A reply the
  // caller later finds useless still counts as a success.
  circuit_record(hook, radur_id, outcome.has_value());
  return outcome;
}

// Decides what a failed hook means for the operation around it. Success tells the caller to go on
// with its fallback, and that is the answer for Warn and Skip, of which Warn also logs. Abort
// gives an error, which the caller passes up in place of the fallback.
std::expected<void, types::CorvexaError> ScriptableContextEngine::apply_failure_policy(std::string_view hook,
                                                                                      std::string_view error) const {
  switch (on_hook_failure_) {
    case types::HookFailurePolicy::Warn:
      core::log::event(Level::Warn, "Hook failed (warn policy — using fallback)",
                       {{"hook", std::string(hook)}, {"error", std::string(error)}});
      return {};
    case types::HookFailurePolicy::Abort:
      return std::unexpected(
          types::CorvexaError::internal(fmt::format("Hook '{}' failed (abort policy): {}", hook, error)));
    case types::HookFailurePolicy::Skip:
      return {};
  }
  // Reached for a value outside the listed enumerators, which is treated like Skip.
  return {};
}

void ScriptableContextEngine::record_hook(std::string_view hook, std::uint64_t elapsed_ms, bool success) {
  record_hook_in(*shared_, hook, elapsed_ms, success);
}

// The first call for a radur creates its entry, with counters that start at their defaults.
void ScriptableContextEngine::record_per_radur(types::RadurId radur_id, std::uint64_t elapsed_ms, bool success) {
  std::lock_guard lock(shared_->per_radur_mutex);
  count(shared_->per_radur[radur_id.to_string()], elapsed_ms, success);
}

// Checks the declared scripts, starts the inner engine, then runs the bootstrap hook and keeps the
// overrides it returns. Problems with scripts are logged and do not make the call fail; an error
// from the inner engine does, and then the hook is not run.
std::expected<void, types::CorvexaError> ScriptableContextEngine::bootstrap(const context::ContextEngineConfig& config) {
  const std::pair<std::string_view, const std::optional<std::string>*> declared[] = {
      {"ingest", &ingest_},     {"after_turn", &after_turn_},
      {"bootstrap", &bootstrap_}, {"assemble", &assemble_},
      {"compact", &compact_},   {"transform_tool_result", &transform_tool_result_},
      {"prepare_subagent", &prepare_subagent_}, {"merge_subagent", &merge_subagent_},
      {"on_event", &on_event_}};
  for (const auto& [hook, script] : declared) {
    if (!*script) continue;
    const std::string resolved = resolve_script_path(**script);
    struct stat info {};
    // stat is used here because the permission bits are needed as well; it follows symbolic links,
    // so the target counts.
    if (::stat(resolved.c_str(), &info) != 0) {
      core::log::event(Level::Warn, fmt::format("{} hook script not found: {}", hook, resolved));
      continue;
    }
    // Warns when no execute bit is set for owner, group or others. The hook stays enabled either
    // way.
    if ((info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0) {
      core::log::event(Level::Warn,
                       fmt::format("{} hook script is not executable (run `chmod +x {}`)", hook, resolved));
    }
    core::log::event(Level::Debug, fmt::format("{} hook configured: {}", hook, resolved));
  }
  if (auto done = inner_->bootstrap(config); !done) return done;
  if (!bootstrap_) return {};
  Json request = Json::object();
  request["type"] = "bootstrap";
  request["context_window_tokens"] = config.context_window_tokens;
  request["stable_prefix_mode"] = config.stable_prefix_mode;
  request["max_recall_results"] = config.max_recall_results;
  // Bootstrap gets twice the normal time, so 30 s becomes 60 s. The comparison comes first because
  // doubling a value above half the range would wrap round to a small one.
  const std::uint64_t timeout =
      hook_timeout_secs_ > UINT64_MAX / 2 ? UINT64_MAX : hook_timeout_secs_ * 2;
  // No radur exists yet at this point, so breaker, rate window and state file are the ones without
  // an id.
  auto outcome = call_hook_dispatch("bootstrap", *bootstrap_, std::move(request), timeout, std::nullopt);
  if (!outcome) {
    // The policy below is called for its log line; its result is dropped, so a failing bootstrap
    // hook does not stop the engine, even under Abort.
    record_hook("bootstrap", 0, false);
    (void)apply_failure_policy("bootstrap", outcome.error());
    return {};
  }
  record_hook("bootstrap", outcome->elapsed_ms, true);
  core::log::event(Level::Debug,
                   fmt::format("Bootstrap hook completed (timeout={}s, {}ms)", timeout, outcome->elapsed_ms));
  auto overrides = serde::from_json_value<context::BootstrapOverrides>(outcome->reply);
  if (!overrides) {
    core::log::event(Level::Warn, "Failed to parse bootstrap overrides: " + overrides.error().display(),
                     {{"plugin", plugin_name_}});
    return {};
  }
  // Taken only after the script has run, because call_hook_dispatch locks the same mutex while
  // building the run's configuration.
  std::lock_guard lock(shared_->overrides_mutex);
  for (auto& [name, value] : overrides->env_overrides) {
    // Variables the plug-in sets itself are left out, in line with effective_env_of, where they
    // would lose anyway.
    const bool own = std::ranges::any_of(plugin_env_, [&](const auto& entry) { return entry.first == name; });
    if (!own) shared_->overrides.env_overrides[name] = value;
  }
  // Only members present in the reply replace earlier ones, so a partial reply leaves the rest as
  // it was.
  if (overrides->ingest_filter) shared_->overrides.ingest_filter = overrides->ingest_filter;
  if (overrides->allow_network) shared_->overrides.allow_network = overrides->allow_network;
  return {};
}

// Lets the inner engine recall memories and adds those of the hook. Three gates can skip the hook:
// a substring, a pattern and the radur filter. A closed gate still gives the inner engine's
// result.
std::expected<context::IngestResult, types::CorvexaError> ScriptableContextEngine::ingest(
    types::RadurId radur_id, std::string_view user_message, std::optional<std::string_view> peer_id) {
  // In this mode neither the inner engine nor the hook is asked, and the result is empty.
  if (inner_->config().stable_prefix_mode) return context::IngestResult{};
  if (!ingest_) return inner_->ingest(radur_id, user_message, peer_id);
  std::optional<std::string> filter;
  {
    std::lock_guard lock(shared_->overrides_mutex);
    // A filter set by the bootstrap hook replaces the configured one; the two are not combined. It
    // is copied so that the lock is not held during the search and the calls below.
    filter = shared_->overrides.ingest_filter ? shared_->overrides.ingest_filter : ingest_filter_;
  }
  // A plain, case-sensitive search: the filter "bill" matches "my bill" and not "My Bill". An
  // empty filter matches any message.
  if (filter && user_message.find(*filter) == std::string_view::npos) {
    core::log::event(Level::Debug, "Ingest hook skipped (filter mismatch)", {{"filter", *filter}});
    return inner_->ingest(radur_id, user_message, peer_id);
  }
  // PartialMatch looks for the pattern anywhere in the message; a pattern must use ^ and $ to
  // cover the whole text.
  if (ingest_regex_ && !re2::RE2::PartialMatch(user_message, *ingest_regex_)) {
    core::log::event(Level::Debug, "Ingest hook skipped (ingest_regex mismatch)");
    return inner_->ingest(radur_id, user_message, peer_id);
  }
  if (!radur_passes_filter(radur_id)) {
    core::log::event(Level::Debug, "Ingest hook skipped (radur_id not in only_for_radur_ids filter)");
    return inner_->ingest(radur_id, user_message, peer_id);
  }
  // The inner engine goes first, so its result is at hand if the hook fails. If it fails itself,
  // the script is not run.
  auto base = inner_->ingest(radur_id, user_message, peer_id);
  if (!base) return base;
  Json request = Json::object();
  request["type"] = "ingest";
  request["radur_id"] = radur_id.to_string();
  request["message"] = std::string(user_message);
  // Sent as null when there is no peer, so the script always finds the key.
  request["peer_id"] = peer_id ? Json(std::string(*peer_id)) : Json();
  std::string key;
  if (hook_cache_ttl_secs_) {
    // Taken before the request is moved into the dispatch. It covers the radur, the message and
    // the peer, so replies are not shared between radurs.
    key = core::sha256_hex(dump_json(request));
    if (auto hit = cached_reply(*shared_, shared_->ingest_cache, key, *hook_cache_ttl_secs_)) {
      core::log::event(Level::Info, "Ingest hook succeeded (cache hit)",
                       {{"hook", "ingest"}, {"radur_id", radur_id.to_string()}, {"ttl_secs", *hook_cache_ttl_secs_}});
      core::log::event(Level::Debug, fmt::format("Ingest hook cache hit (ttl={}s)", *hook_cache_ttl_secs_));
      // A cache hit skips the breaker, the rate limit and the counters, so the metrics show script
      // calls and not ingest calls.
      return with_hook_memories(std::move(*base), *hit, radur_id, "hook_cached");
    }
  }
  auto outcome = call_hook_dispatch("ingest", *ingest_, std::move(request), hook_timeout_secs_, radur_id);
  if (!outcome) {
    record_hook("ingest", 0, false);
    record_per_radur(radur_id, 0, false);
    // Under Abort the memories already recalled are given up and the error goes to the caller.
    if (auto policy = apply_failure_policy("ingest", outcome.error()); !policy) return std::unexpected(std::move(policy.error()));
    return base;
  }
  record_hook("ingest", outcome->elapsed_ms, true);
  record_per_radur(radur_id, outcome->elapsed_ms, true);
  if (hook_cache_ttl_secs_) store_reply(*shared_, shared_->ingest_cache, key, outcome->reply, *hook_cache_ttl_secs_);
  return with_hook_memories(std::move(*base), outcome->reply, radur_id, "hook");
}

// Here the hook comes first and the inner engine is the fallback, the reverse of ingest. On
// success `messages` is replaced in place and a default result returned, so none of the inner
// engine's own assembly happens.
std::expected<context::AssembleResult, types::CorvexaError> ScriptableContextEngine::assemble(
    types::RadurId radur_id, std::vector<types::Message>& messages, std::string_view system_prompt,
    const std::vector<types::ToolDefinition>& tools, std::uint64_t context_window_tokens) {
  if (!assemble_ || !radur_passes_filter(radur_id)) {
    return inner_->assemble(radur_id, messages, system_prompt, tools, context_window_tokens);
  }
  Json request = Json::object();
  request["type"] = "assemble";
  request["radur_id"] = radur_id.to_string();
  request["system_prompt"] = std::string(system_prompt);
  request["messages"] = messages_json(messages);
  request["context_window_tokens"] = context_window_tokens;
  std::string key;
  if (assemble_cache_ttl_secs_) {
    // Covers the system prompt and the whole message list, so a new message in the conversation
    // misses the cache.
    key = core::sha256_hex(dump_json(request));
    if (auto hit = cached_reply(*shared_, shared_->assemble_cache, key, *assemble_cache_ttl_secs_)) {
      core::log::event(Level::Debug, fmt::format("Assemble hook cache hit (ttl={}s)", *assemble_cache_ttl_secs_));
      auto cached = hit->is_object() && hit->contains("messages") ? messages_of((*hit)["messages"])
                                                                   : std::vector<types::Message>{};
      if (!cached.empty()) {
        messages = std::move(cached);
        return context::AssembleResult{};
      }
      // The cached reply had no usable messages. The inner engine does the work, and the script is
      // not asked again until the entry expires.
      return inner_->assemble(radur_id, messages, system_prompt, tools, context_window_tokens);
    }
  }
  auto outcome = call_hook_dispatch("assemble", *assemble_, std::move(request), hook_timeout_secs_, radur_id);
  if (!outcome) {
    record_hook("assemble", 0, false);
    if (auto policy = apply_failure_policy("assemble", outcome.error()); !policy) {
      return std::unexpected(std::move(policy.error()));
    }
    return inner_->assemble(radur_id, messages, system_prompt, tools, context_window_tokens);
  }
  if (assemble_cache_ttl_secs_) {
    // Stored before the reply is judged, so an unusable one is cached too and the branch above
    // handles it on the next hit.
    store_reply(*shared_, shared_->assemble_cache, key, outcome->reply, *assemble_cache_ttl_secs_);
  }
  const Json& reply = outcome->reply;
  const bool has_array = reply.is_object() && reply.contains("messages") && reply["messages"].is_array();
  auto replaced = has_array ? messages_of(reply["messages"]) : std::vector<types::Message>{};
  // At least one readable message is required; an empty list would wipe the conversation.
  if (!replaced.empty()) {
    record_hook("assemble", outcome->elapsed_ms, true);
    messages = std::move(replaced);
    return context::AssembleResult{};
  }
  if (!assemble_cache_ttl_secs_) {
    core::log::event(Level::Warn, has_array ? "Assemble hook returned empty messages, falling back to default"
                                            : "Assemble hook returned no 'messages' field, falling back to default");
  }
  // Counted as a failure in the metrics because the inner engine had to step in, although the
  // breaker has already taken the call as a success.
  record_hook("assemble", outcome->elapsed_ms, false);
  return inner_->assemble(radur_id, messages, system_prompt, tools, context_window_tokens);
}

// The form without a configuration override; the work is in compact_with_config.
std::expected<context::CompactionResult, types::CorvexaError> ScriptableContextEngine::compact(
    types::RadurId radur_id, const std::vector<types::Message>& messages, std::shared_ptr<llm::LlmDriver> driver,
    std::string_view model, std::uint64_t context_window_tokens, types::ReasoningEchoPolicy policy) {
  return compact_with_config(radur_id, messages, std::move(driver), model, context_window_tokens, policy,
                             std::nullopt);
}

// Tries three sources in order: a host summary the hook asks for, the messages the hook returns,
// and the inner engine. The hook is told how full the context is, so it can choose how hard to
// compact.
std::expected<context::CompactionResult, types::CorvexaError> ScriptableContextEngine::compact_with_config(
    types::RadurId radur_id, const std::vector<types::Message>& messages, std::shared_ptr<llm::LlmDriver> driver,
    std::string_view model, std::uint64_t context_window_tokens, types::ReasoningEchoPolicy policy,
    const std::optional<context::CompactionConfig>& config) {
  // Captures by reference and may run at any point below, so `driver` and the other arguments must
  // not be moved from in this method.
  const auto fallback = [&] {
    return inner_->compact_with_config(radur_id, messages, driver, model, context_window_tokens, policy, config);
  };
  if (!compact_) return fallback();
  std::uint64_t used = 0;
  // Adds 4 tokens per message on top of the estimate: ten messages of 100 tokens count as 1040.
  for (const auto& message : messages) used += context::estimate_message_tokens(message) + 4;
  // A window of 0 would mean a division by zero, so 100,000 stands in. The hook still sees the
  // original 0 in "context_window_tokens".
  const std::uint64_t max_tokens = context_window_tokens == 0 ? 100'000 : context_window_tokens;
  const double pressure = std::min(static_cast<double>(used) / static_cast<double>(max_tokens), 1.0);
  // With 85,000 of 100,000 tokens used the pressure is 0.85, which gives "aggressive". The tests
  // go from high to low, so their order matters.
  const char* recommendation = pressure >= 0.9 ? "critical" : pressure >= 0.8 ? "aggressive"
                               : pressure >= 0.6 ? "moderate" : "light";
  Json request = Json::object();
  request["type"] = "compact";
  request["radur_id"] = radur_id.to_string();
  request["messages"] = messages_json(messages);
  request["model"] = std::string(model);
  request["context_window_tokens"] = context_window_tokens;
  request["token_pressure"] = Json{{"used_tokens", used}, {"max_tokens", max_tokens}, {"pressure", pressure},
                                   {"recommendation", recommendation}};
  std::string key;
  std::optional<Json> reply;
  // A cached reply is not entered in the metrics below, since no script ran for it.
  bool cached = false;
  std::uint64_t elapsed = 0;
  if (compact_cache_ttl_secs_) {
    key = core::sha256_hex(dump_json(request));
    reply = cached_reply(*shared_, shared_->compact_cache, key, *compact_cache_ttl_secs_);
    cached = reply.has_value();
    if (cached) core::log::event(Level::Debug, fmt::format("Compact hook cache hit (ttl={}s)", *compact_cache_ttl_secs_));
  }
  if (!reply) {
    auto outcome = call_hook_dispatch("compact", *compact_, std::move(request), hook_timeout_secs_, radur_id);
    if (!outcome) {
      record_hook("compact", 0, false);
      if (auto p = apply_failure_policy("compact", outcome.error()); !p) return std::unexpected(std::move(p.error()));
      return fallback();
    }
    elapsed = outcome->elapsed_ms;
    reply = std::move(outcome->reply);
    if (compact_cache_ttl_secs_) store_reply(*shared_, shared_->compact_cache, key, *reply, *compact_cache_ttl_secs_);
  }
  // Comes before the reply's own messages, so a reply with both uses the summary. Only the
  // script's reply is cached, not the summary, so a cache hit that asks for one calls the model
  // again.
  if (auto summarised = host_summary(*reply, driver, model)) {
    if (!cached) record_hook("compact", elapsed, true);
    return std::move(*summarised);
  }
  const bool has_array = reply->is_object() && reply->contains("messages") && (*reply)["messages"].is_array();
  auto kept = has_array ? messages_of((*reply)["messages"]) : std::vector<types::Message>{};
  // Nothing usable came back, so the inner engine compacts the original, unchanged messages.
  if (kept.empty()) {
    if (!cached) {
      if (!compact_cache_ttl_secs_) {
        core::log::event(Level::Warn, has_array ? "Compact hook returned empty messages, falling back to default"
                                                : "Compact hook returned no 'messages' field, falling back to default");
      }
      record_hook("compact", elapsed, false);
    }
    return fallback();
  }
  if (!cached) record_hook("compact", elapsed, true);
  context::CompactionResult result;
  const auto summary = reply->find("summary");
  // A placeholder text stands in when the hook gives no summary string, and it shows whether the
  // reply was cached.
  result.summary = summary != reply->end() && summary->is_string()
                       ? summary->get<std::string>()
                       : std::string(cached ? "plugin compaction (cached)" : "plugin compaction");
  // The sizes are unsigned, so the comparison guards against wrapping when a hook returns more
  // messages than it got: 20 in and 6 kept gives 14, while 6 in and 8 kept gives 0.
  result.compacted_count = messages.size() > kept.size() ? messages.size() - kept.size() : 0;
  result.kept_messages = std::move(kept);
  result.chunks_used = 1;
  return result;
}

// Runs the inner engine's step on the spot, then hands the hook to a detached thread and returns
// without waiting. It does not use call_hook_dispatch, so it checks the breaker itself and the
// per-minute limit does not apply. A hook error is logged and does not reach the caller, whatever
// the failure policy.
std::expected<void, types::CorvexaError> ScriptableContextEngine::after_turn(
    types::RadurId radur_id, const std::vector<types::Message>& messages) {
  if (auto done = inner_->after_turn(radur_id, messages); !done) return done;
  if (!after_turn_ || !radur_passes_filter(radur_id)) return {};
  const std::string key = breaker_key("after_turn", radur_id);
  if (circuit_open_in(*shared_, circuit_breaker_, key)) {
    core::log::event(Level::Debug, "After-turn hook skipped (circuit open)", {{"radur_id", radur_id.to_string()}});
    return {};
  }
  HookRun run;
  run.hook = "after_turn";
  run.script = *after_turn_;
  run.runtime = runtime_;
  run.request = Json::object();
  run.request["type"] = "after_turn";
  run.request["radur_id"] = radur_id.to_string();
  // Serialised before returning, because the thread may run after the caller has changed or freed
  // its messages.
  run.request["messages"] = messages_json(messages);
  // The environment and permissions are fixed now; overrides that arrive while the run is queued
  // do not affect it.
  run.config = hook_config(hook_timeout_secs_, radur_id.to_string());
  run.max_retries = persistent_subprocess_ ? 0 : max_retries_;
  if (const auto it = hook_schemas_.find("after_turn"); it != hook_schemas_.end()) run.schema = it->second;
  run.strict_schema = inner_->config().strict_hook_output_schema;
  run.plugin = plugin_name_;
  run.correlation_id = context::generate_trace_id();
  {
    // Counted before the thread exists, so a wait_for_after_turn_hooks that follows this call
    // cannot miss the run.
    std::lock_guard lock(shared_->after_mutex);
    ++shared_->after_outstanding;
  }
  // Holds copies and shared pointers and not `this`, so the run can finish after the engine is
  // gone.
  std::thread([shared = shared_, run = std::move(run), slots = after_turn_slots_, cb = circuit_breaker_, key,
               radur_id, memory = inner_->memory(), bus = event_bus_] {
    {
      std::unique_lock lock(shared->after_mutex);
      // Each queued run has its own waiting thread, and the slots limit how many scripts run at
      // once. Which waiter goes next is not fixed, so hooks may run out of turn order.
      shared->after_changed.wait(lock, [&] { return shared->after_running < slots; });
      ++shared->after_running;
    }
    auto outcome = run_hook(*shared, run);
    if (outcome) {
      record_hook_in(*shared, "after_turn", outcome->elapsed_ms, true);
      apply_after_turn_reply(outcome->reply, radur_id, run.plugin, memory, bus);
    } else {
      record_hook_in(*shared, "after_turn", 0, false);
      core::log::event(Level::Warn, "After-turn hook failed: " + outcome.error());
    }
    // Done before the counts drop, so whoever waits for zero finds metrics, stored memories and
    // breaker state up to date.
    circuit_record_in(*shared, cb, "after_turn", key, outcome.has_value());
    {
      std::lock_guard lock(shared->after_mutex);
      --shared->after_running;
      --shared->after_outstanding;
    }
    // Wakes all waiters, because waking just one might pick a thread whose condition still does
    // not hold and leave the right one asleep.
    shared->after_changed.notify_all();
  }).detach();
  return {};
}

// Blocks without a time limit until no after-turn run is queued or active; runs started meanwhile
// by other threads prolong it. On-event runs are not counted and so not awaited.
void ScriptableContextEngine::wait_for_after_turn_hooks() {
  std::unique_lock lock(shared_->after_mutex);
  shared_->after_changed.wait(lock, [&] { return shared_->after_outstanding == 0; });
}

// Lets the hook replace a tool's output. No value means "keep the original", and that is the
// answer when there is no hook, the radur is filtered out, a failure is tolerated or the reply has
// no string "content". The inner engine is not involved.
std::expected<std::optional<std::string>, types::CorvexaError> ScriptableContextEngine::transform_tool_result(
    types::RadurId radur_id, std::string_view tool_name, std::string_view tool_use_id, const Json& input,
    std::string_view content, bool is_error, types::ToolExecutionStatus status) {
  if (!transform_tool_result_ || !radur_passes_filter(radur_id)) return std::optional<std::string>();
  Json request = Json::object();
  request["type"] = "transform_tool_result";
  request["radur_id"] = radur_id.to_string();
  request["tool_name"] = std::string(tool_name);
  request["tool_use_id"] = std::string(tool_use_id);
  request["input"] = input;
  request["content"] = std::string(content);
  request["is_error"] = is_error;
  request["status"] = status_text(status);
  auto outcome =
      call_hook_dispatch("transform_tool_result", *transform_tool_result_, std::move(request), hook_timeout_secs_, radur_id);
  if (!outcome) {
    record_hook("transform_tool_result", 0, false);
    record_per_radur(radur_id, 0, false);
    if (auto p = apply_failure_policy("transform_tool_result", outcome.error()); !p) {
      return std::unexpected(std::move(p.error()));
    }
    return std::optional<std::string>();
  }
  // Counts the script's run as a success even if the reply then changes nothing.
  record_hook("transform_tool_result", outcome->elapsed_ms, true);
  record_per_radur(radur_id, outcome->elapsed_ms, true);
  const Json& reply = outcome->reply;
  if (reply.is_object()) {
    if (const auto it = reply.find("content"); it != reply.end() && it->is_string()) {
      // An empty string is a real replacement and differs from returning no value.
      return std::optional<std::string>(it->get<std::string>());
    }
  }
  return std::optional<std::string>();
}

namespace {

// The shared steps of the two sub-agent brackets.
template <class Dispatch, class Record, class Policy>
std::expected<void, types::CorvexaError> subagent_hook(std::string_view hook, std::string_view done_text,
                                                       types::RadurId parent_id, types::RadurId child_id,
                                                       const Dispatch& dispatch, const Record& record,
                                                       const Policy& policy) {
  // Engine access comes in through the three callables, so both brackets share one sequence: send
  // the ids, record the result, let the policy judge a failure. The content of the reply is not
  // used.
  Json request = Json::object();
  request["type"] = std::string(hook);
  request["parent_id"] = parent_id.to_string();
  request["child_id"] = child_id.to_string();
  auto outcome = dispatch(std::move(request));
  if (!outcome) {
    record(0, false);
    return policy(outcome.error());
  }
  record(outcome->elapsed_ms, true);
  core::log::event(Level::Debug, fmt::format("{} ({}ms)", done_text, outcome->elapsed_ms));
  return {};
}

}  // namespace

// The inner engine prepares first, and the hook runs only if that worked. Under Abort a hook
// failure is returned although the inner step has already been done.
std::expected<void, types::CorvexaError> ScriptableContextEngine::prepare_subagent_context(types::RadurId parent_id,
                                                                                          types::RadurId child_id) {
  if (auto done = inner_->prepare_subagent_context(parent_id, child_id); !done) return done;
  if (!prepare_subagent_) return {};
  return subagent_hook(
      "prepare_subagent", "Prepare-subagent hook completed", parent_id, child_id,
      [&](Json request) {
        // No radur is passed, so all parent and child pairs share one breaker and one rate window
        // for this hook. The radur filter is not consulted either.
        return call_hook_dispatch("prepare_subagent", *prepare_subagent_, std::move(request), hook_timeout_secs_,
                                  std::nullopt);
      },
      [&](std::uint64_t ms, bool ok) { record_hook("prepare_subagent", ms, ok); },
      [&](const std::string& error) { return apply_failure_policy("prepare_subagent", error); });
}

// Mirrors prepare_subagent_context at the end of a sub-agent's work, with the inner merge first
// and a breaker and rate window of its own.
std::expected<void, types::CorvexaError> ScriptableContextEngine::merge_subagent_context(types::RadurId parent_id,
                                                                                        types::RadurId child_id) {
  if (auto done = inner_->merge_subagent_context(parent_id, child_id); !done) return done;
  if (!merge_subagent_) return {};
  return subagent_hook(
      "merge_subagent", "Merge-subagent hook completed", parent_id, child_id,
      [&](Json request) {
        return call_hook_dispatch("merge_subagent", *merge_subagent_, std::move(request), hook_timeout_secs_,
                                  std::nullopt);
      },
      [&](std::uint64_t ms, bool ok) { record_hook("merge_subagent", ms, ok); },
      [&](const std::string& error) { return apply_failure_policy("merge_subagent", error); });
}

// No hook exists for truncation, so the inner engine's rule applies unchanged.
std::string ScriptableContextEngine::truncate_tool_result(std::string_view content,
                                                          std::uint64_t context_window_tokens) {
  return inner_->truncate_tool_result(content, context_window_tokens);
}

// A copy taken under the lock: the counters agree with each other, and later runs do not change
// it.
std::optional<HookMetrics> ScriptableContextEngine::hook_metrics() const {
  std::lock_guard lock(shared_->metrics_mutex);
  return shared_->metrics;
}

// Oldest first, and at most the ring's size; traces pushed out of the ring are not looked up in
// the store.
std::vector<HookTrace> ScriptableContextEngine::hook_traces() const {
  std::lock_guard lock(shared_->traces_mutex);
  return {shared_->traces.begin(), shared_->traces.end()};
}

std::map<std::string, HookStats> ScriptableContextEngine::per_radur_metrics() const {
  std::lock_guard lock(shared_->per_radur_mutex);
  return shared_->per_radur;
}

}  // namespace corvexa::runtime::plugins
