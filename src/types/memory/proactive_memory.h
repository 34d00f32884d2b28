#pragma once

// Proactive memory settings: the automatic extraction of durable facts after
// an agent's run, their recall before the next one, their ageing, capping and
// de-duplication, and file read receipts. `ProactiveMemoryConfig` is the
// `[proactive_memory]` section of config.toml; `ProactiveMemoryOverrides` is
// an agent manifest's `proactive_memory`, replacing some of those settings for
// one agent. The proactive memory store and the turn stages act on them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/serde/describe.h"

namespace corvexa::types {

// An out-of-process memory extractor. With a non-empty command it handles
// every extraction and shadows `extraction_model`; an empty command is a
// no-op.
struct MemoryExtractorSidecarConfig {
  std::string command;  // looked up through PATH
  std::vector<std::string> args;
  std::uint64_t request_timeout_secs = 30;  // 0: the built-in 30 seconds
  friend bool operator==(const MemoryExtractorSidecarConfig&, const MemoryExtractorSidecarConfig&) = default;
};

constexpr auto serde_describe(serde::Tag<MemoryExtractorSidecarConfig>) {
  using serde::field;
  using S = MemoryExtractorSidecarConfig;
  return serde::record<S>(
             "MemoryExtractorSidecarConfig",
             field("command", &S::command)
                 .describe("Executable to launch, looked up through `PATH`. An empty command disables the sidecar."),
             field("args", &S::args).describe("Arguments passed to the command."),
             field("request_timeout_secs", &S::request_timeout_secs)
                 .describe("Wall-clock limit in seconds for one extraction; `0` means the built-in default of 30 "
                           "seconds."))
      .defaults_from_record()
      .describe("Out-of-process memory extractor. When present with a non-empty `command`, it handles every "
                "`auto_memorize` extraction: the built-in LLM extractor is not constructed and a per-agent "
                "`extraction_model` override is bypassed. With an empty `command` the table is a no-op and the "
                "built-in extractor is used. Storage, the add-or-update decision and prompt formatting stay in the "
                "daemon.");
}

// The seven categories extracted by default.
std::vector<std::string> default_extract_categories();

// Nothing is validated or clamped: any value of the right type is kept.
struct ProactiveMemoryConfig {
  bool enabled = true;
  bool auto_memorize = true;
  bool auto_retrieve = true;
  std::uint64_t max_retrieve = 10;
  float extraction_threshold = 0.7f;
  // "provider:model", "provider/model" or a bare model name; absent:
  // rule-based extraction.
  std::optional<std::string> extraction_model;
  std::vector<std::string> extract_categories = default_extract_categories();
  std::uint32_t session_ttl_hours = 24;
  float duplicate_threshold = 0.85f;
  double confidence_decay_rate = 0.01;  // per day
  std::uint64_t max_memories_per_radur = 1000;  // 0: no cap
  std::uint64_t format_context_max_chars = 8000;
  float update_threshold_same_category = 0.7f;
  float update_threshold_cross_category = 0.8f;
  bool session_scoped_recall = true;
  std::optional<float> min_similarity;
  bool file_receipts = true;
  bool file_receipts_shell_reads = true;
  std::uint64_t file_receipts_max_recall = 6;
  std::uint64_t file_receipts_recall_timeout_ms = 300;
  std::optional<MemoryExtractorSidecarConfig> extractor_sidecar;

