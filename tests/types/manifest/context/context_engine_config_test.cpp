// The context engine section with its hooks block, sidecar and registries:
// the two kinds of hooks defaults, errors, and the written forms.

#include "types/manifest/context/context_engine_config.h"

#include <gtest/gtest.h>

#include "support/record_forms.h"
#include "support/hex.h"

namespace corvexa::types {
namespace {

using corvexa::testing::hex;
using testing::expect_round_trips;
using testing::toml_error;

TEST(ContextEngineTomlConfig, EmptySectionIsTheDefault) {
  auto c = serde::from_toml<ContextEngineTomlConfig>("");
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(*c, ContextEngineTomlConfig{});
  EXPECT_EQ(c->engine, "default");
  EXPECT_EQ(c->plugin_registries, default_plugin_registries());
  // at throws on an empty list, so a lost default fails the test instead of reading out of bounds.
  EXPECT_EQ(c->plugin_registries.at(0).name, "Official");
  EXPECT_TRUE(c->deduplicate_file_reads);
  // The hooks record default: no retry delay, no queue depth.
  EXPECT_EQ(c->hooks.retry_delay_ms, 0u);
  EXPECT_EQ(c->hooks.after_turn_queue_depth, 0u);
  // A misspelt key is skipped; an explicitly empty registry list stays empty.
  auto other = serde::from_toml<ContextEngineTomlConfig>("engin = \"summary\"\nplugin_registries = []\n");
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->engine, "default");
  // The built-in registry is filled in only when the key is missing. An explicit empty list is how
  // a document ends up with no registry at all.
  EXPECT_TRUE(other->plugin_registries.empty());
}

// Hooks have two sets of defaults. With no [hooks] table the retry delay and queue depth are 0;
// with the table present, the same keys left out become 500 and 16. Code that builds hooks
// directly gets the zeros, so the two sets must not be merged.
TEST(ContextEngineHooks, PresentBlockTakesTheKeyDefaults) {
  auto c = serde::from_toml<ContextEngineTomlConfig>(
      "[hooks]\ningest = \"ingest.py\"\ningest_scrpit = \"x\"\nhook_timeout_secs = 0\npriority = -5\n"
      "[hooks.circuit_breaker]\n"
      "[hooks.hook_schemas.ingest]\noutput = { type = \"object\", required = [\"a\"] }\n");
  // The lines below dereference the result, so a failed read has to stop the test here.
  ASSERT_TRUE(c.has_value()) << c.error().display();
  const ContextEngineHooks& h = c->hooks;
  EXPECT_EQ(h.ingest, "ingest.py");
  EXPECT_EQ(h.retry_delay_ms, 500u);
  EXPECT_EQ(h.after_turn_queue_depth, 16u);
  EXPECT_EQ(h.on_hook_failure, HookFailurePolicy::Warn);
  EXPECT_EQ(h.hook_timeout_secs, 0u);  // present zero, not absent
  // Priority is signed, unlike the counts and delays, so a negative number is accepted.
  EXPECT_EQ(h.priority, -5);
  // The table header alone switches the breaker on with 5 failures and 60 seconds. Without the
  // header the member stays unset.
  EXPECT_EQ(h.circuit_breaker, (CircuitBreakerConfig{5, 60}));
  // Only output was given in the table, so input must remain unset and not become an empty schema.
  EXPECT_FALSE(h.hook_schemas.at("ingest").input.has_value());
  // The schema is kept as JSON, and its keys come out in sorted order: required precedes type
  // although the document wrote type first.
  EXPECT_EQ(h.hook_schemas.at("ingest").output->dump(), R"({"required":["a"],"type":"object"})");
}

TEST(ContextEngineTomlConfig, ReaderErrors) {
  // Pairs a small document with the exact message. The cases cover a wrong type, numbers beyond
  // u32 or below zero, a variant spelled with a capital, a missing required key, and a positional
  // registry with one of its two elements.
  const struct {
    std::string_view toml;
    std::string_view message;
  } cases[] = {
      {"hooks = \"ingest.py\"", R"(invalid type: string "ingest.py", expected struct ContextEngineHooks)"},
      {"[hooks]\nmax_retries = -1", "invalid value: integer `-1`, expected u32"},
      {"[hooks]\nafter_turn_queue_depth = 4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"[hooks]\non_hook_failure = \"Warn\"", "unknown variant `Warn`, expected one of `warn`, `abort`, `skip`"},
      {"[hooks.circuit_breaker]\nreset_secs = -1", "invalid value: integer `-1`, expected u64"},
      {"[[plugin_registries]]\nname = \"x\"", "missing field `github_repo`"},
      {"plugin_registries = [[\"x\"]]", "invalid length 1, expected struct PluginRegistrySource with 2 elements"},
      {"sidecar = 5", "invalid type: integer `5`, expected struct ContextEngineSidecarConfig"},
  };
  // The document is streamed after the check so that a failure names its case.
  for (const auto& c : cases) EXPECT_EQ(toml_error<ContextEngineTomlConfig>(c.toml), c.message) << c.toml;
  EXPECT_EQ(testing::json_error<ContextEngineTomlConfig>("true"),
            "invalid type: boolean `true`, expected struct ContextEngineTomlConfig");
}

TEST(ContextEngineTomlConfig, JsonForm) {
  // JSON writes every member, with null for unset ones, so a reader can count on the keys being
  // there. The hooks show the zeros of the record defaults, not 500 and 16. The registry address
  // comes from the constant, which keeps this literal valid if the constant changes.
  EXPECT_EQ(serde::to_json(ContextEngineTomlConfig{}),
            R"({"engine":"default","plugin":null,"plugin_stack":null,"plugin_stack_weights":[],"hooks":{)"
            R"("ingest":null,"after_turn":null,"bootstrap":null,"assemble":null,"compact":null,)"
            R"("transform_tool_result":null,"prepare_subagent":null,"merge_subagent":null,"runtime":null,)"
            R"("hook_timeout_secs":null,"on_hook_failure":"warn","max_retries":0,"retry_delay_ms":0,)"
            R"("ingest_filter":null,"hook_protocol_version":null,"max_memory_mb":null,"allow_network":false,)"
            R"("only_for_radur_ids":[],"hook_schemas":{},"hook_cache_ttl_secs":null,"persistent_subprocess":false,)"
            R"("assemble_cache_ttl_secs":null,"compact_cache_ttl_secs":null,"priority":0,"ingest_regex":null,)"
            R"("env_schema":{},"enable_shared_state":false,"circuit_breaker":null,"after_turn_queue_depth":0,)"
            R"("prewarm_subprocesses":false,"allow_filesystem":false,"otel_endpoint":null,"on_event":null,)"
            R"("allowed_secrets":[]},"plugin_registries":[{"name":"Official","github_repo":")"
            + std::string(kOfficialPluginRegistryRepo) + R"("}],"deduplicate_file_reads":true,"sidecar":null})");
  ContextEngineTomlConfig c;
  c.sidecar = ContextEngineSidecarConfig{"python3", {"recall.py"}, 30};
  // A breaker of two zeros is still a set breaker, so it must be written as an object and not as
  // null.
  c.hooks.circuit_breaker = CircuitBreakerConfig{0, 0};
  const Json j = serde::to_json_value(c);
  EXPECT_EQ(j.at("sidecar").dump(), R"({"command":"python3","args":["recall.py"],"request_timeout_secs":30})");
  EXPECT_EQ(j.at("hooks").at("circuit_breaker").dump(), R"({"max_failures":0,"reset_secs":0})");
  // Guards the number of keys in the hooks block. Adding or removing a hooks member means updating
  // this count and the long literal above.
  EXPECT_EQ(j.at("hooks").size(), 34u);
}

