// The configuration sections built as records of their own: default model,
// provider allow-list, session, queue, usage, compaction, harness, gateway
// compression, tool results, direct invocation, parallel tools, skills with
// their promotion settings, browser and speech.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/serde/serde.h"
#include "core/serde/toml_codec.h"
#include "types/config/books/usage.h"
#include "types/config/providers/default_model.h"
#include "types/config/providers/providers.h"
#include "types/config/sections/compaction.h"
#include "types/config/sections/queue.h"
#include "types/config/sections/session.h"
#include "types/config/sections/browser.h"
#include "types/config/sections/parallel_tools.h"
#include "types/config/sections/skills.h"
#include "types/config/sections/tool_invoke.h"
#include "types/config/sections/tool_results.h"
#include "types/config/sections/tts.h"
#include "types/config/sections/extensions_config.h"
#include "types/config/sections/vault_config.h"

namespace corvexa::types {
namespace {

// Parses the text as a document whose root table is T itself, so T's own keys stand bare and only
// nested tables carry headers such as [reset]. A refusal is recorded as a non-fatal failure
// together with the text, and a default T is handed back so the calling test can go on. T must
// therefore be default-constructible, and after such a failure later checks may compare mere
// defaults.
template <class T>
T read_toml(std::string_view text) {
  auto r = serde::from_toml<T>(text);
  EXPECT_TRUE(r.has_value()) << text << "\n" << (r ? "" : r.error().display());
  return r ? std::move(*r) : T{};
}
// Gives "ok" when the text reads, otherwise only the inner message. The TOML error wraps that
// message one level deeper, hence error().error. Comparing the inner text alone lets the TOML and
// JSON cases expect the same wording.
template <class T>
std::string toml_error(std::string_view text) {
  auto r = serde::from_toml<T>(text);
  return r ? "ok" : r.error().error.message;
}
// The JSON counterpart of toml_error, with the message one level higher because no document error
// wraps it. Malformed JSON does not come back as a message: Json::parse throws, which fails the
// running test, so callers must pass well-formed text.
template <class T>
std::string json_error(std::string_view json) {
  auto r = serde::from_json_value<T>(Json::parse(json));
  return r ? "ok" : r.error().message;
}
// The record written as the table `name` of a document.
template <class T>
std::string toml_table(const T& v, std::string name) {
  // The single name becomes the table path, so the output opens with a [name] line and nested
  // records are headed [name.child]. read_toml expects the keys at the root, so callers that read
  // this text back first cut off that header line, or call to_toml without options instead.
  auto text = serde::to_toml(v, core::toml::WriteOptions{{std::move(name)}});
  EXPECT_TRUE(text.has_value());
  return text ? *text : std::string();
}
TEST(DefaultModelConfig, MissingKeysOfAPresentSectionDifferOnlyInTheKeyVariable) {
  // A record built in C++ names a key variable, while one read from a section without api_key_env
  // has an empty one. A default-constructed value therefore must not stand in for "section present
  // but empty"; the other fields agree in both.
  const DefaultModelConfig whole;
  EXPECT_EQ(whole.provider, "ostrel");
  EXPECT_EQ(whole.model, "Qwen3.8-Flash");
  EXPECT_EQ(whole.api_key_env, "OSTREL_API_KEY");
  EXPECT_EQ(whole.message_timeout_secs, 300u);

  DefaultModelConfig empty = whole;
  empty.api_key_env.clear();
  EXPECT_EQ(read_toml<DefaultModelConfig>(""), empty);
  // Changing the provider alone does not pull in other defaults: the model stays the one of the
  // default record and the key variable stays empty.
  DefaultModelConfig openai = empty;
  openai.provider = "openai";
  EXPECT_EQ(read_toml<DefaultModelConfig>("provider = \"openai\""), openai);
}

TEST(DefaultModelConfig, UnknownKeysAreKeptAndWrittenAfterTheTimeout) {
  // Keys compare with case, so "Provider" is an unknown key and the provider field keeps its
  // default. The timeout of 0 is a real value and is not replaced by 300.
  auto m = read_toml<DefaultModelConfig>("temperature = 0.2\nProvider = \"x\"\nmessage_timeout_secs = 0\n");
  EXPECT_EQ(m.provider, "ostrel");
  EXPECT_EQ(m.message_timeout_secs, 0u);
  ASSERT_EQ(m.extra_keys.size(), 2u);
  // extra_keys iterates in byte order, not in the order of the text: temperature was read first,
  // but an upper-case "P" sorts before a lower-case "t".
  EXPECT_EQ(m.extra_keys.begin()->first, "Provider");
  EXPECT_EQ(toml_table(m, "default_model"),
            "[default_model]\nprovider = \"ostrel\"\nmodel = \"Qwen3.8-Flash\"\napi_key_env = \"\"\n"
            "message_timeout_secs = 0\nProvider = \"x\"\ntemperature = 0.2\n");
  // A context window of 0 counts as set and must be written, unlike an absent one. Both fields
  // come after the unknown keys in the JSON below, which pins the place of those keys: after the
  // timeout and before the optional fields declared later.
  m.context_window = 0;
  m.cli_profile_dirs = {"/p"};
  EXPECT_EQ(serde::to_json_value(m).dump(),
            R"({"provider":"ostrel","model":"Qwen3.8-Flash","api_key_env":"","base_url":null,)"
            R"("message_timeout_secs":0,"Provider":"x","temperature":0.2,"cli_profile_dirs":["/p"],)"
            R"("context_window":0})");
  // The header "[x]" plus its newline is four characters, so substr(4) leaves bare root keys. The
  // comparison also shows that unknown keys survive a write and a read.
  EXPECT_EQ(read_toml<DefaultModelConfig>(toml_table(m, "x").substr(4)), m);
}

TEST(DefaultModelConfig, RefusesWrongKindsAndTheArrayForm) {
  // This record is read from a map only. Other sections in these tests, such as SessionConfig,
  // also take an array that fills their fields by position.
  EXPECT_EQ(json_error<DefaultModelConfig>(R"(["openai"])"),
            "invalid type: sequence, expected struct DefaultModelConfig");
  // Refusals come in two kinds: a number of the right kind but out of range is an "invalid value",
  // while a value of another kind is an "invalid type". A fraction counts as the wrong kind and is
  // never rounded.
  EXPECT_EQ(toml_error<DefaultModelConfig>("message_timeout_secs = -1"),
            "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(toml_error<DefaultModelConfig>("message_timeout_secs = 1.5"),
            "invalid type: floating point `1.5`, expected u64");
  EXPECT_EQ(json_error<DefaultModelConfig>(R"({"message_timeout_secs": null})"),
            "invalid type: null, expected u64");
  // Null stands for "not set" only where the field is optional. The same null on the timeout is
  // refused just above, because a plain number has no unset state.
  auto nulls = serde::from_json_value<DefaultModelConfig>(Json::parse(R"({"base_url": null, "context_window": null})"));
  ASSERT_TRUE(nulls.has_value());
  EXPECT_FALSE(nulls->base_url || nulls->context_window);
}

TEST(DefaultModelConfig, WholeDefaultWritesFourKeysAndReadsBack) {
  const DefaultModelConfig whole;
  // The unset base URL and context window, the empty profile list and the empty set of unknown
  // keys leave no trace in TOML, which has no null to stand for them.
  const std::string text = toml_table(whole, "default_model");
  EXPECT_EQ(text,
            "[default_model]\nprovider = \"ostrel\"\nmodel = \"Qwen3.8-Flash\"\napi_key_env = \"OSTREL_API_KEY\"\n"
            "message_timeout_secs = 300\n");
  // Reading back gives the whole default only because api_key_env was written out. Were that key
  // left out as a default, the reader would fill in an empty string and the two records would
  // differ.
  EXPECT_EQ(read_toml<DefaultModelConfig>(text.substr(text.find('\n') + 1)), whole);
}

TEST(ProvidersConfig, AllowListComparesNormalisedIds) {
  // A list without entries means no restriction, so even an empty id passes.
  const ProvidersConfig none;
  EXPECT_TRUE(none.is_provider_allowed(""));
  EXPECT_TRUE(none.is_provider_allowed("anything"));

  // Both sides are normalised before they are compared: outer white space goes, including the
  // no-break space U+00A0, ASCII letters become lower case and hyphens become underscores. Letters
  // beyond ASCII keep their case, so "Ä" does not match "ä". The whole id must match; a shared
  // prefix is not enough.
  const ProvidersConfig list{{"Claude-Code", "Ärzte"}};
  const struct {
    std::string_view id;
    bool allowed;
  } cases[] = {
      {"claude_code", true}, {"CLAUDE_CODE", true}, {" claude-code\u00a0", true},
      {"claude", false},     {"claude_code_2", false}, {"Ärzte", true}, {"ärzte", false},
  };
  for (const auto& c : cases) EXPECT_EQ(list.is_provider_allowed(c.id), c.allowed) << c.id;

  // One blank entry makes the list non-empty, so the restriction applies. The entry normalises to
  // an empty string and thus admits nothing but an empty id.
  const ProvidersConfig blank{{" "}};
  EXPECT_FALSE(blank.is_provider_allowed("openai"));
  EXPECT_TRUE(blank.is_provider_allowed(""));
  // The message shows the id and the entries as they were written, not normalised. The brackets
  // here hold the one-space entry itself, and the next case keeps the trailing space of its id and
  // joins two entries with a comma.
  EXPECT_EQ(blank.rejection_reason("openai"),
            "LLM provider 'openai' is not in the org-wide allowlist [ ] (config.toml [providers] allowed); "
            "blocked by governance policy");
  const ProvidersConfig two{{"anthropic", "Open-AI"}};
  EXPECT_EQ(two.rejection_reason("Groq "),
            "LLM provider 'Groq ' is not in the org-wide allowlist [anthropic, Open-AI] (config.toml [providers] "
            "allowed); blocked by governance policy");
  // The leading tab and trailing space are trimmed and the hyphen becomes an underscore, while
  // dots and digits pass through unchanged.
  EXPECT_EQ(ProvidersConfig::normalize("\tOpen-AI.v2 "), "open_ai.v2");
}

TEST(ProvidersConfig, EmptyListIsLeftOutWhenWritten) {
  EXPECT_EQ(serde::to_json_value(ProvidersConfig{}).dump(), "{}");
  // The header is still written when no key follows it, so an empty section stays visible in the
  // document.
  EXPECT_EQ(toml_table(ProvidersConfig{}, "providers"), "[providers]\n");
  // The order of the list is kept as given, and the unknown key is skipped without an error.
  EXPECT_EQ(read_toml<ProvidersConfig>("allowed = [\"b\", \"a\"]\nother = 1").allowed,
            (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(toml_error<ProvidersConfig>("allowed = \"openai\""), "invalid type: string \"openai\", expected a sequence");
  EXPECT_EQ(json_error<ProvidersConfig>("null"), "invalid type: null, expected struct ProvidersConfig");
}

TEST(SessionConfig, MissingKeysTakeTheirDefaultsAtBothLevels) {
  const SessionConfig defaults;
  EXPECT_EQ(defaults.cleanup_interval_hours, 24u);
  EXPECT_EQ(defaults.reset.mode, SessionResetMode::Off);
  EXPECT_EQ(defaults.reset.idle_minutes, 1440u);
  EXPECT_EQ(defaults.reset.daily_at_hour, 4);
  // Neither max_age_days nor timezone is a field, so both are skipped. A [reset] table that holds
  // no known key equals one that is absent.
  EXPECT_EQ(read_toml<SessionConfig>("max_age_days = 3\n[reset]\ntimezone = \"UTC\""), defaults);

  auto daily = read_toml<SessionConfig>("[reset]\nmode = \"daily\"");
  EXPECT_EQ(daily.reset, (SessionResetPolicy{SessionResetMode::Daily, 1440, 4}));
  // The nested policy also reads from an array in declaration order: mode, then idle minutes. The
  // hour has no element and falls back to 4.
  EXPECT_EQ(read_toml<SessionConfig>("reset = [\"idle\", 60]").reset, (SessionResetPolicy{SessionResetMode::Idle, 60, 4}));
  // A mode may also be written as a map with the variant name as its one key. The body carries
  // nothing: an empty table does in TOML, and null does in the JSON case below.
  EXPECT_EQ(read_toml<SessionConfig>("reset = { mode = { daily = {} } }").reset.mode, SessionResetMode::Daily);
  auto json = serde::from_json_value<SessionConfig>(Json::parse(R"({"reset": {"mode": {"both": null}}, "reset_prompt": null})"));
  ASSERT_TRUE(json.has_value());
  EXPECT_EQ(json->reset.mode, SessionResetMode::Both);
  EXPECT_FALSE(json->reset_prompt.has_value());
  // An empty text is a set value, distinct from an absent prompt, so code that uses the field has
  // to test has_value() and not just emptiness.
  auto empty_prompt = read_toml<SessionConfig>("reset_prompt = \"\"");
  ASSERT_TRUE(empty_prompt.reset_prompt.has_value());
  EXPECT_EQ(*empty_prompt.reset_prompt, "");

  // Three elements fill the first three declared fields in order, here 7, 50 and 12, and the
  // remaining four take their defaults. Reordering the fields of SessionConfig would change what
  // such an array means.
  auto array = serde::from_value<SessionConfig>(
      serde::Value::array({serde::Value::uinteger(7), serde::Value::uinteger(50), serde::Value::uinteger(12)}),
      serde::Source::TomlValue);
  ASSERT_TRUE(array.has_value());
  EXPECT_EQ(array->retention_days, 7u);
  EXPECT_EQ(array->max_sessions_per_radur, 50u);
  EXPECT_EQ(array->cleanup_interval_hours, 12u);
  EXPECT_EQ(array->reset, SessionResetPolicy{});
}

TEST(SessionConfig, RefusesWrongValues) {
  // Variant names are matched with case, and a refusal lists each accepted spelling. For numbers
  // the reader checks only the width of the type: an hour of 24 reads because it fits in 8 bits,
  // while 256 is one past the largest such value, 255. Likewise 4294967296 is 2^32, one past the
  // largest u32.
  constexpr std::string_view kModes = "expected one of `off`, `idle`, `daily`, `both`";
  const struct {
    std::string_view text;
    std::string message;
  } cases[] = {
      {"[reset]\nmode = \"Daily\"", "unknown variant `Daily`, " + std::string(kModes)},
      {"[reset]\nmode = \"weekly\"", "unknown variant `weekly`, " + std::string(kModes)},
      {"[reset]\ndaily_at_hour = 24", "ok"},
      {"[reset]\ndaily_at_hour = 256", "invalid value: integer `256`, expected u8"},
      {"[reset]\nidle_minutes = -1", "invalid value: integer `-1`, expected u64"},
      {"retention_days = 4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"retention_days = 30.0", "invalid type: floating point `30.0`, expected u32"},
      {"reset_prompt = { a = 1 }", "invalid type: map, expected a string"},
      {"context_injection = \"x\"", "invalid type: string \"x\", expected a sequence"},
      {"reset = 5", "invalid type: integer `5`, expected struct SessionResetPolicy"},
  };
  for (const auto& c : cases) EXPECT_EQ(toml_error<SessionConfig>(c.text), c.message) << c.text;
  // The positional shape gives one element for each of the seven fields, unset ones included.
  // Adding an eighth is refused, in contrast to an unknown key in a table, which is skipped. The
  // size is asserted first so that a new field shows up here and not as a puzzling message below.
  serde::Value eight = serde::to_value(SessionConfig{}, serde::Shape::Positional);
  ASSERT_EQ(eight.as_array().size(), 7u);
  eight.as_array().push_back(serde::Value::uinteger(1));
  auto surplus = serde::from_value<SessionConfig>(eight, serde::Source::TomlValue);
  ASSERT_FALSE(surplus.has_value());
  EXPECT_EQ(surplus.error().message, "invalid length 8, expected fewer elements in array");
}

TEST(SessionConfig, WritersKeepDeclarationOrder) {
  const SessionConfig defaults;
  // An empty list is written as a plain value and so keeps its place among the plain keys, whereas
  // the nested policy gets a table of its own at the end. The unset prompt and script are left out
  // here but appear as null in the JSON form.
  EXPECT_EQ(toml_table(defaults, "session"),
            "[session]\nretention_days = 0\nmax_sessions_per_radur = 0\ncleanup_interval_hours = 24\n"
            "context_injection = []\n\n[session.reset]\nmode = \"off\"\nidle_minutes = 1440\ndaily_at_hour = 4\n");
  EXPECT_EQ(serde::to_json_value(defaults).dump(),
            R"({"retention_days":0,"max_sessions_per_radur":0,"cleanup_interval_hours":24,"reset_prompt":null,)"
            R"("context_injection":[],"on_session_start_script":null,"reset":{"mode":"off","idle_minutes":1440,)"
            R"("daily_at_hour":4}})");
  SessionConfig full;
  full.reset_prompt = "hi";
  full.on_session_start_script = "/bin/start";
  // This is 2^63 - 1, the largest integer a signed 64-bit number can hold and thus the top of
  // TOML's integer range. The field itself is unsigned and could hold more.
  full.reset.idle_minutes = 9223372036854775807u;
  // Once the list holds a record it is written as [[session.context_injection]] blocks. They move
  // behind on_session_start_script although the list is declared before it, because a plain key
  // placed after a table header would belong to that table.
  full.context_injection.push_back(ContextInjection{"n", "c", InjectionPosition::System, std::nullopt});
  const std::string text = toml_table(full, "session");
  EXPECT_EQ(text,
            "[session]\nretention_days = 0\nmax_sessions_per_radur = 0\ncleanup_interval_hours = 24\n"
            "reset_prompt = \"hi\"\non_session_start_script = \"/bin/start\"\n\n"
            "[[session.context_injection]]\nname = \"n\"\ncontent = \"c\"\nposition = \"system\"\n\n"
            "[session.reset]\nmode = \"off\"\nidle_minutes = 9223372036854775807\ndaily_at_hour = 4\n");
  // Written without a table name, the keys sit at the root, so the text can be read back without
  // cutting off a header.
  auto back = serde::from_toml<SessionConfig>(serde::to_toml(full).value());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, full);
}

TEST(QueueConfig, DefaultsApplyKeyByKeyAndTheBoundsStepRaisesZeros) {
  const QueueConfig defaults;
  EXPECT_EQ(defaults.task_ttl_secs, 3600u);
  EXPECT_EQ(defaults.task_queue_retention_days, 7u);
  EXPECT_EQ(defaults.concurrency, (QueueConcurrencyConfig{3, 2, 3, 8, 1, 300}));
  EXPECT_EQ(read_toml<QueueConfig>("task_ttl_secs = 60").concurrency, QueueConcurrencyConfig{});
  // Only trigger_lane matches a field by exact spelling. Main_Lane and mainlane are skipped, so
  // the main lane stays at 3 and just the fourth number changes, from 8 to 16.
  EXPECT_EQ(read_toml<QueueConfig>("[concurrency]\ntrigger_lane = 16\nMain_Lane = 9\nmainlane = 9").concurrency,
            (QueueConcurrencyConfig{3, 2, 3, 16, 1, 300}));
  // The array fills the per-radur depth, the global depth and the time to live in that order; the
  // retention days and the nested record fall back to their defaults.
  auto array = serde::from_value<QueueConfig>(
      serde::Value::array({serde::Value::uinteger(100), serde::Value::uinteger(1000), serde::Value::uinteger(60)}),
      serde::Source::TomlValue);
  ASSERT_TRUE(array.has_value());
  EXPECT_EQ(array->max_depth_global, 1000u);
  EXPECT_EQ(array->task_ttl_secs, 60u);
  EXPECT_EQ(array->concurrency, QueueConcurrencyConfig{});

  // clamp_bounds raises each of the five counts from 0 to 1, but turns a timeout of 0 into its
  // default of 300. It sets no upper limit: in the second case everything passes unchanged, even a
  // timeout of 1 second.
  QueueConcurrencyConfig zeros{0, 0, 0, 0, 0, 0};
  zeros.clamp_bounds();
  EXPECT_EQ(zeros, (QueueConcurrencyConfig{1, 1, 1, 1, 1, 300}));
  QueueConcurrencyConfig big{50, 60, 70, 80, 90, 1};
  big.clamp_bounds();
  EXPECT_EQ(big, (QueueConcurrencyConfig{50, 60, 70, 80, 90, 1}));
}

TEST(QueueConfig, RefusesWrongNumbersAndWritesEveryKey) {
  // The pair 4294967295 and 4294967296 marks the edge of a 32-bit field. The same larger number is
  // accepted for task_ttl_secs, which is wider, so narrowing that field would break this case.
  const struct {
    std::string_view text;
    std::string_view message;
  } cases[] = {
      {"max_depth_global = 4294967295", "ok"},
      {"max_depth_global = 4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"task_ttl_secs = 4294967296", "ok"},
      {"[concurrency]\nmain_lane = -1", "invalid value: integer `-1`, expected usize"},
      {"[concurrency]\ntrigger_lane = 8.0", "invalid type: floating point `8.0`, expected usize"},
      {"concurrency = \"x\"", "invalid type: string \"x\", expected struct QueueConcurrencyConfig"},
  };
  for (const auto& c : cases) EXPECT_EQ(toml_error<QueueConfig>(c.text), c.message) << c.text;

  const QueueConfig defaults;
  const std::string text = toml_table(defaults, "queue");
  EXPECT_EQ(text,
            "[queue]\nmax_depth_per_radur = 0\nmax_depth_global = 0\ntask_ttl_secs = 3600\n"
            "task_queue_retention_days = 7\n\n[queue.concurrency]\nmain_lane = 3\ncron_lane = 2\nsubagent_lane = 3\n"
            "trigger_lane = 8\ndefault_per_radur = 1\ntrigger_fire_timeout_secs = 300\n");
  EXPECT_EQ(read_toml<QueueConfig>(serde::to_toml(defaults).value()), defaults);
}

TEST(UsageConfig, RetentionDays) {
  EXPECT_EQ(UsageConfig{}.retention_days, 90u);
  // An explicit 0 is kept and not mistaken for a missing key, which would give 90.
  EXPECT_EQ(read_toml<UsageConfig>("retention_days = 0").retention_days, 0u);
  EXPECT_EQ(toml_error<UsageConfig>("retention_days = -1"), "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(toml_table(UsageConfig{}, "usage"), "[usage]\nretention_days = 90\n");
}

TEST(ToolResultsConfig, DefaultsKeyByKeyRefusalsAndEveryKeyWritten) {
  // The initialiser follows declaration order, the same order in which the keys are written at the
  // end of this test: spill threshold, artifact size, bytes per turn, fold turns, batch size and
  // artifact age.
  EXPECT_EQ(read_toml<ToolResultsConfig>(""), (ToolResultsConfig{16384, 67108864, 50000, 8, 4, 30}));
  // The second spelling differs in case and is skipped, so it neither overrides the 10 nor counts
  // as a duplicate key.
  EXPECT_EQ(read_toml<ToolResultsConfig>("spill_threshold_bytes = 10\nSpill_Threshold_Bytes = 99"),
            (ToolResultsConfig{10, 67108864, 50000, 8, 4, 30}));
  EXPECT_EQ(read_toml<ToolResultsConfig>("history_fold_after_turns = 0").history_fold_after_turns, 0u);
  EXPECT_EQ(toml_error<ToolResultsConfig>("fold_min_batch_size = 4294967296"),
            "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(toml_error<ToolResultsConfig>("max_bytes_per_turn = -1"), "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(json_error<ToolResultsConfig>("true"), "invalid type: boolean `true`, expected struct ToolResultsConfig");
  EXPECT_EQ(toml_table(ToolResultsConfig{}, "tool_results"),
            "[tool_results]\nspill_threshold_bytes = 16384\nmax_artifact_bytes = 67108864\nmax_bytes_per_turn = "
            "50000\nhistory_fold_after_turns = 8\nfold_min_batch_size = 4\nartifact_max_age_days = 30\n");
}

TEST(VaultAndExtensionsSections, DefaultsRefusalsAndBothForms) {
  EXPECT_EQ(read_toml<VaultConfig>(""), (VaultConfig{true, std::nullopt, std::nullopt}));
  // The field is optional, and an empty optional does not equal false. This check therefore passes
  // only when the key was really read as false.
  EXPECT_EQ(read_toml<VaultConfig>("use_os_keyring = false").use_os_keyring, false);
  EXPECT_EQ(toml_error<VaultConfig>("use_os_keyring = \"no\""), "invalid type: string \"no\", expected a boolean");
  // A path field has a wording of its own, "expected path string", where ordinary text fields say
  // "expected a string".
  EXPECT_EQ(toml_error<VaultConfig>("path = 7"), "invalid type: integer `7`, expected path string");
  // Absent keys are null in JSON and left out of TOML; null reads as absent.
  EXPECT_EQ(serde::to_json_value(VaultConfig{}).dump(), R"({"enabled":true,"path":null,"use_os_keyring":null})");
  EXPECT_EQ(toml_table(VaultConfig{}, "vault"), "[vault]\nenabled = true\n");
  auto from_json = serde::from_json_value<VaultConfig>(Json::parse(R"({"path":null,"use_os_keyring":true})"));
  ASSERT_TRUE(from_json.has_value());
  EXPECT_EQ(*from_json, (VaultConfig{true, std::nullopt, true}));

  // An interval of 0 is taken as written while the three missing keys come from the defaults.
  EXPECT_EQ(read_toml<ExtensionsConfig>("health_check_interval_secs = 0\nunknown = 1"),
            (ExtensionsConfig{true, 10, 300, 0}));
  EXPECT_EQ(toml_error<ExtensionsConfig>("reconnect_max_attempts = -1"), "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(toml_error<ExtensionsConfig>("reconnect_max_attempts = 4294967296"),
            "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(toml_table(ExtensionsConfig{}, "extensions"),
            "[extensions]\nauto_reconnect = true\nreconnect_max_attempts = 10\nreconnect_max_backoff_secs = 300\n"
            "health_check_interval_secs = 60\n");
}

TEST(CompactionSections, DefaultsAndNumberForms) {
  const CompactionTomlConfig defaults;
  // None of the three keys is a field: one differs in case, one lacks its final "s" and one has no
  // counterpart at all. Misspelt settings thus leave the defaults in force without an error.
  EXPECT_EQ(read_toml<CompactionTomlConfig>("Threshold_Messages = 5\nthreshold_message = 5\nsafety_margin = 1"),
            defaults);
  // A floating-point field accepts a whole number, though an integer field refuses a fraction. The
  // reader sets no range for the ratio, so a negative one is kept too; code that uses it cannot
  // count on a value between 0 and 1.
  EXPECT_EQ(read_toml<CompactionTomlConfig>("token_threshold_ratio = 1").token_threshold_ratio, 1.0);
  EXPECT_EQ(read_toml<CompactionTomlConfig>("token_threshold_ratio = -0.2").token_threshold_ratio, -0.2);
  auto off = read_toml<CompactionTomlConfig>("non_destructive = false");
  EXPECT_FALSE(off.non_destructive);
  EXPECT_EQ(off.max_tool_result_chars, 8000u);
  EXPECT_EQ(toml_error<CompactionTomlConfig>("max_retries = 4294967296"),
            "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(toml_error<CompactionTomlConfig>("max_retries = 1.5"), "invalid type: floating point `1.5`, expected u32");
  EXPECT_EQ(toml_error<CompactionTomlConfig>("threshold_messages = -1"), "invalid value: integer `-1`, expected usize");
  EXPECT_EQ(json_error<CompactionTomlConfig>(R"("x")"), "invalid type: string \"x\", expected struct CompactionTomlConfig");
  // Arrays fill fields by position from JSON as well: 40 and 12 go to the first two fields, and
  // the rest take their defaults.
  auto array = serde::from_json_value<CompactionTomlConfig>(Json::parse("[40, 12]"));
  ASSERT_TRUE(array.has_value());
  EXPECT_EQ(array->threshold_messages, 40u);
  EXPECT_EQ(array->keep_recent, 12u);
  EXPECT_EQ(array->max_chunk_chars, 80000u);
  EXPECT_EQ(read_toml<CompactionTomlConfig>(serde::to_toml(defaults).value()), defaults);

  auto harness = serde::from_json_value<HarnessTomlConfig>(Json::parse("[3, false]"));
  ASSERT_TRUE(harness.has_value());
  // The third field, empty_content_nudge, has no element in the array and falls back to true.
  EXPECT_EQ(*harness, (HarnessTomlConfig{3, false, true}));
  EXPECT_EQ(read_toml<HarnessTomlConfig>("empty_content_nudge = false"), (HarnessTomlConfig{12, true, false}));
  EXPECT_EQ(toml_error<HarnessTomlConfig>("convergence_tool_only_turns = -1"),
            "invalid value: integer `-1`, expected u32");
}

TEST(CompactionSections, GatewayRatioIsSinglePrecision) {
  const GatewayCompressionConfig defaults;
  // The ratio is a 32-bit float, and TOML gets the shortest digits that identify that float, 0.85.
  // JSON receives the number widened to 64 bits, which exposes the float's exact neighbourhood as
  // 0.8500000238418579. Widening loses nothing, so narrowing it again on reading restores the same
  // float and the records compare equal.
  EXPECT_EQ(toml_table(defaults, "gateway_compression"),
            "[gateway_compression]\nenabled = true\nthreshold_ratio = 0.85\nmax_tool_result_chars = 200\n"
            "keep_recent_messages = 5\n");
  const Json json = serde::to_json_value(defaults);
  EXPECT_EQ(json.dump(),
            R"({"enabled":true,"threshold_ratio":0.8500000238418579,"max_tool_result_chars":200,"keep_recent_messages":5})");
  auto back = serde::from_json_value<GatewayCompressionConfig>(json);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, defaults);
  EXPECT_EQ(read_toml<GatewayCompressionConfig>("threshold_ratio = 1").threshold_ratio, 1.0F);
  EXPECT_EQ(read_toml<GatewayCompressionConfig>("threshold_ratio = 0.5").threshold_ratio, 0.5F);
  EXPECT_EQ(read_toml<GatewayCompressionConfig>("enabled = false"), (GatewayCompressionConfig{false, 0.85F, 200, 5}));
}


// --- direct invocation, parallel tools --------------------------------------

TEST(ToolInvokeConfig, ClosedByDefaultAndTheAllowListWrittenOnlyWhenItHoldsAPattern) {
  // Without any key the section is disabled and its list is empty. An enabled section with an
  // empty list writes no allowlist key, so in the written text it looks the same as one that never
  // named the key.
  EXPECT_EQ(read_toml<ToolInvokeConfig>(""), (ToolInvokeConfig{false, {}}));
  EXPECT_EQ(serde::to_json_value(ToolInvokeConfig{}).dump(), R"({"enabled":false})");
  const ToolInvokeConfig open_empty = read_toml<ToolInvokeConfig>("enabled = true\nmode = \"x\"");
  EXPECT_EQ(open_empty, (ToolInvokeConfig{true, {}}));
  EXPECT_EQ(toml_table(open_empty, "tool_invoke"), "[tool_invoke]\nenabled = true\n");

  const ToolInvokeConfig full{true, {"web_*", "file_read"}};
  const std::string text = toml_table(full, "tool_invoke");
  EXPECT_EQ(text, "[tool_invoke]\nenabled = true\nallowlist = [\n    \"web_*\",\n    \"file_read\",\n]\n");
  // The first newline ends the header line, so cutting just behind it leaves the root keys,
  // including the array that spans several lines.
  EXPECT_EQ(read_toml<ToolInvokeConfig>(text.substr(text.find('\n') + 1)), full);
  EXPECT_EQ(serde::to_json_value(full).dump(), R"({"enabled":true,"allowlist":["web_*","file_read"]})");
  EXPECT_EQ(serde::from_json_value<ToolInvokeConfig>(serde::to_json_value(full)).value(), full);

  EXPECT_EQ(toml_error<ToolInvokeConfig>("enabled = 1"), "invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(toml_error<ToolInvokeConfig>("allowlist = \"web_*\""),
            "invalid type: string \"web_*\", expected a sequence");
  EXPECT_EQ(json_error<ToolInvokeConfig>("null"), "invalid type: null, expected struct ToolInvokeConfig");
}

TEST(ParallelToolsConfig, MissingKeysFromTheDefaultAnySafetyTextKeptEveryKeyWritten) {
  // A limit of 0 is kept as read; the reader does not raise it or swap in the default of 4.
  EXPECT_EQ(read_toml<ParallelToolsConfig>("max_concurrent = 0"), (ParallelToolsConfig{false, 0, "write_shared", {}}));
  // The safety level is free text here: it is neither checked against a set of names nor changed
  // in case. Code that interprets it has to deal with unknown or differently cased values.
  EXPECT_EQ(read_toml<ParallelToolsConfig>("mcp_default_safety = \"READ_ONLY\"").mcp_default_safety, "READ_ONLY");
  // The empty list is written as [], unlike the allowlist of ToolInvokeConfig, which is left out
  // when empty.
  EXPECT_EQ(toml_table(ParallelToolsConfig{}, "parallel_tools"),
            "[parallel_tools]\nenabled = false\nmax_concurrent = 4\nmcp_default_safety = \"write_shared\"\n"
            "mcp_readonly_allowlist = []\n");
  const ParallelToolsConfig full{true, 8, "exclusive", {"mcp__github__get_issue"}};
  EXPECT_EQ(serde::to_json_value(full).dump(),
            R"({"enabled":true,"max_concurrent":8,"mcp_default_safety":"exclusive",)"
            R"("mcp_readonly_allowlist":["mcp__github__get_issue"]})");
  const std::string text = toml_table(full, "parallel_tools");
  EXPECT_EQ(read_toml<ParallelToolsConfig>(text.substr(text.find('\n') + 1)), full);
  EXPECT_EQ(toml_error<ParallelToolsConfig>("max_concurrent = 4294967296"),
            "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(toml_error<ParallelToolsConfig>("mcp_default_safety = 1"), "invalid type: integer `1`, expected a string");
}

// --- skills and promotion ----------------------------------------------------

TEST(SkillsConfig, DefaultsIncludeTheSevenDenyPatternsAndOnlyAnExplicitEmptyListClearsThem) {
  const SkillsConfig defaults;
  EXPECT_TRUE(defaults.load_user);
  EXPECT_EQ(defaults.env_passthrough_denied_patterns,
            (std::vector<std::string>{"*_KEY", "*_TOKEN", "*_PASSWORD", "*_SECRET", "*_API_KEY", "AWS_*", "GITHUB_*"}));
  EXPECT_EQ(defaults.promotion, RegistryPromotionConfig{});
  EXPECT_EQ(defaults.promotion.mode, RegistryPromotionMode::Fork);
  EXPECT_EQ(read_toml<SkillsConfig>(""), defaults);
  EXPECT_EQ(read_toml<SkillsConfig>("enabled = true\nauto_promote = false"), defaults) << "unknown keys are skipped";
  // A present but empty list replaces the seven patterns instead of being merged with them. The
  // next check shows that setting something in another table leaves them in place.
  EXPECT_TRUE(read_toml<SkillsConfig>("env_passthrough_denied_patterns = []").env_passthrough_denied_patterns.empty());
  EXPECT_EQ(read_toml<SkillsConfig>("[promotion]\nfork_owner = \"acme\"").env_passthrough_denied_patterns,
            defaults.env_passthrough_denied_patterns);

  // JSON: every key, the unset repository and promotion texts as null.
  EXPECT_EQ(serde::to_json_value(defaults).dump(),
            R"({"load_user":true,"extra_dirs":[],"disabled":[],"env_passthrough_denied_patterns":)"
            R"(["*_KEY","*_TOKEN","*_PASSWORD","*_SECRET","*_API_KEY","AWS_*","GITHUB_*"],)"
            R"("env_passthrough_per_skill":{},"registry_repo":null,"promotion":{"api_base_url":null,)"
            R"("fork_owner":null,"release_org":null,"base_branch":null,"head_branch_prefix":null,)"
            R"("commit_author_name":null,"commit_author_email":null,"mode":"fork"}})");
  // TOML: the four plain keys, no repository, and a promotion table with its mode.
  const std::string text = toml_table(defaults, "skills");
  // The first blank line ends the plain keys. Adding 1 keeps the newline of the last of them; if
  // there were no blank line, npos + 1 would wrap to 0 and the comparison would fail on an empty
  // string.
  EXPECT_EQ(text.substr(0, text.find("\n\n") + 1),
            "[skills]\nload_user = true\nextra_dirs = []\ndisabled = []\nenv_passthrough_denied_patterns = [\n"
            "    \"*_KEY\",\n    \"*_TOKEN\",\n    \"*_PASSWORD\",\n    \"*_SECRET\",\n    \"*_API_KEY\",\n"
            "    \"AWS_*\",\n    \"GITHUB_*\",\n]\n");
  EXPECT_EQ(text.find("registry_repo"), std::string::npos);
  // The mode follows the header directly because the seven unset texts before it are left out.
  EXPECT_NE(text.find("[skills.promotion]\nmode = \"fork\"\n"), std::string::npos) << text;
}

TEST(SkillsConfig, AFullSectionRoundTripsThroughTomlAndJson) {
  SkillsConfig full;
  full.load_user = false;
  full.extra_dirs = {"/opt/skills"};
  full.disabled = {"web-research"};
  full.env_passthrough_denied_patterns = {"*"};
  // The second skill has an empty list. It must stay in the map and be written as "notes = []", so
  // that a skill with an empty list is not lost on the way.
  full.env_passthrough_per_skill = {{"gog", {"GOG_KEYRING_PASSWORD"}}, {"notes", {}}};
  full.registry_repo = "acme/registry";
  // The values follow declaration order, with the mode last. The first seven are all texts, so
  // swapping two of them would compile without complaint.
  full.promotion = {"https://ghe.example/api/v3", "acme-bots", "acme-skills", "trunk", "contrib", "Bot",
                    "bot@example.com", RegistryPromotionMode::DirectPush};
  const std::string text = toml_table(full, "skills");
  EXPECT_NE(text.find("registry_repo = \"acme/registry\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[skills.env_passthrough_per_skill]\ngog = [\"GOG_KEYRING_PASSWORD\"]\nnotes = []\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("commit_author_email = \"bot@example.com\"\nmode = \"direct_push\"\n"), std::string::npos)
      << text;
  EXPECT_EQ(read_toml<SkillsConfig>(serde::to_toml(full).value()), full);
  EXPECT_EQ(serde::from_json_value<SkillsConfig>(serde::to_json_value(full)).value(), full);
}

TEST(SkillsConfig, RefusedValues) {
  // With only two variants the message reads "expected `fork` or `direct_push`", without the "one
  // of" that the four session modes get. The accepted name has an underscore, so the hyphenated
  // form is refused.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"[promotion]\nmode = \"Fork\"", "unknown variant `Fork`, expected `fork` or `direct_push`"},
      {"[promotion]\nmode = \"direct-push\"", "unknown variant `direct-push`, expected `fork` or `direct_push`"},
      {"[promotion]\napi_base_url = 1", "invalid type: integer `1`, expected a string"},
      {"load_user = \"yes\"", "invalid type: string \"yes\", expected a boolean"},
      {"extra_dirs = \"/opt\"", "invalid type: string \"/opt\", expected a sequence"},
      {"env_passthrough_per_skill = { gog = \"X\" }", "invalid type: string \"X\", expected a sequence"},
      {"registry_repo = 5", "invalid type: integer `5`, expected a string"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(toml_error<SkillsConfig>(text), message) << text;
  // Null passes for the optional texts inside the promotion record, but not for the record itself,
  // as the next line shows. Leaving the key out is the way to get the default promotion settings.
  EXPECT_EQ(json_error<SkillsConfig>(R"({"registry_repo":null,"promotion":{"fork_owner":null}})"), "ok");
  EXPECT_EQ(json_error<SkillsConfig>(R"({"promotion":null})"), "invalid type: null, expected struct RegistryPromotionConfig");
}

// --- browser -------------------------------------------------------------------

TEST(BrowserConfig, DefaultsAndTheOptionalTexts) {
  const BrowserConfig defaults;
  EXPECT_EQ(read_toml<BrowserConfig>(""), defaults);
  EXPECT_EQ(read_toml<BrowserConfig>("Headless = false"), defaults) << "keys compare with case";
  BrowserConfig windowed = defaults;
  windowed.headless = false;
  EXPECT_EQ(read_toml<BrowserConfig>("headless = false"), windowed);
  // An empty path is set, not absent. The comparison with an optional that holds "" tells the two
  // apart.
  EXPECT_EQ(read_toml<BrowserConfig>("chromium_path = \"\"").chromium_path, std::optional<std::string>(""));
  EXPECT_EQ(serde::from_json_value<BrowserConfig>(Json::parse(R"({"cdp_endpoint":null})")).value(), defaults);
  EXPECT_EQ(read_toml<BrowserConfig>("max_sessions = 0\nidle_timeout_secs = 0").max_sessions, 0u);

  // The three unset texts are missing from TOML, while the JSON below shows them as null in their
  // declared place, between max_sessions and max_content_chars.
  EXPECT_EQ(toml_table(defaults, "browser"),
            "[browser]\nenabled = true\nheadless = true\nviewport_width = 1280\nviewport_height = 720\n"
            "timeout_secs = 30\nidle_timeout_secs = 300\nmax_sessions = 5\nmax_content_chars = 50000\n");
  EXPECT_EQ(serde::to_json_value(defaults).dump(),
            R"({"enabled":true,"headless":true,"viewport_width":1280,"viewport_height":720,"timeout_secs":30,)"
            R"("idle_timeout_secs":300,"max_sessions":5,"chromium_path":null,"cdp_endpoint":null,)"
            R"("cdp_auth_token_env":null,"max_content_chars":50000})");

  // Every field differs from its default, so a field dropped by the writer or the reader would
  // come back as the default and break the equality below.
  BrowserConfig full{false, false, 1920, 1080, 60, 0, 2, "/usr/bin/chromium", "ws://127.0.0.1:9222/devtools",
                     "CORVEXA_CDP_TOKEN", 8000};
  const std::string text = toml_table(full, "browser");
  EXPECT_EQ(read_toml<BrowserConfig>(text.substr(text.find('\n') + 1)), full);
  EXPECT_EQ(serde::from_json_value<BrowserConfig>(serde::to_json_value(full)).value(), full);
}

TEST(BrowserConfig, RefusedValues) {
  // A whole number written as 30.0 is still a floating-point value and is refused for an integer
  // field, and 1 does not pass for true. Widths are checked when reading: -1 and 2^32 both fall
  // outside u32.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"viewport_width = -1", "invalid value: integer `-1`, expected u32"},
      {"viewport_width = 4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"viewport_width = \"wide\"", "invalid type: string \"wide\", expected u32"},
      {"timeout_secs = 30.0", "invalid type: floating point `30.0`, expected u64"},
      {"headless = 1", "invalid type: integer `1`, expected a boolean"},
      {"max_content_chars = -5", "invalid value: integer `-5`, expected usize"},
      {"cdp_endpoint = 9222", "invalid type: integer `9222`, expected a string"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(toml_error<BrowserConfig>(text), message) << text;
  EXPECT_EQ(json_error<BrowserConfig>("null"), "invalid type: null, expected struct BrowserConfig");
}

// --- speech --------------------------------------------------------------------

TEST(TtsConfig, DefaultSectionWritesItsPlainKeysBeforeEveryBlock) {
  const TtsConfig defaults;
  EXPECT_EQ(read_toml<TtsConfig>(""), defaults);
  EXPECT_FALSE(defaults.enabled);
  EXPECT_EQ(defaults.elevenlabs.voice_id, "21m00Tcm4TlvDq8ikWAM");
  // The length and timeout are declared after the four provider blocks, as the JSON form below
  // shows, yet TOML has them first. Below a header such as [tts.custom] they would be read as keys
  // of that block.
  EXPECT_EQ(toml_table(defaults, "tts"),
            "[tts]\nenabled = false\nmax_text_length = 4096\ntimeout_secs = 30\n\n"
            "[tts.openai]\nvoice = \"alloy\"\nmodel = \"tts-1\"\nformat = \"mp3\"\nspeed = 1.0\n\n"
            "[tts.elevenlabs]\nvoice_id = \"21m00Tcm4TlvDq8ikWAM\"\nmodel_id = \"eleven_monolingual_v1\"\n"
            "stability = 0.5\nsimilarity_boost = 0.75\noutput_format = \"opus_48000_32\"\n\n"
            "[tts.google]\nvoice = \"en-US-Standard-F\"\nlanguage_code = \"en-US\"\nspeaking_rate = 1.0\n"
            "pitch = 0.0\nformat = \"mp3\"\n\n"
            "[tts.custom]\nbase_url = \"\"\napi_key_env = \"\"\nkey_required = false\nmodel = \"tts-1\"\n"
            "voice = \"alloy\"\nformat = \"mp3\"\n");
  EXPECT_EQ(serde::to_json_value(defaults).dump(),
            R"({"enabled":false,"output_format":null,"provider":null,)"
            R"("openai":{"voice":"alloy","model":"tts-1","format":"mp3","speed":1.0},)"
            R"("elevenlabs":{"voice_id":"21m00Tcm4TlvDq8ikWAM","model_id":"eleven_monolingual_v1",)"
            R"("stability":0.5,"similarity_boost":0.75,"output_format":"opus_48000_32"},)"
            R"("google":{"voice":"en-US-Standard-F","language_code":"en-US","speaking_rate":1.0,"pitch":0.0,)"
            R"("format":"mp3"},"custom":{"base_url":"","api_key_env":"","key_required":false,"model":"tts-1",)"
            R"("voice":"alloy","format":"mp3"},"max_text_length":4096,"timeout_secs":30})");
}

TEST(TtsConfig, AFullSectionRoundTripsAndBlocksFillTheirOwnDefaults) {
  // Each block here names only some of its keys, and the rest come from that block's own defaults.
  // The keys api_key and language match no field and are skipped. Whole numbers are accepted for
  // the float fields, and a pitch of 50 or a speed of 10 is stored as it stands, since reading
  // applies no range.
  auto read = read_toml<TtsConfig>(
      "enabled = true\nprovider = \"google\"\noutput_format = \"\"\ntimeout_secs = 10\n"
      "[elevenlabs]\nstability = 1\n[google]\nspeaking_rate = 1.1\npitch = 50\n"
      "[custom]\nbase_url = \"http://127.0.0.1:8880/v1/audio/speech\"\nkey_required = true\napi_key = \"x\"\n"
      "[openai]\nlanguage = 3\nspeed = 10\n");
  EXPECT_TRUE(read.enabled);
  EXPECT_EQ(read.provider, std::optional<std::string>("google")) << "kept as written, a custom name";
  EXPECT_EQ(read.output_format, std::optional<std::string>(""));
  EXPECT_EQ(read.elevenlabs.stability, 1.0F);
  EXPECT_EQ(read.elevenlabs.model_id, "eleven_monolingual_v1");
  EXPECT_EQ(read.google.pitch, 50.0F);
  EXPECT_EQ(read.openai.speed, 10.0F);
  EXPECT_TRUE(read.custom.key_required);
  EXPECT_TRUE(read.custom.api_key_env.empty());
  // The missing model is filled from default_custom_tts_model(), while the missing api_key_env
  // just stays empty.
  EXPECT_EQ(read.custom.model, default_custom_tts_model());

  const std::string text = toml_table(read, "tts");
  EXPECT_EQ(text.substr(0, text.find("\n\n") + 1),
            "[tts]\nenabled = true\noutput_format = \"\"\nprovider = \"google\"\nmax_text_length = 4096\n"
            "timeout_secs = 10\n");
  EXPECT_NE(text.find("speaking_rate = 1.1\n"), std::string::npos) << "the float's own shortest digits";
  EXPECT_EQ(read_toml<TtsConfig>(serde::to_toml(read).value()), read);
  const Json json = serde::to_json_value(read);
  // 1.1 has no exact binary form, so the nearest 32-bit float shows more digits once widened. The
  // TOML text above uses the float's own shortest form instead, and both forms read back to the
  // same float.
  EXPECT_EQ(json["google"]["speaking_rate"].dump(), "1.100000023841858") << "widened to 64 bits";
  EXPECT_EQ(serde::from_json_value<TtsConfig>(json).value(), read);
  EXPECT_EQ(serde::to_json_value(read_toml<TtsConfig>("[elevenlabs]\nstability = 0.3"))["elevenlabs"]["stability"].dump(),
            "0.30000001192092896");
}

// TOML can spell nan, but JSON has no such number, so the value becomes null there. A float field
// refuses null, so a record holding NaN survives as TOML but cannot be read back from its JSON
// form.
TEST(TtsConfig, NotANumberIsWrittenAsNullWhichDoesNotReadBack) {
  const TtsConfig read = read_toml<TtsConfig>("[google]\npitch = nan");
  // NaN is unequal to everything, itself included, so a comparison of the field or of whole
  // records would fail even on a correct read.
  EXPECT_TRUE(std::isnan(read.google.pitch));
  EXPECT_NE(toml_table(read, "tts").find("pitch = nan\n"), std::string::npos);
  const Json json = serde::to_json_value(read);
  EXPECT_TRUE(json["google"]["pitch"].is_null());
  EXPECT_EQ(json_error<TtsConfig>(json.dump()), "invalid type: null, expected f32");
}

TEST(TtsConfig, RefusedValues) {
  // The last five cases put the wrong value in a provider block. The message names the kind or the
  // record expected at that spot and not the path to it, so two blocks can give the same text.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"enabled = \"yes\"", "invalid type: string \"yes\", expected a boolean"},
      {"provider = 1", "invalid type: integer `1`, expected a string"},
      {"max_text_length = -1", "invalid value: integer `-1`, expected usize"},
      {"timeout_secs = 2.5", "invalid type: floating point `2.5`, expected u64"},
      {"openai = \"alloy\"", "invalid type: string \"alloy\", expected struct TtsOpenAiConfig"},
      {"[openai]\nspeed = \"2\"", "invalid type: string \"2\", expected f32"},
      {"[elevenlabs]\nvoice_id = 7", "invalid type: integer `7`, expected a string"},
      {"[google]\nspeaking_rate = \"2\"", "invalid type: string \"2\", expected f32"},
      {"[custom]\nkey_required = \"true\"", "invalid type: string \"true\", expected a boolean"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(toml_error<TtsConfig>(text), message) << text;
  // Only the two optional texts take null. A plain field, a field inside a block and a whole block
  // each refuse it, so a JSON writer has to leave such a key out to get its default.
  const std::pair<std::string_view, std::string_view> json_cases[] = {
      {R"({"output_format":null,"provider":null})", "ok"},
      {R"({"enabled":null})", "invalid type: null, expected a boolean"},
      {R"({"timeout_secs":null})", "invalid type: null, expected u64"},
      {R"({"openai":{"voice":null}})", "invalid type: null, expected a string"},
      {R"({"custom":null})", "invalid type: null, expected struct CustomTtsConfig"},
      {R"({"custom":{"base_url":null}})", "invalid type: null, expected a string"},
      {"7", "invalid type: integer `7`, expected struct TtsConfig"},
  };
  for (const auto& [json, message] : json_cases) EXPECT_EQ(json_error<TtsConfig>(json), message) << json;
}
}  // namespace
}  // namespace corvexa::types
