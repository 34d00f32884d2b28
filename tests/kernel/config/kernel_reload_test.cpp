// The kernel's configuration reload: a file that does not load or does not
// pass the checks changes nothing; the running `[reload]` mode decides
// whether anything is applied; hot actions reach the running kernel; keys
// the file leaves out keep their live values.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/kernel_fixture.h"

namespace corvexa::kernel {
namespace {

// The failure texts checked below begin with this. It ends in a space, so a cause can be appended
// as it stands.
constexpr std::string_view kRefused = "Config reload failed; live config unchanged: ";

// Starts the tests from a kernel whose budget and queue are set explicitly, so values kept from
// before a reload can be recognised.
class KernelReloadTest : public testing::KernelTest {
 protected:
  // The 5.0 must survive a refused reload, and the 60 must survive a file that has no `[queue]`
  // section.
  void SetUp() override { boot_kernel("[budget]\nmax_daily_usd = 5.0\n[queue]\ntask_ttl_secs = 60\n"); }

  // Touches the file alone; a test then calls reload_config() itself to have the kernel read it.
  void write_config(const std::string& text) { testing::write_file(home_ / "config.toml", text); }
};

TEST_F(KernelReloadTest, AFileThatDoesNotLoadOrPassTheChecksChangesNothing) {
  const auto before = kernel_->config_snapshot();
  // The cases fail at successive stages: an unclosed bracket is not TOML, a string where a number
  // belongs is TOML but does not convert, and the last one converts but breaks two rules, whose
  // messages are joined by "; ".
  const struct {
    std::string_view name;
    std::string text;
    std::string_view cause;
  } cases[] = {
      {"syntax", "[budget\nmax_daily_usd = 1.0\n", "Config file has invalid TOML: "},
      {"wrong kind", "[budget]\nmax_daily_usd = \"lots\"\n", "Failed to deserialize config: "},
      {"two validation problems", "api_listen = \"\"\nnetwork_enabled = true\n[budget]\nmax_daily_usd = 1.0\n",
       "validation: api_listen cannot be empty; network_enabled is true but network.shared_secret is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_config(c.text);
    auto reloaded = kernel_->reload_config();
    ASSERT_FALSE(reloaded);
    // rfind() from position 0 matches only at the very start, so the detail that follows the cause
    // may vary.
    EXPECT_EQ(reloaded.error().display().rfind(std::string(kRefused) + std::string(c.cause), 0), 0u)
        << reloaded.error().display();
    EXPECT_EQ(kernel_->config_snapshot(), before);
    // The budget needs its own check because current_budget() can differ from the budget in the
    // snapshot, as the next test shows.
    EXPECT_EQ(kernel_->current_budget().max_daily_usd, 5.0);
  }
  // A missing file is an error as well, not a file that leaves out every key.
  std::filesystem::remove(home_ / "config.toml");
  auto missing = kernel_->reload_config();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(),
            std::string(kRefused) + "Config file not found: " + (home_ / "config.toml").string());
}

TEST_F(KernelReloadTest, HotChangesApplyAndLeftOutSectionsKeepTheirLiveValues) {
  std::vector<std::string> levels;
  ASSERT_TRUE(kernel_->set_log_reloader([&levels](std::string_view level) -> std::expected<void, std::string> {
    levels.emplace_back(level);
    return {};
  }));
  // Only the first reloader is accepted. It also stays in place, since `levels` receives the level
  // further down.
  EXPECT_FALSE(kernel_->set_log_reloader([](std::string_view) -> std::expected<void, std::string> { return {}; }));

  // Mixes the outcomes in one file: the log level and budget can change live, the listen address
  // needs a restart, and `[queue]` is left out.
  write_config("log_level = \"debug\"\napi_listen = \"127.0.0.1:1\"\n[budget]\nmax_daily_usd = 9.0\n");
  auto plan = kernel_->reload_config();
  ASSERT_TRUE(plan) << plan.error().display();
  // Both flags are set together: a pending restart reason does not hold back the rest of the new
  // configuration.
  EXPECT_TRUE(plan->config_swapped);
  EXPECT_TRUE(plan->restart_required);
  EXPECT_EQ(plan->restart_reasons, std::vector<std::string>{"api_listen changed: 127.0.0.1:4545 -> 127.0.0.1:1"});
  // Comparing the whole list also proves that the reloader ran exactly once.
  EXPECT_EQ(levels, std::vector<std::string>{"debug"});
  EXPECT_EQ(kernel_->current_budget().max_daily_usd, 9.0);
  const auto live = kernel_->config_snapshot();
  EXPECT_EQ(live->log_level, "debug");
  EXPECT_EQ(live->queue.task_ttl_secs, 60u) << "a section the file no longer holds keeps its live value";

  // The budget cell changes alone through the API, and a reload that
  // changes `[budget]` replaces it with the file's section.
  kernel_->update_budget_config([](types::BudgetConfig& budget) { budget.max_hourly_usd = 2.0; });
  EXPECT_EQ(kernel_->current_budget().max_hourly_usd, 2.0);
  // The API changed only the budget cell, so the cell now says 2.0 while the installed
  // configuration still says 0.0.
  EXPECT_EQ(kernel_->config_snapshot()->budget.max_hourly_usd, 0.0);
  // Repeats the log level and address of the previous file, so only the daily limit differs, 9.0
  // becoming 7.0.
  write_config("log_level = \"debug\"\napi_listen = \"127.0.0.1:1\"\n[budget]\nmax_daily_usd = 7.0\n");
  ASSERT_TRUE(kernel_->reload_config());
  // The 2.0 set through the API is gone: the cell is replaced as a whole, not merged key by key.
  EXPECT_EQ(kernel_->current_budget().max_hourly_usd, 0.0);
  EXPECT_EQ(kernel_->current_budget().max_daily_usd, 7.0);
}

TEST_F(KernelReloadTest, TheRunningModeDecidesWhetherAnythingIsApplied) {
  // A plan of restart reasons only installs nothing.
  write_config("[budget]\nmax_daily_usd = 5.0\n[queue]\ntask_ttl_secs = 60\n[rate_limit]\nws_debounce_ms = 7\n");
  // Budget and queue repeat the boot values, which leaves `[rate_limit]` as the only difference.
  auto restart_only = kernel_->reload_config();
  ASSERT_TRUE(restart_only);
  EXPECT_FALSE(restart_only->config_swapped);
  EXPECT_EQ(restart_only->restart_reasons, std::vector<std::string>{"rate_limit changed (restart required)"});
  EXPECT_EQ(kernel_->config_snapshot()->rate_limit.ws_debounce_ms, 100u);

  // Switching the mode off is itself a restart-only change, so it needs a
  // kernel booted with it.
  boot_kernel("[reload]\nmode = \"off\"\n[budget]\nmax_daily_usd = 5.0\n");
  // The file asks for hot mode, but the mode in force is the one the kernel was booted with.
  write_config("[reload]\nmode = \"hot\"\n[budget]\nmax_daily_usd = 1.0\n");
  // The second attempt must see the same differences as the first. Had the first one installed the
  // file's mode, the second would run as hot and apply the budget.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto plan = kernel_->reload_config();
    ASSERT_TRUE(plan) << plan.error().display();
    EXPECT_FALSE(plan->config_swapped);
    ASSERT_EQ(plan->hot_actions.size(), 1u);
    // The plan still names the hot action it would take, although the budget below stays at 5.0.
    EXPECT_EQ(hot_action_text(plan->hot_actions[0]), "UpdateBudget");
    EXPECT_EQ(plan->restart_reasons, std::vector<std::string>{"reload changed (restart required)"});
    EXPECT_EQ(kernel_->current_budget().max_daily_usd, 5.0);
    EXPECT_EQ(kernel_->config_snapshot()->reload.mode, types::ReloadMode::Off);
  }
}

}  // namespace
}  // namespace corvexa::kernel