TEST(ContextEngineTomlConfig, TomlAndStoredForms) {
  ContextEngineTomlConfig c;
  c.plugin_stack = std::vector<std::string>{"recall", "summarise"};
  // The value 2.0 is exact in binary floating point, so its text has no rounding digits. It also
  // shows that a whole number keeps its decimal point and reads back as a float.
  c.plugin_stack_weights = {2.0f};
  c.plugin_registries = {};
  c.deduplicate_file_reads = false;
  c.hooks.ingest = "ingest.py";
  c.hooks.circuit_breaker = CircuitBreakerConfig{};
  c.sidecar = ContextEngineSidecarConfig{"python3", {}, 0};
  // Unset members such as plugin leave no line. Plain values come before sub-tables, because in
  // TOML a key after a header belongs to that header's table; this is why hook_schemas, env_schema
  // and circuit_breaker move behind allowed_secrets. The zeros for retry_delay_ms and
  // after_turn_queue_depth must be written out: with [hooks] present, leaving them out would read
  // back as 500 and 16.
  EXPECT_EQ(serde::to_toml(c).value(),
            "engine = \"default\"\n"
            "plugin_stack = [\n    \"recall\",\n    \"summarise\",\n]\n"
            "plugin_stack_weights = [2.0]\n"
            "plugin_registries = []\n"
            "deduplicate_file_reads = false\n"
            "\n[hooks]\ningest = \"ingest.py\"\non_hook_failure = \"warn\"\nmax_retries = 0\nretry_delay_ms = 0\n"
            "allow_network = false\nonly_for_radur_ids = []\npersistent_subprocess = false\npriority = 0\n"
            "enable_shared_state = false\nafter_turn_queue_depth = 0\nprewarm_subprocesses = false\n"
            "allow_filesystem = false\nallowed_secrets = []\n"
            "\n[hooks.hook_schemas]\n"
            "\n[hooks.env_schema]\n"
            "\n[hooks.circuit_breaker]\nmax_failures = 5\nreset_secs = 60\n"
            "\n[sidecar]\ncommand = \"python3\"\nargs = []\nrequest_timeout_secs = 0\n");
  // The stored form writes its members as a map keyed by name, so renaming a member would break
  // the reading of stored data.
  EXPECT_EQ(hex(serde::to_msgpack(ContextEngineSidecarConfig{"py", {"a"}, 30})),
            "83a7636f6d6d616e64a27079a46172677391a161b4726571756573745f74696d656f75745f736563731e");
  EXPECT_EQ(hex(serde::to_msgpack(PluginRegistrySource{"o", "a/b"})), "82a46e616d65a16fab6769746875625f7265706fa3612f62");
  // Covers a record with optional members set and, on the next line, one that is all defaults,
  // where the difference between the two sets of hooks defaults matters.
  expect_round_trips(c);
  expect_round_trips(ContextEngineTomlConfig{});
}

}  // namespace
}  // namespace corvexa::types
