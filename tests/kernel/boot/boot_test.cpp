/*
 * Boots whole kernels over temporary homes and checks what each boot leaves on disk, in the agent
 * registry, in the configuration snapshot and in the log. Tests on the shared fixture begin with a
 * kernel already running; boot_kernel boots again over the same home, so the second boot reads
 * what the first one stored, and files or environment variables must be in place before that call.
 * Where a fresh home or a refused boot is wanted, boot is called directly and its result
 * inspected. The remaining tests take single pieces without a kernel: directory migrations, the
 * state secret check, the stage tables, error texts and the stub driver.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/base64.h"
#include "kernel/boot/boot_stages.h"
#include "kernel/boot/first_stage.h"
#include "kernel/registry/dir_migrations.h"
#include "memory/db/store_support.h"
#include "kernel/drivers/stub_driver.h"
#include "kernel/kernel_fixture.h"
#include "support/log_capture.h"

namespace corvexa::kernel {
namespace {

namespace fs = std::filesystem;
using testing::KernelTest;

// The body never boots: the fixture has done so over home_ already, and these are the results of
// that first boot.
TEST_F(KernelTest, BootPreparesAnEmptyHome) {
  EXPECT_EQ(kernel_->home_dir(), home_.path());
  EXPECT_EQ(kernel_->config_path(), home_ / "config.toml");
  EXPECT_EQ(kernel_->data_dir(), home_ / "data");
  EXPECT_TRUE(fs::is_regular_file(home_ / "data" / "corvexa.db"));
  for (const auto* dir : {"workspaces", "workspaces/agents", "workspaces/hands"}) {
    EXPECT_TRUE(fs::is_directory(home_ / dir)) << dir;
  }
  // The mask drops the set-id and sticky bits, leaving the nine permission bits, which must be
  // exactly 0700: nothing for group or others.
  EXPECT_EQ(fs::status(home_ / "data").permissions() & fs::perms::all, fs::perms::owner_all);
  // No key for the default provider: the stub driver answers.
  EXPECT_FALSE(kernel_->default_driver()->is_configured());
}

// An empty home is never left without an agent: the home's own "assistant"
// template when it loads, else the built-in one, with the search server the
// configuration offers when web search is not built in.
TEST(DefaultAssistant, AnEmptyHomeBootsWithTheAssistant) {
  struct Case {
    std::string_view name;
    std::string_view template_toml;  // empty: none written
    std::string_view config_toml;
    // Tells which manifest won: "Mine." comes from a template in the home, the general-purpose
    // text from the built-in one.
    std::string_view description;
    std::vector<std::string> mcp_servers;
  };
  constexpr std::string_view kSearch = "[[mcp_servers]]\nname = \"ostrel-search\"\n";
  // Both texts offer the same server and differ only in the switch, so a difference in the outcome
  // comes from web search alone. The bare kSearch case then shows that leaving [web] out counts as
  // enabled.
  const std::string with_web = "[web]\nenabled = true\n" + std::string(kSearch);
  const std::string without_web = "[web]\nenabled = false\n" + std::string(kSearch);
  const std::vector<Case> cases = {
      {"no template", "", "", "General-purpose assistant", {}},
      {"the home's template", "name = \"assistant\"\ndescription = \"Mine.\"\n", "", "Mine.", {}},
      {"a broken template", "name = [", "", "General-purpose assistant", {}},
      {"search server offered", "", without_web, "General-purpose assistant", {"ostrel-search"}},
      {"search server already listed", "description = \"Mine.\"\nmcp_servers = [\"ostrel-search\"]\n", without_web,
       "Mine.", {"ostrel-search"}},
      {"web search built in", "", with_web, "General-purpose assistant", {}},
      {"web search built in by default", "", kSearch, "General-purpose assistant", {}},
  };
  // Every case gets a home of its own, since an agent stored by the previous case would keep the
  // assistant from being spawned.
  for (const auto& c : cases) {
    testing::TempDir home;
    testing::ScopedEnv env{{"CORVEXA_CONFIG_PATH", std::nullopt}};
    if (!c.template_toml.empty()) {
      testing::write_file(home / "workspaces" / "agents" / "assistant" / "radur.toml", std::string(c.template_toml));
    }
    if (!c.config_toml.empty()) testing::write_file(home / "config.toml", std::string(c.config_toml));
    auto kernel = boot(home.path());
    ASSERT_TRUE(kernel) << c.name << ": " << kernel.error().display();
    // Exactly one: a template must replace the built-in assistant, not join it.
    ASSERT_EQ((*kernel)->radur_registry().count(), 1u) << c.name;
    // The template of the "already listed" case has no name key and must still come up under this
    // name.
    const auto entry = (*kernel)->radur_registry().find_by_name("assistant");
    ASSERT_TRUE(entry) << c.name;
    EXPECT_EQ(entry->manifest.description, c.description) << c.name;
    // The whole list is compared, so a server the template lists already must not be added a
    // second time.
    EXPECT_EQ(entry->manifest.mcp_servers, c.mcp_servers) << c.name;
    // Model and tags belong to the built-in manifest and are compared only where no template was
    // written; the broken template is recognised by its description.
    if (c.template_toml.empty()) {
      EXPECT_EQ(entry->manifest.model.provider, "default") << c.name;
      EXPECT_EQ(entry->manifest.model.model, "default") << c.name;
      EXPECT_EQ(entry->manifest.tags, (std::vector<std::string>{"general", "assistant"})) << c.name;
    }
    (*kernel)->shutdown();
  }
}

TEST_F(KernelTest, TheAssistantIsSpawnedOnlyIntoAnEmptyRegistry) {
  // Taken before the reboot, because the count alone would also be 1 if the assistant had been
  // replaced by a new one.
  const auto assistant = assistant_id();
  // Restored on the next boot, not spawned a second time.
  boot_kernel();
  EXPECT_EQ(kernel_->radur_registry().count(), 1u);
  EXPECT_EQ(assistant_id(), assistant);
  // A home with another agent keeps that one alone once the user removed it.
  const auto helper = spawn();
  // The helper must exist before the assistant goes: a boot over an empty registry would spawn the
  // assistant again.
  ASSERT_TRUE(kernel_->kill_radur(assistant));
  boot_kernel();
  EXPECT_EQ(kernel_->radur_registry().count(), 1u);
  EXPECT_TRUE(kernel_->radur_registry().get(helper));
  // One whose every agent was removed gets it back.
  ASSERT_TRUE(kernel_->kill_radur(helper));
  boot_kernel();
  EXPECT_EQ(kernel_->radur_registry().count(), 1u);
  EXPECT_TRUE(kernel_->radur_registry().find_by_name("assistant"));
}

TEST_F(KernelTest, BootSweepsLeftoversAndAppliesEnvironmentOverrides) {
  // A file two levels down shows that whole subfolders are swept. The transient folder itself has
  // to survive, as fs::is_empty throws for a path that does not exist.
  testing::write_file(home_ / "transient" / "mission-1" / "f.txt", "x");
  testing::write_file(home_ / "daemon.log", "old");
  // Set before the boot, which reads them. The blanks around "abc" are trimmed, and the variable
  // wins over the key in the file.
  testing::ScopedEnv env{{"CORVEXA_API_KEY", " abc "}, {"RADUR_OSTREL_LISTEN", "127.0.0.1:9"}};
  boot_kernel("api_key = \"from-file\"\n");
  EXPECT_TRUE(fs::is_empty(home_ / "transient"));
  EXPECT_FALSE(fs::exists(home_ / "daemon.log"));
  EXPECT_EQ(kernel_->config_snapshot()->api_key, "abc");
  EXPECT_EQ(kernel_->config_snapshot()->api_listen, "127.0.0.1:9");
}

TEST_F(KernelTest, BlankApiKeyVariableKeepsTheConfiguredKey) {
  // Three blanks trim to nothing, which counts as no override rather than as an empty key.
  testing::ScopedEnv env{{"CORVEXA_API_KEY", "   "}};
  boot_kernel("api_key = \"from-file\"\n");
  EXPECT_EQ(kernel_->config_snapshot()->api_key, "from-file");
}

TEST(StateSecret, OnlyThirtyTwoBytesOfBase64Serve) {
  // The result is a phrase saying what is wrong with the secret, or nullopt when it can be used.
  EXPECT_EQ(judge_state_secret(std::nullopt), "unset");
  EXPECT_TRUE(judge_state_secret("not base64!")->starts_with("not base64: "));
  // The decoded bytes are counted, not the text: 16 bytes encode to 24 characters, yet the message
  // says 16.
  EXPECT_EQ(judge_state_secret(core::base64_encode(std::string(16, 'a'))),
            "the wrong length (got 16 bytes, expected 32)");
  // Whitespace around the text, such as the newline a file ends with, is ignored; the 32 bytes
  // inside are accepted.
  EXPECT_EQ(judge_state_secret(" " + core::base64_encode(std::string(32, 'a')) + "\n"), std::nullopt);
}

TEST_F(KernelTest, BootMovesWhatEarlierLayoutsLeftAndSeedsChannelDefaults) {
  testing::write_file(home_ / "agents" / "old" / "radur.toml", "name = \"old\"\n");
  testing::write_file(home_ / "agents" / "stray" / "notes.txt", "x");
  testing::write_file(home_ / "config.toml.bak.1", "b");
  testing::write_file(home_ / "cron_jobs.json", "[]");
  boot_kernel("[[sidecar_channels]]\nname = \"tg\"\nradur = \"helper\"\n");
  EXPECT_TRUE(fs::is_regular_file(home_ / "workspaces" / "agents" / "old" / "radur.toml"));
  EXPECT_TRUE(fs::is_directory(home_ / "agents" / "stray"));  // no manifest: left alone, and so is the folder
  EXPECT_TRUE(fs::is_regular_file(home_ / "backups" / "config.toml.bak.1"));
  EXPECT_TRUE(fs::is_regular_file(home_ / "data" / "cron_jobs.json"));
  EXPECT_FALSE(fs::exists(home_ / "cron_jobs.json"));

  // Borrowed from the running kernel's own pool, so the query sees the database that boot has just
  // seeded.
  auto c = memory::borrow(*kernel_->memory_substrate()->pool());
  ASSERT_TRUE(c);
  EXPECT_EQ((*c)->query_row<std::string>(
                "SELECT radur_name FROM channel_instance_defaults WHERE instance_name = 'tg' AND bound_by = 'config'"),
            "helper");
}

TEST(DirMigrations, LegacyFoldersAreNeverMergedAndSplitManifestsMoveOnlyWhenSafe) {
  testing::TempDir home;
  const fs::path ws = home / "workspaces" / "agents";
  // The same folder name exists on both sides. The one in the workspaces holds no manifest, yet
  // its presence is enough to block the move, and both sides stay as they were.
  testing::write_file(home / "agents" / "a" / "radur.toml", "name = \"a\"\n");
  testing::write_file(ws / "a" / "keep.txt", "existing");
  migrate_legacy_radur_dirs(home.path(), ws);
  EXPECT_TRUE(fs::exists(home / "agents" / "a" / "radur.toml"));
  EXPECT_FALSE(fs::exists(ws / "a" / "radur.toml"));

  // Writes a manifest into one folder that names another as its workspace, the layout the
  // migration looks for.
  const auto split = [&](const std::string& dir, const std::string& workspace) {
    testing::write_file(ws / dir / "radur.toml", "name = \"" + dir + "\"\nworkspace = \"" + workspace + "\"\n");
  };
  // Created first, since a manifest moves only into a workspace that exists already; "missing"
  // below covers the other case.
  fs::create_directories(ws / "target");
  split("moves", (ws / "target").string());
  split("relative", "target");
  split("outside", (home / "elsewhere").string());
  // Begins with the agents folder as text but resolves to "target" directly under the home, so
  // comparing unresolved prefixes would wrongly take it for an inside path.
  split("escapes", (ws / ".." / ".." / "target").string());
  split("self", (ws / "self").string());
  split("missing", (ws / "nothing-here").string());
  migrate_split_manifest_dirs(ws);
  EXPECT_TRUE(fs::is_regular_file(ws / "target" / "radur.toml"));
  // The folder goes once its manifest, the only file in it, has moved.
  EXPECT_FALSE(fs::exists(ws / "moves"));
  for (const char* dir : {"relative", "outside", "escapes", "self", "missing"}) {
    EXPECT_TRUE(fs::is_regular_file(ws / dir / "radur.toml")) << dir;
  }

  // A name must start with the full backup prefix and may carry a suffix such as ".3". One letter
  // short (".ba") or one letter in front ("xconfig") is enough to be passed over.
  const struct {
    const char* name;
    bool selected;
  } backups[] = {{"config.toml.bak", true},       {"integrations.toml.bak.3", true}, {"config.toml.ba", false},
                 {"xconfig.toml.bak", false},      {"integrations.toml.ba", false}};
  for (const auto& b : backups) {
    testing::write_file(home / b.name, "x");
    EXPECT_EQ(select_backup_file(fs::directory_entry(home / b.name)).has_value(), b.selected) << b.name;
  }
  // The name starts like a backup's, but a directory is not selected.
  fs::create_directories(home / "config.toml.bak.dir");
  EXPECT_FALSE(select_backup_file(fs::directory_entry(home / "config.toml.bak.dir")));
}

TEST_F(KernelTest, BootRefusals) {
  struct Case {
    std::string config;
    // Its form picks the comparison below: text ending in a full stop has only to begin the
    // message, other text must equal it, and empty text leaves just the error kind to check.
    std::string_view text;
  };
  // The first two cases differ in letter case alone: "HTTP" is an unknown backend, while "http" is
  // known and fails later for want of its URL.
  const Case cases[] = {
      {"[memory]\nvector_backend = \"HTTP\"\n", "Boot failed: Unknown vector_backend: \"HTTP\""},
      {"[memory]\nvector_backend = \"http\"\n", "Boot failed: vector_backend = \"http\" requires vector_store_url"},
      {"api_listen = [\n", ""},  // a configuration that does not read
      {"[external_auth]\nenabled = true\n", "Boot failed: [external_auth] is enabled but CORVEXA_STATE_SECRET is unset."},
      {"[tool_exec]\nkind = \"ssh\"\n",
       "Boot failed: Invalid [tool_exec] config: tool_exec.kind = \"ssh\" but [tool_exec.ssh] subtable is missing"},
      {"[tool_exec]\nkind = \"daytona\"\n[tool_exec.daytona]\napi_url = \" \"\n",
       "Boot failed: Invalid [tool_exec] config: tool_exec.daytona.api_url is empty"},
      {"[tool_exec]\ndefault_timeout_secs = 0\n",
       "Boot failed: Invalid [tool_exec] config: tool_exec.default_timeout_secs is 0, which would fail every local "
       "command immediately; omit the key to inherit tool_timeout_secs"},
  };
  for (const auto& c : cases) {
    testing::write_file(home_ / "config.toml", c.config);
    auto booted = boot(home_.path());
    ASSERT_FALSE(booted) << c.config;
    if (c.text.ends_with('.')) {
      EXPECT_TRUE(booted.error().display().starts_with(c.text)) << booted.error().display();
    } else if (!c.text.empty()) {
      EXPECT_EQ(booted.error().display(), c.text);
    } else {
      // Null when the error holds another variant, so this has to stop the test before the next
      // line dereferences it.
      ASSERT_NE(booted.error().corvexa(), nullptr);
      EXPECT_EQ(booted.error().corvexa()->kind(), types::CorvexaError::Kind::Config);
    }
  }
}

TEST(BootStages, EveryStageIsARealStepInItsPlaceAroundTheAssembly) {
  const std::vector<std::string_view> names = boot_stage_names();
  // Position in the list; a name that is absent yields names.size() and so compares as later than
  // every stage.
  auto at = [&](std::string_view n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
  EXPECT_LT(at("memory_substrate"), at("default_driver_chain"));
  EXPECT_LT(at("default_driver_chain"), at("assembly"));
  EXPECT_LT(at("assembly"), at("agent_restoration"));
  EXPECT_LT(at("agent_restoration"), at("default_assistant"));
  // The parts are filled before the kernel exists, the rest takes the kernel.
  EXPECT_EQ(at(kAssemblyStage), static_cast<long>(parts_stages().size()));
  // The one in the middle is the assembly, which stands in neither table.
  EXPECT_EQ(names.size(), parts_stages().size() + 1 + kernel_stages().size());
  for (const auto& stage : parts_stages()) EXPECT_NE(stage.step, nullptr) << stage.name;
  for (const auto& stage : kernel_stages()) EXPECT_NE(stage.step, nullptr) << stage.name;
  // Names are unique, so a log line's stage names one step.
  auto sorted = names;
  // adjacent_find compares neighbours only, so duplicates must be brought together first; sorting
  // a copy leaves the boot order in names intact.
  std::ranges::sort(sorted);
  EXPECT_EQ(std::ranges::adjacent_find(sorted), sorted.end());
}

TEST(KernelErrorText, EachVariantShowsItsText) {
  EXPECT_EQ(KernelError(types::CorvexaError::radur_not_found("x")).display(),
            types::CorvexaError::radur_not_found("x").display());
  EXPECT_EQ(KernelError(KernelError::Hand{"no hand"}).display(), "no hand");
  // The prefix is added without looking at the text, so a text that already carries it shows it
  // twice.
  EXPECT_EQ(KernelError(KernelError::WasmSandbox{"WASM execution failed: t"}).display(),
            "WASM execution failed: WASM execution failed: t");
  EXPECT_EQ(KernelError(KernelError::Python{"timeout"}).display(), "Python execution failed: timeout");
  EXPECT_EQ(KernelError(KernelError::Backpressure{""}).display(), "Backpressure: ");
}

TEST(StubDriverTest, FailsWithTheMissingKeyText) {
  StubDriver stub;
  auto r = stub.complete({});
  ASSERT_FALSE(r);
  // The constant only has to occur in the message, which may have more around it.
  EXPECT_NE(r.error().display().find(kNoProviderConfigured), std::string::npos);
  EXPECT_FALSE(stub.is_configured());
}

TEST_F(KernelTest, NonLocalToolExecBootsWithTheWarningThatCommandsStayOnTheHost) {
  testing::LogCapture log(core::log::Level::Warn);
  boot_kernel("[tool_exec]\nkind = \"ssh\"\n[tool_exec.ssh]\nhost = \"build.example\"\nuser = \"ci\"\n");
  EXPECT_EQ(log.count(std::string(types::kNonLocalToolExecWarning) + " configured_backend=ssh"), 1u) << log.text();
  boot_kernel("[tool_exec]\nkind = \"local\"\n");
  // The capture spans both boots, so a count still at 1 means that the local backend added no
  // warning.
  EXPECT_EQ(log.count("configured_backend="), 1u);
}

TEST_F(KernelTest, ConfigWarningsAreLoggedAfterClampingInCheckOrder) {
  testing::LogCapture log(core::log::Level::Warn);
  // The cron job count is clamped to 10000 before the checks, so only the two
  // other findings are logged, in the order of the checks.
  boot_kernel("max_cron_jobs = 20000\ncron_session_max_messages = 2001\nlog_level = \"LOUD\"\n");
  const std::string logged = log.text();
  // The level is reported in lower case, though the file says "LOUD".
  const auto level = logged.find("Config: log_level 'loud' is not a recognised level");
  const auto cron = logged.find("Config: cron_session_max_messages = 2001 exceeds the substrate persistence ceiling");
  EXPECT_NE(level, std::string::npos) << logged;
  EXPECT_NE(cron, std::string::npos) << logged;
  // The file sets the cron key before log_level, so the order in the log cannot come from the
  // order of the keys.
  EXPECT_LT(level, cron);
  EXPECT_EQ(log.count("max_cron_jobs"), 0u);
  EXPECT_EQ(kernel_->config_snapshot()->max_cron_jobs, 10000u);
}

}  // namespace
}  // namespace corvexa::kernel
