// The facade's per-agent setters on a booted kernel: what each stores, what
// a failed save of the agent's row puts back, and what follows on disk.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <stop_token>
#include <thread>
#include <string>
#include <vector>

#include "core/fs.h"
#include "kernel/api/corvexa_kernel_api.h"
#include "kernel/kernel_fixture.h"
#include "types/manifest/forms/radur_manifest_toml.h"

namespace corvexa::kernel {
namespace {

using testing::KernelTest;

// Compares up to three copies of an agent's manifest after a setter call: the registry entry, the
// stored row and radur.toml. The tests that end in a refused save first note or set a value, then
// call refuse_agent_saves() so that the next setter fails and the earlier value must still be
// there. The refusal lasts for the rest of the test, so sets that have to succeed come before it.
// The last test leaves the setters and follows tasks tied to an agent through a kill.
class RadurSettersTest : public KernelTest {
 protected:
  CorvexaKernelApi api() { return CorvexaKernelApi(kernel_); }

  // Returns void because gtest's ASSERT macros return from the function they stand in. A failed
  // statement ends this helper and marks the test failed, while the calling test runs on.
  void sql(const std::string& statement) {
    auto connection = kernel_->memory_substrate()->pool()->get();
    ASSERT_TRUE(connection);
    ASSERT_TRUE((*connection)->execute_batch(statement)) << statement;
  }
  // From here on every save of an agent row fails.
  void refuse_agent_saves() {
    // SQLite fires BEFORE INSERT triggers for upserts and INSERT OR REPLACE too, so saving an
    // existing row again is refused just like a first save.
    sql("CREATE TRIGGER refuse_agent_save BEFORE INSERT ON agents BEGIN SELECT RAISE(ABORT, 'refused'); END");
  }
  // Finds the file through the registry entry, so the agent must be registered and have a
  // workspace. An unreadable file is parsed as empty text, and text that does not parse yields a
  // default manifest, each with a failure recorded.
  types::RadurManifest on_disk(const types::RadurId& id) {
    const auto entry = kernel_->radur_registry().get(id);
    EXPECT_TRUE(entry && entry->manifest.workspace);
    auto text = core::read_file(std::filesystem::path(*entry->manifest.workspace) / "radur.toml");
    EXPECT_TRUE(text);
    auto manifest = types::manifest_from_toml_text(text.value_or(""));
    EXPECT_TRUE(manifest);
    return manifest.value_or(types::RadurManifest{});
  }
};

TEST_F(RadurSettersTest, SkillListsAreStoredWithTheSwitchOffAndPutBackWhenTheSaveFails) {
  auto m = manifest("skilled");
  // Starts with skills switched off, so the check of the flag below proves that setting a list
  // turns them back on.
  m.skills_disabled = true;
  const auto id = kernel_->spawn_radur(m);
  ASSERT_TRUE(id) << id.error().display();
  ASSERT_TRUE(api().set_radur_skills(*id, {"web-research", "notes"}));
  const auto entry = kernel_->radur_registry().get(*id);
  EXPECT_EQ(entry->manifest.skills, (std::vector<std::string>{"web-research", "notes"}));
  EXPECT_FALSE(entry->manifest.skills_disabled);
  EXPECT_EQ(on_disk(*id).skills, entry->manifest.skills) << "radur.toml carries the list";
  EXPECT_EQ(stored_agent(*id)->manifest.skills, entry->manifest.skills) << "so does the stored row";

  ASSERT_TRUE(api().set_radur_skills(*id, {}));
  EXPECT_TRUE(kernel_->radur_registry().get(*id)->manifest.skills.empty()) << "an empty list grants every skill";

  // The list is empty at this point, so finding it empty after the refused set of "other" means
  // the earlier value is back.
  refuse_agent_saves();
  ASSERT_FALSE(api().set_radur_skills(*id, {"other"}));
  EXPECT_TRUE(kernel_->radur_registry().get(*id)->manifest.skills.empty()) << "the failed save is undone";
  EXPECT_TRUE(on_disk(*id).skills.empty()) << "and no file is written";

  // The trigger is still in place, yet the expected error names the missing agent and not a
  // refused save.
  const auto unknown = types::RadurId::random();
  const auto missing = api().set_radur_skills(unknown, {"web"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "Radur not found: " + unknown.to_string());
}

TEST_F(RadurSettersTest, NamedWorkspacesGetFoldersInsideTheRootOnly) {
  const auto id = spawn("librarian");
  types::WorkspaceDecl inside;
  inside.path = "shared/handbook";
  types::WorkspaceDecl escaping;
  escaping.path = "../outside";
  // Both declarations go in one call, and the escaping one does not make it fail. "../outside"
  // would resolve to a sibling of the root, which is where the test looks for a folder that must
  // not exist.
  ASSERT_TRUE(api().set_radur_workspaces(id, {{"handbook", inside}, {"escape", escaping}}));
  const auto root = kernel_->config_snapshot()->effective_workspaces_dir();
  EXPECT_TRUE(std::filesystem::is_directory(root / "shared" / "handbook"));
  EXPECT_FALSE(std::filesystem::exists(root.parent_path() / "outside")) << "a declaration leaving the root gets no folder";
  EXPECT_EQ(kernel_->radur_registry().get(id)->manifest.workspaces.size(), 2u) << "but it is stored as given";
  EXPECT_EQ(on_disk(id).workspaces.size(), 2u);

  refuse_agent_saves();
  ASSERT_FALSE(api().set_radur_workspaces(id, {}));
  EXPECT_EQ(kernel_->radur_registry().get(id)->manifest.workspaces.size(), 2u) << "the failed save is undone";
}

// An OpenRouter model is checked against OpenRouter's live list only while
// that list is fresh; a missing or stale list lets every model through.
TEST_F(RadurSettersTest, OpenRouterModelsMustBeOnAFreshLiveList) {
  const auto id = spawn("router");
  // Gives OpenRouter a live list of one model, stamped `at`. The list is attached to a provider by
  // id, so the provider is added first when absent; the null check lets a test call this more than
  // once.
  const auto listed_at = [&](core::Timestamp at) {
    kernel_->update_model_catalog([&](runtime::catalog::ModelCatalog& catalog) {
      if (catalog.get_provider("openrouter") == nullptr) {
        types::ProviderInfo openrouter;
        openrouter.id = "openrouter";
        catalog.add_provider(std::move(openrouter));
      }
      catalog.set_provider_available_models("openrouter", {"vendor/known-model"}, at);
    });
  };
  ASSERT_TRUE(api().set_radur_model(id, "vendor/unlisted-model", "openrouter")) << "no live list yet";

  listed_at(core::now_utc());
  // Taken after the first switch has succeeded, so a refused switch must leave that switch's
  // result in place.
  const auto before = kernel_->radur_registry().get(id)->manifest.model;
  const auto refused = api().set_radur_model(id, "vendor/other-model", "openrouter");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "Invalid input: OpenRouter model 'vendor/other-model' is not in the live catalog");
  EXPECT_EQ(kernel_->radur_registry().get(id)->manifest.model, before) << "nothing changed";
  // The provider prefix is dropped before the name is looked up and stored:
  // "openrouter/vendor/known-model" matches the listed "vendor/known-model" and is kept in that
  // form.
  EXPECT_TRUE(api().set_radur_model(id, "openrouter/vendor/known-model", "openrouter")) << "the prefix is optional";
  EXPECT_EQ(kernel_->radur_registry().get(id)->manifest.model.model, "vendor/known-model");

  // By the time of the check the list is at least the full freshness period old, which counts as
  // stale, so the model refused above now passes.
  listed_at(core::now_utc() - runtime::catalog::kLiveModelListFreshness);
  EXPECT_TRUE(api().set_radur_model(id, "vendor/other-model", "openrouter")) << "a stale list checks nothing";
}

// Compares the whole model table, because a switch changes the provider as well as the model name
// and putting back only one of them would leave a mixed table.
TEST_F(RadurSettersTest, AModelSwitchWhoseSaveFailsPutsTheWholeModelTableBack) {
  const auto id = spawn("switcher");
  const auto before = kernel_->radur_registry().get(id)->manifest.model;
  refuse_agent_saves();
  ASSERT_FALSE(api().set_radur_model(id, "gpt-made-up", "openai"));
  EXPECT_EQ(kernel_->radur_registry().get(id)->manifest.model, before);
}

// Work started for an agent ends when the agent is killed; work started for
// an agent already gone is stopped before it begins.
TEST_F(RadurSettersTest, AnAgentsOwnTasksStopWhenItIsKilled) {
  const auto id = spawn("worker");
  std::promise<bool> stopped;
  // Polls the token every 5 ms and reports what it saw. The deadline bounds the loop: if no stop
  // comes within two minutes the promise gets false, and the test fails instead of hanging.
  kernel_->spawn_radur_task(id, "test_agent_task", [&stopped](std::stop_token stop) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!stop.stop_requested() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stopped.set_value(stop.stop_requested());
  });
  ASSERT_TRUE(kernel_->kill_radur(id));
  // The future may be taken after the value is set, since the shared state keeps it. It therefore
  // does not matter whether the task ends during the kill or after it.
  auto ended = stopped.get_future();
  EXPECT_TRUE(ended.get()) << "the kill stops the task";

  std::promise<bool> late;
  // Uses the killed agent's id. The callback still runs, which is what sets the promise, but it
  // must find its token already stopped.
  kernel_->spawn_radur_task(id, "test_late_task",
                            [&late](std::stop_token stop) { late.set_value(stop.stop_requested()); });
  EXPECT_TRUE(late.get_future().get()) << "an agent already gone has its task stopped at once";
}

}  // namespace
}  // namespace corvexa::kernel
