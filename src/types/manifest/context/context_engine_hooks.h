#pragma once

// The hook settings of a script-hook context engine: which script runs at
// each stage of the context engine and how those scripts are launched,
// limited, retried, filtered and cached. The `hooks` table of plugin.toml and
// of the context-engine section; the engine and the hook runtime act on it.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/serde/describe.h"

namespace corvexa::types {

// What a failed hook call leads to.
enum class HookFailurePolicy : std::uint8_t { Warn, Abort, Skip };

constexpr auto serde_describe(serde::Tag<HookFailurePolicy>) {
  using P = HookFailurePolicy;
  return serde::enumeration<P>("HookFailurePolicy", {{P::Warn, "warn"}, {P::Abort, "abort"}, {P::Skip, "skip"}});
}

namespace hook_failure_policy_docs {
inline constexpr std::string_view kEnumeration = "What to do when a hook script invocation fails.";
inline constexpr std::string_view kVariants[] = {
    "Log a warning and continue with the engine's built-in fallback (default).",
    "Propagate the error to the caller \u2014 the current agent operation fails.",
    "Silently ignore the failure and proceed with fallback, no log emitted.",
};
}  // namespace hook_failure_policy_docs

// Suspends a hook for `reset_secs` after `max_failures` consecutive failures.
struct CircuitBreakerConfig {
  std::uint32_t max_failures = 5;
  std::uint64_t reset_secs = 60;
  friend bool operator==(const CircuitBreakerConfig&, const CircuitBreakerConfig&) = default;
};

constexpr auto serde_describe(serde::Tag<CircuitBreakerConfig>) {
  using serde::field;
  using C = CircuitBreakerConfig;
  return serde::record<C>("CircuitBreakerConfig",
                          field("max_failures", &C::max_failures).describe("Consecutive failures before the circuit opens."),
                          field("reset_secs", &C::reset_secs).describe("Cooldown in seconds before half-open retry."))
      .defaults_from_record()
      .describe("Circuit-breaker settings for a hook.");
}

// The JSON Schemas a hook's input and output are checked against (a mismatch
// is only logged). Held as given.
struct HookSchema {
  std::optional<Json> input;
  std::optional<Json> output;
  friend bool operator==(const HookSchema&, const HookSchema&) = default;
};

constexpr auto serde_describe(serde::Tag<HookSchema>) {
  using serde::field;
  return serde::record<HookSchema>(
             "HookSchema",
             field("input", &HookSchema::input).describe("JSON Schema for the value sent to the hook script on stdin."),
             field("output", &HookSchema::output)
                 .describe("JSON Schema for the value the hook script must return on stdout."))
      .describe("Per-hook input/output JSON Schema definition.");
}

// Two defaults differ: a missing block is the record default below (retry
// delay 0, queue depth 0), while a present block takes 500 ms and 16 for
// those two keys when they are missing.
struct ContextEngineHooks {
  std::optional<std::string> ingest;
  std::optional<std::string> after_turn;
  std::optional<std::string> bootstrap;
  std::optional<std::string> assemble;
  std::optional<std::string> compact;
  std::optional<std::string> transform_tool_result;
  std::optional<std::string> prepare_subagent;
  std::optional<std::string> merge_subagent;
  std::optional<std::string> runtime;  // absent: "python"
  std::optional<std::uint64_t> hook_timeout_secs;  // absent: 30
  HookFailurePolicy on_hook_failure = HookFailurePolicy::Warn;
  std::uint32_t max_retries = 0;
  std::uint64_t retry_delay_ms = 0;
  std::optional<std::string> ingest_filter;
  std::optional<std::uint32_t> hook_protocol_version;
  std::optional<std::uint64_t> max_memory_mb;
  bool allow_network = false;
  std::vector<std::string> only_for_radur_ids;
  std::map<std::string, HookSchema> hook_schemas;
  std::optional<std::uint64_t> hook_cache_ttl_secs;
  bool persistent_subprocess = false;
  std::optional<std::uint64_t> assemble_cache_ttl_secs;
  std::optional<std::uint64_t> compact_cache_ttl_secs;
  std::int32_t priority = 0;
  std::optional<std::string> ingest_regex;
  std::map<std::string, std::string> env_schema;
  bool enable_shared_state = false;
  std::optional<CircuitBreakerConfig> circuit_breaker;
  std::uint32_t after_turn_queue_depth = 0;
  bool prewarm_subprocesses = false;
  bool allow_filesystem = false;
  std::optional<std::string> otel_endpoint;
  std::optional<std::string> on_event;
  std::vector<std::string> allowed_secrets;

  friend bool operator==(const ContextEngineHooks&, const ContextEngineHooks&) = default;
};

// The key defaults of a present block.
inline constexpr std::uint64_t kHookRetryDelayMsWhenMissing = 500;
inline constexpr std::uint32_t kAfterTurnQueueDepthWhenMissing = 16;

// All 34 keys in every written form; absent values are null in JSON, nil in
// MessagePack and left out of TOML.
constexpr auto serde_describe(serde::Tag<ContextEngineHooks>) {
  using serde::field;
  using H = ContextEngineHooks;
  return serde::record<H>(
             "ContextEngineHooks",
             field("ingest", &H::ingest),
             field("after_turn", &H::after_turn),
             field("bootstrap", &H::bootstrap),
             field("assemble", &H::assemble),
             field("compact", &H::compact),
             field("transform_tool_result", &H::transform_tool_result),
             field("prepare_subagent", &H::prepare_subagent),
             field("merge_subagent", &H::merge_subagent),
             field("runtime", &H::runtime),
             field("hook_timeout_secs", &H::hook_timeout_secs),
             field("on_hook_failure", &H::on_hook_failure),
             field("max_retries", &H::max_retries),
             field("retry_delay_ms", &H::retry_delay_ms).default_with([] { return kHookRetryDelayMsWhenMissing; }),
             field("ingest_filter", &H::ingest_filter),
             field("hook_protocol_version", &H::hook_protocol_version),
             field("max_memory_mb", &H::max_memory_mb),
             field("allow_network", &H::allow_network),
             field("only_for_radur_ids", &H::only_for_radur_ids),
             field("hook_schemas", &H::hook_schemas),
             field("hook_cache_ttl_secs", &H::hook_cache_ttl_secs),
             field("persistent_subprocess", &H::persistent_subprocess),
             field("assemble_cache_ttl_secs", &H::assemble_cache_ttl_secs),
             field("compact_cache_ttl_secs", &H::compact_cache_ttl_secs),
             field("priority", &H::priority),
             field("ingest_regex", &H::ingest_regex),
             field("env_schema", &H::env_schema),
             field("enable_shared_state", &H::enable_shared_state),
             field("circuit_breaker", &H::circuit_breaker),
             field("after_turn_queue_depth", &H::after_turn_queue_depth)
                 .default_with([] { return kAfterTurnQueueDepthWhenMissing; }),
             field("prewarm_subprocesses", &H::prewarm_subprocesses),
             field("allow_filesystem", &H::allow_filesystem),
             field("otel_endpoint", &H::otel_endpoint),
             field("on_event", &H::on_event),
             field("allowed_secrets", &H::allowed_secrets))
      .defaults_from_record()
      .describe(
          "Script overrides for individual context engine lifecycle hooks.\n\n"
          "Hook scripts speak a language-agnostic JSON-over-stdin/stdout protocol \u2014 they read one JSON object "
          "from stdin and emit one JSON line on stdout. The `runtime` field picks which interpreter / launcher to "
          "use; it defaults to `\"python\"` so existing Python plugins keep working without edits.");
}

}  // namespace corvexa::types