  friend bool operator==(const ProactiveMemoryConfig&, const ProactiveMemoryConfig&) = default;
};

// Keys in declaration order in every form; absent optional values are null in
// JSON and left out of TOML. Unknown keys are skipped; counts are "usize".
constexpr auto serde_describe(serde::Tag<ProactiveMemoryConfig>) {
  using serde::field;
  using C = ProactiveMemoryConfig;
  return serde::record<C>(
             "ProactiveMemoryConfig",
             field("enabled", &C::enabled)
                 .describe("Master switch: `false` disables the whole proactive memory subsystem."),
             field("auto_memorize", &C::auto_memorize).describe("Extract and store memories after each agent run."),
             field("auto_retrieve", &C::auto_retrieve).describe("Recall memories before each agent run."),
             field("max_retrieve", &C::max_retrieve)
                 .expect_as("usize")
                 .describe("Maximum number of memories returned per recall query."),
             field("extraction_threshold", &C::extraction_threshold)
                 .describe("Confidence threshold for near-duplicate detection (0.0 - 1.0)."),
             field("extraction_model", &C::extraction_model)
                 .describe("Model used for LLM-based extraction; absent means rule-based extraction. Accepted "
                           "forms, in priority order: \"provider:model\" (e.g. \"anthropic:claude-haiku-4\"), "
                           "\"provider/model\" (e.g. \"anthropic/claude-haiku-4\"), or a bare model name (e.g. "
                           "\"gpt-4o-mini\"), which runs on the provider of `[default_model]`."),
             field("extract_categories", &C::extract_categories)
                 .describe("Categories to extract from conversations."),
             field("session_ttl_hours", &C::session_ttl_hours)
                 .describe("Session memories older than this many hours are cleaned up automatically before each "
                           "agent run."),
             field("duplicate_threshold", &C::duplicate_threshold)
                 .describe("Similarity threshold for duplicate detection (0.0 - 1.0), calibrated as word-overlap "
                           "(Jaccard) similarity. When both memories carry comparable stored embeddings, "
                           "consolidation compares their cosine similarity with the larger of this value and 0.95."),
             field("confidence_decay_rate", &C::confidence_decay_rate)
                 .describe("Daily rate at which unaccessed memories lose confidence: confidence \u00d7 "
                           "e^(\u2212rate \u00d7 days); at 0.01 confidence halves in about 70 days."),
             field("max_memories_per_radur", &C::max_memories_per_radur)
                 .expect_as("usize")
                 .describe("Cap on the memories of one agent; the oldest and lowest-confidence memories are evicted "
                           "first. `0` disables the cap."),
             field("format_context_max_chars", &C::format_context_max_chars)
                 .expect_as("usize")
                 .describe("Ceiling, in characters, on the recalled-memories section of the prompt, its header "
                           "included."),
             field("update_threshold_same_category", &C::update_threshold_same_category)
                 .describe("Similarity above which adding a memory updates an existing one of the same category "
                           "instead of adding a new one."),
             field("update_threshold_cross_category", &C::update_threshold_cross_category)
                 .describe("The same threshold for memories of different categories; higher, because a merge across "
                           "categories needs stronger evidence."),
             field("session_scoped_recall", &C::session_scoped_recall)
                 .describe("Stamp extracted memories with their session and never recall a memory stamped for a "
                           "different session; unstamped memories stay recallable everywhere."),
             field("min_similarity", &C::min_similarity)
                 .describe("Minimum cosine similarity against the query that a memory must reach to be recalled; "
                           "absent keeps every re-ranked candidate eligible. Useful values lie around 0.2 to 0.4."),
             field("file_receipts", &C::file_receipts)
                 .describe("Remember which files were read (path, content hash, modification time, short summary) so "
                           "that a later turn recalls them instead of reading them again."),
             field("file_receipts_shell_reads", &C::file_receipts_shell_reads)
                 .describe("Also capture file-reading `shell_exec` commands as receipts. Ignored when "
                           "`file_receipts` is false."),
             field("file_receipts_max_recall", &C::file_receipts_max_recall)
                 .expect_as("usize")
                 .describe("Maximum number of file receipts injected into a turn's head context."),
             field("file_receipts_recall_timeout_ms", &C::file_receipts_recall_timeout_ms)
                 .describe("Wall-clock budget in milliseconds for receipt recall; when it runs out, recall yields no "
                           "receipts."),
             field("extractor_sidecar", &C::extractor_sidecar)
                 .describe("Out-of-process memory extractor; takes precedence over `extraction_model`."))
      .defaults_from_record()
      .describe(
          "Configuration for proactive memory system.\n\n"
          "```toml [proactive_memory] auto_memorize = true auto_retrieve = true max_retrieve = 10 "
          "session_ttl_hours = 24 # extraction_model = \"anthropic:claude-haiku-4\"   # provider:model "
          "# extraction_model = \"anthropic/claude-haiku-4\"   # provider/model # extraction_model = \"gpt-4o-mini\" "
          "                # bare name, [default_model] provider ```");
}

// Per-agent replacements for some global settings, plus the permission to
// consolidate its own memory. Every field is optional; a present false is not
// the same as absent.
struct ProactiveMemoryOverrides {
  std::optional<bool> enabled;
  std::optional<bool> auto_memorize;
  std::optional<bool> auto_retrieve;
  std::optional<std::string> extraction_model;
  std::optional<bool> session_scoped_recall;
  std::optional<float> min_similarity;
  std::optional<bool> file_receipts;
  std::optional<bool> file_receipts_shell_reads;
  // Only a present true lets the agent consolidate its own memory.
  std::optional<bool> allow_self_consolidation;

  // True when all nine fields are absent: the global settings apply unchanged.
  bool is_empty() const;

  friend bool operator==(const ProactiveMemoryOverrides&, const ProactiveMemoryOverrides&) = default;
};

// Only the present fields are written, in every form (an empty record is an
// empty map).
constexpr auto serde_describe(serde::Tag<ProactiveMemoryOverrides>) {
  using serde::field;
  using O = ProactiveMemoryOverrides;
  return serde::record<O>("ProactiveMemoryOverrides",
                          field("enabled", &O::enabled).omit_if_none(),
                          field("auto_memorize", &O::auto_memorize).omit_if_none(),
                          field("auto_retrieve", &O::auto_retrieve).omit_if_none(),
                          field("extraction_model", &O::extraction_model).omit_if_none(),
                          field("session_scoped_recall", &O::session_scoped_recall).omit_if_none(),
                          field("min_similarity", &O::min_similarity).omit_if_none(),
                          field("file_receipts", &O::file_receipts).omit_if_none(),
                          field("file_receipts_shell_reads", &O::file_receipts_shell_reads).omit_if_none(),
                          field("allow_self_consolidation", &O::allow_self_consolidation).omit_if_none());
}

}  // namespace corvexa::types
