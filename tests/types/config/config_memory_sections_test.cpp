// The memory, memory wiki, reasoning, health-check, heartbeat and auto-dream
// sections.

#include <gtest/gtest.h>

#include <string>

#include "core/serde/serde.h"
#include "core/serde/toml_codec.h"
#include "types/config/sections/memory.h"
#include "types/config/sections/memory_wiki.h"
#include "types/config/sections/periodic_work.h"
#include "types/config/sections/reasoning.h"
#include "support/record_forms.h"

namespace corvexa::types {
namespace {

using testing::expect_round_trips;
using testing::json_error;
using testing::toml_error;

// A failed read is recorded by EXPECT_TRUE, which does not stop the test, and a default-built T is
// returned so that the caller can go on. The empty-string branch in the message keeps error() from
// being called on a result that holds a value.
template <class T>
T read_toml(std::string_view text) {
  auto r = serde::from_toml<T>(text);
  EXPECT_TRUE(r.has_value()) << text << "\n" << (r ? "" : r.error().display());
  return r ? std::move(*r) : T{};
}
template <class T>
T read_json(std::string_view json) {
  auto r = serde::from_json<T>(json);
  EXPECT_TRUE(r.has_value()) << json << "\n" << (r ? "" : r.error().display());
  return r ? std::move(*r) : T{};
}
// The name passed in WriteOptions becomes the table header, so nested records come out as
// [name.decay] and the like. A failed write is recorded and gives an empty string, which then also
// fails the caller's text comparison.
template <class T>
std::string toml_table(const T& v, std::string name) {
  auto text = serde::to_toml(v, core::toml::WriteOptions{{std::move(name)}});
  EXPECT_TRUE(text.has_value());
  return text ? *text : std::string();
}

// Compares reads of empty input with a default-built record, then pins the defaults themselves as
// literals, so that a changed default is noticed even though both sides of the first two
// comparisons would change together.
TEST(MemoryConfig, AbsentAndEmptyGiveEveryDefault) {
  const MemoryConfig defaults;
  EXPECT_EQ(read_toml<MemoryConfig>(""), defaults);
  EXPECT_EQ(read_json<MemoryConfig>("{}"), defaults);
  EXPECT_EQ(defaults.embedding_model, "text-embedding-3-small");
  EXPECT_EQ(defaults.decay, (MemoryDecayConfig{false, 7, 30, 90, 1}));
  EXPECT_EQ(defaults.chunking, (ChunkConfig{false, 1500, 200}));
  EXPECT_EQ(defaults.pool_size, 8u);
  // Unset optionals have no line here, since TOML has no null. Plain keys come before the nested
  // tables: pool_size and max_episodic_chars stand above [memory.decay], because a key written
  // after that header would belong to decay.
  EXPECT_EQ(toml_table(defaults, "memory"),
            "[memory]\nembedding_model = \"text-embedding-3-small\"\nconsolidation_threshold = 10000\n"
            "decay_rate = 0.1\nconsolidation_interval_hours = 24\nsoft_delete_retention_days = 30\npool_size = 8\n"
            "max_episodic_chars = 8000\n\n[memory.decay]\nenabled = false\nsession_ttl_days = 7\nradur_ttl_days = 30\n"
            "episodic_ttl_days = 90\ndecay_interval_hours = 1\n\n[memory.chunking]\nenabled = false\n"
            "max_chunk_size = 1500\noverlap = 200\n");
  // JSON keeps the nested records in their field position and writes each unset optional as null.
  // This text therefore also shows the order in which a positional array is read.
  EXPECT_EQ(serde::to_json_value(defaults).dump(),
            R"({"sqlite_path":null,"embedding_model":"text-embedding-3-small","consolidation_threshold":10000,)"
            R"("decay_rate":0.1,"embedding_provider":null,"embedding_api_key_env":null,"embedding_dimensions":null,)"
            R"("consolidation_interval_hours":24,"fts_only":null,"decay":{"enabled":false,"session_ttl_days":7,)"
            R"("radur_ttl_days":30,"episodic_ttl_days":90,"decay_interval_hours":1},"chunking":{"enabled":false,)"
            R"("max_chunk_size":1500,"overlap":200},"vector_backend":null,"vector_store_url":null,)"
            R"("soft_delete_retention_days":30,"pool_size":8,"max_episodic_chars":8000})");
  expect_round_trips(defaults);
}

TEST(MemoryConfig, DecayAndChunkingTablesDefaultKeyByKey) {
  // The unknown key colour is ignored both at the top and inside decay. The integer 1 is accepted
  // for the floating-point decay_rate, a pool_size of 0 is stored as it is, and an overlap of 5000
  // is kept beside the default max_chunk_size of 1500, so reading does not compare the two.
  const MemoryConfig m = read_toml<MemoryConfig>(
      "colour = 1\ndecay_rate = 1\npool_size = 0\n[decay]\nenabled = true\ncolour = 1\n[chunking]\nenabled = true\n"
      "overlap = 5000\n");
  EXPECT_EQ(m.decay, (MemoryDecayConfig{true, 7, 30, 90, 1}));
  EXPECT_EQ(m.chunking, (ChunkConfig{true, 1500, 5000}));
  EXPECT_EQ(m.decay_rate, 1.0);
  EXPECT_EQ(m.pool_size, 0u);
  // An array fills the fields by position: true goes to enabled, 1 to session_ttl_days, and the
  // remaining three keep 30, 90 and 1.
  EXPECT_EQ(read_toml<MemoryConfig>("decay = [true, 1]").decay, (MemoryDecayConfig{true, 1, 30, 90, 1}));
  EXPECT_EQ(read_toml<MemoryConfig>("chunking = { max_chunk_size = 10 }").chunking, (ChunkConfig{false, 10, 200}));

  // Sets every optional field, so the round trip covers the keys that the default record leaves
  // out of TOML. The false in fts_only and the 0 in max_episodic_chars must come back as set
  // values and not be taken for absent ones.
  MemoryConfig full;
  full.sqlite_path = "/var/db/corvexa.db";
  full.embedding_provider = "ollama";
  full.embedding_api_key_env = "EMBED_KEY";
  full.embedding_dimensions = 768;
  full.fts_only = false;
  full.vector_backend = "http";
  full.vector_store_url = "http://127.0.0.1:6333";
  full.decay = MemoryDecayConfig{true, 1, 2, 3, 4};
  full.chunking = ChunkConfig{true, 100, 10};
  full.max_episodic_chars = 0;
  expect_round_trips(full);
  const std::string text = toml_table(full, "memory");
  EXPECT_NE(text.find("[memory]\nsqlite_path = \"/var/db/corvexa.db\"\nembedding_model"), std::string::npos);
  // In JSON, decay and chunking lie between these two keys. In TOML they are moved below the plain
  // keys, which makes fts_only and vector_backend neighbours.
  EXPECT_NE(text.find("fts_only = false\nvector_backend = \"http\""), std::string::npos);
}

TEST(MemoryConfig, RefusesWrongKindsAndWidths) {
  // A number of the right kind but outside the range is an "invalid value", while another kind of
  // value is an "invalid type". 4294967296 is 2^32, one more than a u32 can hold. Errors inside
  // decay and chunking carry the same wording as those at the top.
  const struct {
    std::string_view text;
    std::string_view message;
  } cases[] = {
      {"pool_size = -1", "invalid value: integer `-1`, expected u32"},
      {"pool_size = 4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"embedding_dimensions = -1", "invalid value: integer `-1`, expected usize"},
      {"consolidation_threshold = 1.5", "invalid type: floating point `1.5`, expected u64"},
      {"decay_rate = \"0.1\"", "invalid type: string \"0.1\", expected f64"},
      {"fts_only = { a = 1 }", "invalid type: map, expected a boolean"},
      {"sqlite_path = 1", "invalid type: integer `1`, expected path string"},
      {"decay = 1", "invalid type: integer `1`, expected struct MemoryDecayConfig"},
      {"chunking = \"x\"", "invalid type: string \"x\", expected struct ChunkConfig"},
      {"[decay]\nsession_ttl_days = 4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"[chunking]\nmax_chunk_size = -5", "invalid value: integer `-5`, expected usize"},
  };
  for (const auto& c : cases) EXPECT_EQ(toml_error<MemoryConfig>(c.text), c.message) << c.text;
  EXPECT_EQ(json_error<MemoryConfig>("true"), "invalid type: boolean `true`, expected struct MemoryConfig");
  // Null is accepted only where the field is optional: embedding_model is a plain string and
  // refuses it, while sqlite_path below is simply left unset.
  EXPECT_EQ(json_error<MemoryConfig>(R"({"embedding_model": null})"), "invalid type: null, expected a string");
  const MemoryConfig nulls = read_json<MemoryConfig>(R"({"sqlite_path": null, "fts_only": null})");
  // Tests presence, not value: an fts_only set to false would still count as present and fail this
  // check.
  EXPECT_FALSE(nulls.sqlite_path || nulls.fts_only);
  // A short array is enough, as the fields past its end keep their defaults, here pool_size with
  // 8.
  const MemoryConfig two = read_json<MemoryConfig>(R"(["/db", "m"])");
  EXPECT_EQ(two.sqlite_path, std::filesystem::path("/db"));
  EXPECT_EQ(two.embedding_model, "m");
  EXPECT_EQ(two.pool_size, 8u);
  // The record has 16 fields, so the seventeenth element is the one that makes the array too long.
  EXPECT_EQ(json_error<MemoryConfig>(R"([null, "m", 1, 0.1, null, null, null, 1, null, {}, {}, null, null, 1, 1, 1, 1])"),
            "invalid length 17, expected fewer elements in array");
}

TEST(MemoryWikiConfig, EnumerationsAndTheOptionalVaultPath) {
  // The key is vault_path; vault_dir is unknown and ignored, so the result equals the defaults.
  EXPECT_EQ(read_toml<MemoryWikiConfig>("vault_dir = \"/x\""), MemoryWikiConfig{});
  // An unset vault_path is missing from the JSON below as well as from this TOML, unlike the
  // optionals of MemoryConfig, which JSON writes as null.
  EXPECT_EQ(toml_table(MemoryWikiConfig{}, "memory_wiki"),
            "[memory_wiki]\nenabled = false\nmode = \"isolated\"\nrender_mode = \"native\"\ningest_filter = \"tagged\"\n");
  EXPECT_EQ(serde::to_json_value(MemoryWikiConfig{}).dump(),
            R"({"enabled":false,"mode":"isolated","render_mode":"native","ingest_filter":"tagged"})");
  // An enumeration may also be given as a table with the variant as its key and an empty table as
  // its value, so { obsidian = {} } reads as Obsidian. It is written back in the plain string
  // form. The leading ~ of the path is kept as text.
  const MemoryWikiConfig w =
      read_toml<MemoryWikiConfig>("mode = \"unsafe_local\"\nvault_path = \"~/vault\"\nrender_mode = { obsidian = {} }\n"
                                  "ingest_filter = \"all\"\nenabled = true");
  EXPECT_EQ(w, (MemoryWikiConfig{true, MemoryWikiMode::UnsafeLocal, "~/vault", MemoryWikiRenderMode::Obsidian,
                                 MemoryWikiIngestFilter::All}));
  EXPECT_EQ(serde::to_json_value(w).dump(),
            R"({"enabled":true,"mode":"unsafe_local","vault_path":"~/vault","render_mode":"obsidian","ingest_filter":"all"})");
  expect_round_trips(w);
  EXPECT_EQ(read_json<MemoryWikiConfig>(R"([true, "bridge"])").mode, MemoryWikiMode::Bridge);
  EXPECT_FALSE(read_json<MemoryWikiConfig>(R"({"vault_path": null})").vault_path);

  // Variant names match by exact case, so Isolated is refused. The wording depends on the number
  // of variants: two are joined by "or", three are listed after "one of". A table form whose value
  // is not a table has its own message.
  const struct {
    std::string_view text;
    std::string_view message;
  } cases[] = {
      {"mode = \"Isolated\"", "unknown variant `Isolated`, expected one of `isolated`, `bridge`, `unsafe_local`"},
      {"render_mode = \"markdown\"", "unknown variant `markdown`, expected `native` or `obsidian`"},
      {"ingest_filter = \"none\"", "unknown variant `none`, expected `tagged` or `all`"},
      {"render_mode = { obsidian = 1 }", "expected table, found integer"},
      {"mode = 1", "wanted string or table"},
      {"enabled = 1", "invalid type: integer `1`, expected a boolean"},
  };
  for (const auto& c : cases) EXPECT_EQ(toml_error<MemoryWikiConfig>(c.text), c.message) << c.text;
  // The null in third place stands for vault_path, which keeps its position in an array even
  // though writing leaves it out when unset. Five fields make the sixth element too many.
  EXPECT_EQ(json_error<MemoryWikiConfig>(R"([true, "bridge", null, "native", "all", 1])"),
            "invalid length 6, expected fewer elements in array");
  EXPECT_EQ(json_error<MemoryWikiConfig>("\"on\""), "invalid type: string \"on\", expected struct MemoryWikiConfig");
}

TEST(ReasoningConfig, DefaultsFreeTextsAndNumbers) {
  const ReasoningConfig defaults;
  EXPECT_EQ(read_toml<ReasoningConfig>(""), defaults);
  EXPECT_EQ(defaults.max_output_tokens, 8000u);
  EXPECT_EQ(toml_table(defaults, "reasoning"),
            "[reasoning]\nenabled = false\nmax_input_tokens = 40000\nmax_output_tokens = 8000\nmax_level = \"high\"\n"
            "monthly_budget_usd = 20.0\nbudget_exceeded_action = \"warn\"\nrequire_approval_for_max = true\n"
            "max_calls_per_minute = 3\n");
  // max_level and budget_exceeded_action are plain strings here, so "HIGH" and "Block" are stored
  // with their case and not checked against a list. The two token limits are absent and keep 40000
  // and 8000.
  const ReasoningConfig r = read_toml<ReasoningConfig>(
      "enabled = true\nmax_level = \"HIGH\"\nbudget_exceeded_action = \"Block\"\nmonthly_budget_usd = 50\n"
      "max_calls_per_minute = 0\nunknown = 1");
  EXPECT_EQ(r, (ReasoningConfig{true, 40000, 8000, "HIGH", 50.0, "Block", true, 0}));
  // The budget was given as the integer 50 but is held as a floating-point number, so it is
  // written as 50.0.
  EXPECT_NE(toml_table(r, "reasoning").find("monthly_budget_usd = 50.0\n"), std::string::npos);
  expect_round_trips(r);
  EXPECT_EQ(toml_error<ReasoningConfig>("max_input_tokens = -1"), "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(toml_error<ReasoningConfig>("max_input_tokens = 4294967296"),
            "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(toml_error<ReasoningConfig>("max_level = 3"), "invalid type: integer `3`, expected a string");
  EXPECT_EQ(json_error<ReasoningConfig>("1"), "invalid type: integer `1`, expected struct ReasoningConfig");
}

TEST(PeriodicWorkSections, DefaultsAndForms) {
  EXPECT_EQ(HealthCheckConfig{}.health_check_interval_secs, 60u);
  // A named key replaces only its own field, leaving 30 and 60; the one-element array below
  // replaces the first field and leaves 60 and 10.
  EXPECT_EQ(read_toml<HeartbeatTomlConfig>("keep_recent = 3"), (HeartbeatTomlConfig{30, 60, 3}));
  EXPECT_EQ(read_json<HeartbeatTomlConfig>("[5]"), (HeartbeatTomlConfig{5, 60, 10}));
  const AutoDreamConfig dream_defaults;
  EXPECT_EQ(read_toml<AutoDreamConfig>("enabled = true"),
            (AutoDreamConfig{true, 24.0, 5, 86400, "", 600}));
  EXPECT_EQ(toml_table(dream_defaults, "auto_dream"),
            "[auto_dream]\nenabled = false\nmin_hours = 24.0\nmin_sessions = 5\ncheck_interval_secs = 86400\n"
            "lock_dir = \"\"\ntimeout_secs = 600\n");
  EXPECT_EQ(serde::to_json_value(dream_defaults).dump(),
            R"({"enabled":false,"min_hours":24.0,"min_sessions":5,"check_interval_secs":86400,"lock_dir":"","timeout_secs":600})");
  EXPECT_EQ(read_toml<AutoDreamConfig>("min_hours = 12").min_hours, 12.0);
  EXPECT_EQ(read_toml<AutoDreamConfig>("min_hours = 1.5\nmin_sessions = 0").min_sessions, 0u);
  // Zeros in the counts and intervals must survive writing and reading instead of turning back
  // into the defaults 5 and 86400.
  const AutoDreamConfig set{true, 1.5, 0, 0, "/locks", 1};
  expect_round_trips(set);
  expect_round_trips(HeartbeatTomlConfig{0, 1, 2});
  expect_round_trips(HealthCheckConfig{0});

  // The quoted "12" is refused although the bare integer 12 was accepted for min_hours above:
  // integers widen to floating point, but strings are not parsed as numbers.
  const struct {
    std::string_view text;
    std::string_view message;
  } cases[] = {
      {"min_hours = \"12\"", "invalid type: string \"12\", expected f64"},
      {"min_sessions = -1", "invalid value: integer `-1`, expected u32"},
      {"lock_dir = 1", "invalid type: integer `1`, expected a string"},
      {"enabled = 1", "invalid type: integer `1`, expected a boolean"},
  };
  for (const auto& c : cases) EXPECT_EQ(toml_error<AutoDreamConfig>(c.text), c.message) << c.text;
  // Six fields, seven elements. The integer 1 in second place is acceptable for min_hours, so the
  // length is the only error.
  EXPECT_EQ(json_error<AutoDreamConfig>(R"([true, 1, 2, 3, "", 4, 5])"), "invalid length 7, expected fewer elements in array");
  EXPECT_EQ(toml_error<HeartbeatTomlConfig>("keep_recent = -1"), "invalid value: integer `-1`, expected usize");
  EXPECT_EQ(json_error<HealthCheckConfig>("\"60\""), "invalid type: string \"60\", expected struct HealthCheckConfig");
  EXPECT_EQ(json_error<HeartbeatTomlConfig>("false"), "invalid type: boolean `false`, expected struct HeartbeatTomlConfig");
}

}  // namespace
}  // namespace corvexa::types
