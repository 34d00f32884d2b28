// The loader's steps around reading config.toml: version migration, key
// detection, bounds clamping, validation warnings and derived lookups.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <sstream>

#include "core/serde/serde.h"
#include "core/toml/to_value.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "types/config/config_keys.h"
#include "types/config/config_migration.h"
#include "types/config/kernel_config.h"

namespace corvexa::types {
namespace {

using serde::Value;

// A parse failure is recorded without stopping the test, and a default value is returned so that
// the caller can go on.
Value tree(std::string_view text) {
  auto t = core::toml::parse_to_value(text);
  EXPECT_TRUE(t.has_value()) << text;
  return t ? std::move(*t) : Value();
}

// Reads the text into a record without clamping or validating it. Out-of-range numbers survive,
// which both the clamping table and the warning about 10001 cron jobs rely on.
KernelConfig config(std::string_view text) {
  auto c = kernel_config_from_toml(text);
  EXPECT_TRUE(c.has_value()) << (c ? "" : c.error().display());
  return c ? std::move(*c) : KernelConfig{};
}

class ConfigChecks : public ::testing::Test {
 protected:
  // Built before the test body and undone after it, so the process's own values of these two
  // variables do not show through the overlay while a test runs.
  testing::ScopedEnv env{{"RADUR_OSTREL_HOME", "/srv/ostrel-home"}, {"CORVEXA_HOME", std::nullopt}};
};

// --- migration ---------------------------------------------------------------

TEST_F(ConfigChecks, MigrationMovesTheApiSection) {
  struct Case {
    std::string_view in;
    std::string_view out;  // the migrated tree, as config_version and the moved keys
  };
  // The first case lifts the keys of [api] to the root. In the second the root already has
  // log_level = "debug", which wins over the "warn" in the section, and cors_origin disappears
  // together with the section instead of moving. In the third `api` is not a table, so it stays
  // where it is. The last has nothing to move and merely gains the version stamp.
  const Case cases[] = {
      {"[api]\napi_key = \"k\"\napi_listen = \"0.0.0.0:1\"\nlog_level = \"warn\"\n",
       "api_key = \"k\"\napi_listen = \"0.0.0.0:1\"\nconfig_version = 2\nlog_level = \"warn\"\n"},
      {"log_level = \"debug\"\n[api]\nlog_level = \"warn\"\ncors_origin = \"x\"\n",
       "config_version = 2\nlog_level = \"debug\"\n"},
      {"api = \"text\"\n", "api = \"text\"\nconfig_version = 2\n"},
      {"x = 1\n", "config_version = 2\nx = 1\n"},
  };
  for (const auto& c : cases) {
    // None of the inputs carries config_version, and a missing version counts as 1.
    Value doc = tree(c.in);
    ASSERT_EQ(migration_start_version(doc), 1u);
    ASSERT_EQ(run_migrations(doc, 1).value(), 2u);
    EXPECT_EQ(doc, tree(c.out)) << c.in;
  }
  // No step leads from version 0 to 1, so the run fails. The copy taken before it proves that a
  // failed migration leaves the document untouched, with [api] still in place.
  Value zero = tree("config_version = 0\n[api]\napi_key = \"k\"\n");
  const Value before = zero;
  ASSERT_EQ(migration_start_version(zero), 0u);
  EXPECT_EQ(run_migrations(zero, 0).error(), "No migration defined for config version 0 -> 1");
  EXPECT_EQ(zero, before);
  // Version 2 is where migration ends, so it and anything newer give no start version. A negative
  // number gives none either, rather than being taken for an old document.
  for (std::string_view newer : {"config_version = 2", "config_version = 3", "config_version = -1"}) {
    EXPECT_FALSE(migration_start_version(tree(newer))) << newer;
  }
  // A version written as a string is not read as a number and counts as missing, hence 1 and not
  // 2.
  EXPECT_EQ(migration_start_version(tree("config_version = \"2\"")), 1u);
  // The migrated document reads into the record.
  Value v1 = tree("[api]\napi_listen = \"0.0.0.0:9\"\n");
  ASSERT_TRUE(run_migrations(v1, 1));
  auto c = kernel_config_from_tree(std::move(v1)).value();
  EXPECT_EQ(c.api_listen, "0.0.0.0:9");
  EXPECT_EQ(c.config_version, 2u);
}

// --- key detection -----------------------------------------------------------

TEST_F(ConfigChecks, UnknownMisplacedAndLegacyKeysAreReportedByName) {
  // Mixes misspelt keys with ones that merely look suspicious. Those that must stay unreported are
  // listen_addr, the free-form entry foo under provider_urls, and foo inside the [[users]] array.
  const Value doc = tree(R"(api_listn = "127.0.0.1:1"
listen_addr = "127.0.0.1:2"
provider_urls = { foo = "x" }
[terminal]
trust_proxy_headers = true
enabeld = true
[queue.concurrency]
main_lan = 2
[[users]]
name = "a"
foo = 1
[memory]
foo = 1
[channels.telegram]
bot = "x"
[agents.alice]
thinking = { budget_tokens = 1 }
model = "m"
[agents.bob]
tool_exec = {}
compaction = {}
)");
  // Just root keys are judged here. `agents` is itself unknown at the root, although its children
  // are examined separately below.
  EXPECT_EQ(detect_unknown_fields(doc), (std::vector<std::string>{"agents", "api_listn"}));
  const auto nested = detect_unknown_nested_fields(doc);
  // Nested keys are named by their full dotted path and come out sorted, not in document order:
  // memory.foo is first although [terminal] is written first.
  EXPECT_EQ(nested, (std::vector<std::string>{"memory.foo", "queue.concurrency.main_lan", "terminal.enabeld"}));
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // Pairs are ordered by agent and then by key, so bob's compaction precedes the tool_exec written
  // above it. Alice's model is not among the overrides reported.
  EXPECT_EQ(detect_misplaced_per_radur_overrides(doc),
            (Pairs{{"alice", "thinking"}, {"bob", "compaction"}, {"bob", "tool_exec"}}));
  // The channels section is still kept as read: its keys cannot be checked yet.
  EXPECT_EQ(detect_legacy_channel_blocks(doc), std::vector<std::string>{});

  // A known section with a bad key inside is no finding for the root check, which leaves that to
  // the nested one.
  EXPECT_TRUE(detect_unknown_fields(tree("[memory]\nfoo = 5\n")).empty());
  // A section name holding a plain number has no keys to inspect and yields an empty list instead
  // of an error.
  EXPECT_TRUE(detect_unknown_nested_fields(tree("queue = 5\n")).empty());
  // A root that is not a map gives all four detectors nothing to report.
  const Value array = Value::array({Value::uinteger(1)});
  EXPECT_TRUE(detect_unknown_fields(array).empty() && detect_unknown_nested_fields(array).empty() &&
              detect_misplaced_per_radur_overrides(array).empty() && detect_legacy_channel_blocks(array).empty());

  // Strict mode refuses them with every key named.
  EXPECT_TRUE(strict_config_requested(tree("strict_config = true")));
  // Only a real boolean turns strict mode on; a string is ignored, whatever it says.
  EXPECT_FALSE(strict_config_requested(tree("strict_config = \"yes\"")));
  EXPECT_EQ(strict_config_refusal("/h/config.toml", detect_all_unknown_fields(doc)),
            "strict_config is enabled and config contains unknown fields (path=/h/config.toml): agents, api_listn, "
            "memory.foo, queue.concurrency.main_lan, terminal.enabeld");
}

TEST_F(ConfigChecks, TheFullFixtureHasNoUnknownKeys) {
  std::ifstream in(std::string(CORVEXA_FIXTURE_DIR) + "/config_full.toml", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const Value doc = tree(text.str());
  EXPECT_EQ(detect_all_unknown_fields(doc), std::vector<std::string>{});
  const auto& lists = config_key_allowlists();
  EXPECT_TRUE(lists.top_level.contains("approval_policy") && lists.top_level.contains("listen_addr"));
  // The allowlist accepts two names beyond the record's own fields. Accepting another extra name
  // at the root changes this sum, so the number must be adjusted with it.
  EXPECT_EQ(lists.top_level.size(), kKernelConfigFieldCount + 2);
  EXPECT_TRUE(lists.sections.contains("tool_exec.ssh"));
  EXPECT_TRUE(lists.sections.contains("memory"));
  // An array of tables has no entry among the sections, in line with the unreported foo under
  // [[users]] in the test above.
  EXPECT_FALSE(lists.sections.contains("users"));
}

// --- clamping ----------------------------------------------------------------

TEST_F(ConfigChecks, ClampingTable) {
  // Lies above the signed 64-bit range, so the rows using it also require the reader and the
  // writer to keep the full unsigned value.
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::string_view key;
    std::uint64_t in;
    std::uint64_t out;
  };
  // Zero is not always raised to the smallest allowed value. For browser.timeout_secs it becomes
  // 30, while for the lanes it becomes 1. Values that are too large drop to the upper limit, as
  // 301 drops to 300. triggers.max_workflow_secs has a true lower bound, so 9 becomes 10 just as 0
  // does. trigger_lane and max_depth have no upper limit, and the largest number passes unchanged.
  const Case cases[] = {
      {"browser.timeout_secs", 0, 30},         {"browser.timeout_secs", 300, 300},
      {"browser.timeout_secs", 301, 300},      {"browser.max_sessions", 0, 3},
      {"browser.max_sessions", kMax, 100},     {"web.fetch.max_response_bytes", 0, 5000000},
      {"web.fetch.max_response_bytes", 50000001, 50000000},
      {"web.fetch.timeout_secs", 0, 30},       {"web.fetch.timeout_secs", 121, 120},
      {"web.timeout_secs", 0, 15},             {"web.timeout_secs", 121, 120},
      {"queue.concurrency.main_lane", 0, 1},   {"queue.concurrency.cron_lane", 0, 1},
      {"queue.concurrency.subagent_lane", 0, 1}, {"queue.concurrency.trigger_lane", kMax, kMax},
      {"queue.concurrency.default_per_radur", 0, 1},
      {"queue.concurrency.trigger_fire_timeout_secs", 0, 300},
      {"triggers.max_per_event", 0, 1},        {"triggers.max_depth", 0, 1},
      {"triggers.max_depth", kMax, kMax},      {"triggers.max_workflow_secs", 0, 10},
      {"triggers.max_workflow_secs", 9, 10},   {"triggers.max_workflow_secs", 10, 10},
      {"triggers.max_workflow_secs", 86400, 86400}, {"triggers.max_workflow_secs", 86401, 86400},
      {"max_cron_jobs", 0, 500},               {"max_cron_jobs", 10001, 10000},
      {"max_cron_jobs", 10000, 10000},
  };
  for (const auto& c : cases) {
    const std::string_view key = c.key;
    // The last dot separates section from key: "queue.concurrency.main_lane" becomes the header
    // [queue.concurrency] with main_lane below it, and "max_cron_jobs" stays a root key.
    const std::size_t dot = key.rfind('.');
    const std::string text = dot == key.npos ? fmt::format("{} = {}\n", key, c.in)
                                             : fmt::format("[{}]\n{} = {}\n", key.substr(0, dot), key.substr(dot + 1), c.in);
    KernelConfig cfg = config(text);
    cfg.clamp_bounds();
    const KernelConfig once = cfg;
    cfg.clamp_bounds();
    EXPECT_EQ(cfg, once) << c.key;  // idempotent
    // Writing the record back to a tree lets the dotted key of the table find its value, so no
    // case needs its own member access.
    const Value written = serde::to_toml_value(cfg);
    const Value* at = &written;
    std::size_t start = 0;
    while (at) {
      // Takes one path segment per round. For "web.fetch.timeout_secs" the dots are at 3 and 9, so
      // the segments start at 0, 4 and 10, and the third round finds no further dot and leaves the
      // loop with the value.
      const std::size_t next = key.find('.', start);
      at = serde::find(at->as_map(), key.substr(start, next == key.npos ? key.npos : next - start));
      if (next == key.npos) break;
      start = next + 1;
    }
    // The walk also ends when a segment is not found, so a mistyped key in the table stops the
    // test here instead of dereferencing null.
    ASSERT_NE(at, nullptr) << c.key;
    EXPECT_EQ(at->as_uint(), c.out) << c.key << " = " << c.in;
  }
}

TEST_F(ConfigChecks, AlertThresholdsAreForcedIntoTheUnitRange) {
  struct Case {
    double in;
    double out;
  };
  // Finite values are clamped to the nearer end, so 1.5 becomes 1.0. NaN and infinity carry no
  // usable threshold and are replaced by 0.8; infinity in particular does not become 1.0. Both
  // ends of the range are kept as they are.
  const Case cases[] = {{1.5, 1.0},
                        {-0.2, 0.0},
                        {std::numeric_limits<double>::quiet_NaN(), 0.8},
                        {std::numeric_limits<double>::infinity(), 0.8},
                        {0.0, 0.0},
                        {1.0, 1.0}};
  for (const auto& c : cases) {
    KernelConfig cfg;
    UserConfig a;
    a.name = "a";
    a.budget = UserBudgetConfig{1, 2, 3, c.in};
    UserConfig b;
    b.name = "b";
    cfg.users.push_back(a);
    cfg.users.push_back(b);
    cfg.clamp_bounds();
    EXPECT_EQ(cfg.users[0].budget->alert_threshold, c.out) << c.in;
    // Clamping must not create a budget for a user who has none.
    EXPECT_FALSE(cfg.users[1].budget);
  }
}

// --- warnings ----------------------------------------------------------------

class ConfigWarnings : public ConfigChecks {
 protected:
  // The warnings of `text` read over a record whose directories exist.
  std::vector<std::string> warnings(std::string_view text) {
    KernelConfig c = config(text);
    // A home directory that does not exist is a warning of its own and would spoil the count, so
    // an existing one is put in. The search is a plain substring match: a case that mentions
    // home_dir anywhere keeps the value it was read with.
    if (text.find("home_dir") == text.npos) c.home_dir = dir_.path();
    // This folder is never created. Its parent exists, and the parent is what the check looks at.
    if (text.find("data_dir") == text.npos) c.data_dir = dir_.path() / "data";
    return c.validate();
  }
  std::string only(std::string_view text) {
    auto w = warnings(text);
    // Any count other than one is turned into a text such as "2 warnings", so an unexpected extra
    // warning fails the comparison and shows how many there were.
    return w.size() == 1 ? w[0] : fmt::format("{} warnings", w.size());
  }
  testing::TempDir dir_;
};

TEST_F(ConfigWarnings, EachWarningText) {
  const std::string em = "\u2014";
  struct Case {
    std::string text;
    std::string warning;
  };
  const Case cases[] = {
      {"[web]\nsearch_provider = \"brave\"\n[web.brave]\napi_key_env = \"OSTREL_TEST_UNSET_KEY\"\n",
       "Brave search selected but OSTREL_TEST_UNSET_KEY is not set"},
      {"[web]\nsearch_provider = \"jina\"\n[web.jina]\napi_key_env = \"\"\n", "Jina search selected but  is not set"},
      {"[web]\nsearch_provider = \"searxng\"\n", "Searxng search selected but searxng.url is not configured"},
      {"api_listen = \"localhost\"\n", "api_listen 'localhost' does not contain a port (expected host:port)"},
      {"api_listen = \"h:\"\n", "api_listen port '' is not a valid u16"},
      {"api_listen = \"h:-1\"\n", "api_listen port '-1' is not a valid u16"},
      {"api_listen = \"h:65536\"\n", "api_listen port '65536' is not a valid u16"},
      {"api_listen = \"[::1]\"\n", "api_listen port '1]' is not a valid u16"},
      {"api_listen = \"h:0000\"\n", "api_listen port is 0 (OS will assign a random port)"},
      {"log_level = \"LOUD\"\n",
       "log_level 'loud' is not a recognised level (expected trace/debug/info/warn/error/off)"},
      {"home_dir = \"/nonexistent-ostrel-home\"\ndata_dir = \"/tmp/data\"\n",
       "home_dir '/nonexistent-ostrel-home' does not exist (will be created on first use)"},
      {"home_dir = \"/tmp\"\ndata_dir = \"/nonexistent-ostrel/data\"\n",
       "data_dir parent '/nonexistent-ostrel' does not exist"},
      {"max_cron_jobs = 10001\n", "max_cron_jobs 10001 exceeds reasonable limit (10000)"},
      {"network_enabled = true\n", "network_enabled is true but network.shared_secret is empty"},
      {"[terminal]\nallowed_origins = [\"*\"]\n",
       "terminal.allowed_origins contains \"*\" (wildcard) but terminal.allow_remote is false " + em +
           " wildcard is incoherent without allow_remote, set allow_remote = true or remove \"*\""},
      {"[terminal]\nallowed_origins = [\"HTTP://x\"]\n",
       "terminal.allowed_origins entry 'HTTP://x' is not a valid URL (must use http:// or https:// scheme)"},
      {"[terminal]\nallowed_origins = [\"*\"]\nallow_remote = true\n",
       "terminal.allow_remote is true " + em +
           " the terminal WebSocket will accept connections from non-local origins; ensure authentication is "
           "configured (api_key, dashboard credentials, or users)"},
      {"[terminal]\nrequire_proxy_headers = true\n",
       "terminal.require_proxy_headers is true but api_listen is loopback-only " + em +
           " proxy headers have no effect when only local connections can reach the server"},
      {"[[users]]\nname = \"al\"\n[users.memory_access]\npii_access = true\nexport_allowed = true\n",
       "[users.al.memory_access] sets [\"pii_access\", \"export_allowed\"] = true but `readable_namespaces` is empty " +
           em + " these flags are no-ops without read access. Likely a typo: did you mean to add "
                "`readable_namespaces = [\"...\"]`?"},
      {"[[users]]\nname = \"al\"\n[users.memory_access]\nreadable_namespaces = [\"*\"]\ndelete_allowed = true\n",
       "[users.al.memory_access] sets `delete_allowed` = true but `writable_namespaces` is empty " + em +
           " delete is gated on write access (not read). Likely a typo: did you mean to add "
           "`writable_namespaces = [\"...\"]`?"},
      {"cron_session_max_messages = 2001\n",
       "cron_session_max_messages = 2001 exceeds the substrate persistence ceiling of 2000 messages per session; "
       "history beyond 2000 is silently truncated on save and will not survive a daemon restart (#5138)"},
      {"[tts]\noutput_format = \"MP3\"\n",
       "[tts] output_format = \"MP3\" is not one of [\"mp3\", \"ogg_opus\"]; text_to_speech will skip the conversion "
       "step and save the provider's own format, exactly as \"mp3\" does, so audio meant for a voice note may be "
       "rejected on delivery (#8272)"},
  };
  for (const auto& c : cases) EXPECT_EQ(only(c.text), c.warning) << c.text;
}

TEST_F(ConfigWarnings, QuietCasesAndOrder) {
  // A variable holding a single space counts as set, which the brave case below depends on; the
  // object must therefore outlive the loop.
  testing::ScopedEnv key{{"OSTREL_TEST_SPACE_KEY", " "}};
  for (std::string_view quiet :
       {"", "api_listen = \"h:+80\"\n", "api_listen = \"::1\"\n", "log_level = \"INFO\"\n", "max_cron_jobs = 10000\n",
        "cron_session_max_messages = 2000\n", "data_dir = \"relative\"\n", "[tts]\noutput_format = \"ogg_opus\"\n",
        "[terminal]\nenabled = false\nallow_remote = true\nallowed_origins = [\"x\"]\n",
        "api_listen = \"0.0.0.0:1\"\n[terminal]\nrequire_proxy_headers = true\n",
        "[web]\nsearch_provider = \"brave\"\n[web.brave]\napi_key_env = \"OSTREL_TEST_SPACE_KEY\"\n",
        "[[users]]\nname = \"x\"\n"}) {
    EXPECT_EQ(warnings(quiet), std::vector<std::string>{}) << quiet;
  }
  // An address without a port is not recognised as loopback, so the proxy header warning stays
  // away and one message remains.
  EXPECT_EQ(only("api_listen = \"localhost\"\n[terminal]\nrequire_proxy_headers = true\n"),
            "api_listen 'localhost' does not contain a port (expected host:port)");
  // Warnings follow the order of the checks, not of the document: web search is written last here
  // and reported first. One user can give two warnings, because delete_allowed is judged against
  // the writable namespaces and is left out of the list of read flags.
  const auto both = warnings(
      "[[users]]\nname = \"u\"\n[users.memory_access]\npii_access = true\ndelete_allowed = true\n"
      "[tts]\noutput_format = \"wav\"\n[web]\nsearch_provider = \"searxng\"\n");
  // Fatal on a mismatch, since the lines below index four entries.
  ASSERT_EQ(both.size(), 4u);
  EXPECT_TRUE(both[0].starts_with("Searxng"));
  EXPECT_NE(both[1].find("[\"pii_access\"] = true"), std::string::npos);
  EXPECT_NE(both[2].find("`delete_allowed`"), std::string::npos);
  EXPECT_TRUE(both[3].starts_with("[tts]"));
  // A clamped record never warns about the cron job count.
  KernelConfig c = config("max_cron_jobs = 20000\n");
  // Lowers 20000 to 10000, which no longer exceeds the limit. The helper above cannot be used
  // because it validates without clamping, so the directories are filled in by hand.
  c.clamp_bounds();
  c.home_dir = dir_.path();
  c.data_dir = dir_.path();
  EXPECT_EQ(c.validate(), std::vector<std::string>{});
}

// --- lookups -----------------------------------------------------------------

TEST_F(ConfigChecks, EffectiveDirectoriesAndKeyVariables) {
  KernelConfig c;
  c.home_dir = "/h";
  EXPECT_EQ(c.effective_workspaces_dir(), "/h/workspaces");
  EXPECT_EQ(c.effective_radur_workspaces_dir(), "/h/workspaces/agents");
  EXPECT_EQ(c.effective_hands_workspaces_dir(), "/h/workspaces/hands");
  EXPECT_EQ(c.effective_user_avatars_dir(), "/h/avatars/users");
  // Setting the workspaces directory moves what is derived from it, but the avatars stay under the
  // home directory.
  c.workspaces_dir = "/w";
  EXPECT_EQ(c.effective_radur_workspaces_dir(), "/w/agents");
  EXPECT_EQ(c.effective_user_avatars_dir(), "/h/avatars/users");

  KernelConfig k = config(R"(
[provider_api_keys]
direct = "DIRECT_VAR"
[[auth_profiles.p]]
name = "a"
api_key_env = "FIVE"
priority = 5
[[auth_profiles.p]]
name = "b"
api_key_env = "ONE"
priority = 1
[[auth_profiles.q]]
name = "a"
api_key_env = "FIRST"
[[auth_profiles.q]]
name = "b"
api_key_env = "SECOND"
[[auth_profiles.direct]]
name = "a"
api_key_env = "PROFILE"
)");
  // The lowest priority number wins, so the profile with 1 beats the one with 5 although it is
  // listed later.
  EXPECT_EQ(k.resolve_api_key_env("p"), "ONE");
  // Neither profile states a priority, so the order in the file decides.
  EXPECT_EQ(k.resolve_api_key_env("q"), "FIRST");
  // An entry in provider_api_keys is preferred to a profile of the same provider.
  EXPECT_EQ(k.resolve_api_key_env("direct"), "DIRECT_VAR");
  // With no entry and no profile the name is derived: uppercase, dashes turned into underscores,
  // and _API_KEY appended. As the next case shows, a dot is kept.
  EXPECT_EQ(k.resolve_api_key_env("my-local-llm"), "MY_LOCAL_LLM_API_KEY");
  EXPECT_EQ(k.resolve_api_key_env("x.ai"), "X.AI_API_KEY");
  // The two bytes are a sharp s in UTF-8, which uppercases to SS, so plain ASCII uppercasing would
  // fail here. The literal is split because the following e is a hexadecimal digit and would
  // otherwise join the escape.
  EXPECT_EQ(k.resolve_api_key_env("stra\xC3\x9F" "e"), "STRASSE_API_KEY");
}

TEST_F(ConfigChecks, OwnerAndGroups) {
  KernelConfig c = config(R"(
[[groups]]
name = "b"
members = ["alice"]
[[groups]]
name = "a"
members = ["alice", "bob"]
[[groups]]
name = "ops"
members = ["carol"]
[[groups]]
name = "a"
description = "second"
)");
  // Of two groups with the same name the first is found, and that one has no description; "second"
  // belongs to the later one.
  EXPECT_EQ(c.group("a")->description, "");
  EXPECT_EQ(c.group("A"), nullptr);
  // Membership in the file gives a and b. The passed name c is not a configured group and is
  // dropped, while ops in the next case is configured and is added although alice is not listed in
  // it.
  EXPECT_EQ(c.effective_groups_for("alice", {"c"}), (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(c.effective_groups_for("alice", {"ops"}), (std::set<std::string>{"a", "b", "ops"}));
  // User names are compared by case, so "Alice" matches no member entry.
  EXPECT_EQ(c.effective_groups_for("Alice", {}), std::set<std::string>{});

  EXPECT_FALSE(c.default_owner_principal());
  c.default_owner = "group:platform";
  // The owner need not be a configured group: platform is not among those above.
  EXPECT_EQ(c.default_owner_principal(), Principal::group("platform"));
  // A spec without a kind prefix names a user, and the surrounding spaces are trimmed.
  c.default_owner = " alice ";
  EXPECT_EQ(c.default_owner_principal(), Principal::user("alice"));
  EXPECT_EQ(Principal::from_spec("team:x").error().display(),
            "unknown principal kind `team`: expected `user:<name>` or `group:<name>`");
  EXPECT_EQ(Principal::from_spec("user:").error().display(), "principal spec is empty");
  c.default_owner = "team:x";
  // The spec that makes from_spec return an error yields no owner here, so a caller of this lookup
  // cannot tell a bad spec from an unset one.
  EXPECT_FALSE(c.default_owner_principal());
  // The kind takes part in equality, so a user and a group of the same name stay distinct.
  EXPECT_NE(Principal::user("x"), Principal::group("x"));
}

TEST_F(ConfigChecks, FullConfigurationChecksTheToolExecSection) {
  // A variable name of a single space is rejected as empty, unlike a variable's value, where a
  // space counts as set.
  KernelConfig c = config("[tool_exec]\nkind = \"daytona\"\n[tool_exec.daytona]\napi_key_env = \" \"\n");
  EXPECT_EQ(c.tool_exec.validate().error(), "tool_exec.daytona.api_key_env is empty");
  KernelConfig docker = config("[tool_exec]\nkind = \"docker\"\n");
  // Choosing docker without a section of its own passes validation.
  EXPECT_TRUE(docker.tool_exec.validate());
  EXPECT_NE(docker.tool_exec.kind, BackendKind::Local);  // boot warns: commands still run on the host
  // Kind names are matched by case, and a wrong one already fails while reading, before validate()
  // could be called.
  auto bad = kernel_config_from_toml("[tool_exec]\nkind = \"Local\"\n");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().display().find("unknown variant `Local`"), std::string::npos);
}

}  // namespace
}  // namespace corvexa::types
