// The reload plan: what each kind of change between the live and a new
// configuration becomes (a hot action, a restart reason or a note), and the
// checks a candidate configuration must pass before it may be installed.

#include "kernel/config/reload_plan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "kernel/config/reload_validation.h"

namespace corvexa::kernel {
namespace {

using Kind = HotAction::Kind;
using types::KernelConfig;

// The cases fill this by position, so the order of the fields matters: {{}, {"UpdateBudget"}, {}}
// means one hot action, with no restart reason and no note.
struct Expected {
  std::vector<std::string> restart;
  std::vector<std::string> hot;
  std::vector<std::string> notes;
};

// Restart reasons and notes are already text and are copied; hot actions are turned into text with
// their argument, as in ReloadLogLevel("debug"), so one string comparison covers both kind and
// value.
Expected outcome(const ReloadPlan& plan) {
  Expected e{plan.restart_reasons, {}, plan.noop_changes};
  for (const auto& action : plan.hot_actions) e.hot.push_back(hot_action_text(action));
  return e;
}

// Each case makes one small edit to a default configuration and compares all three lists, so a
// change that lands in the wrong list, or in two of them, fails.
TEST(ReloadPlanTest, EachChangeIsSortedIntoItsOutcome) {
  const struct {
    std::string_view name;
    std::function<void(KernelConfig&)> change;
    Expected expected;
    // Off unless a case asks for it. The two log level cases make the same edit and differ only
    // here: with a reloader it is a hot action, without one a restart reason.
    bool log_reloader = false;
  } cases[] = {
      {"nothing", [](KernelConfig&) {}, {}},
      {"dashboard password", [](KernelConfig& c) { c.dashboard_pass = "x"; }, {{}, {"UpdateDashboardCredentials"}, {}}},
      {"channels and sanitize raise one channel reload",
       [](KernelConfig& c) {
         // Two different sections lead to the same action, which must appear once and not once per
         // section.
         c.channels.entries.insert_or_assign("a", serde::Value::uinteger(1));
         c.sanitize.entries.insert_or_assign("b", serde::Value::uinteger(1));
       },
       {{}, {"ReloadChannels"}, {}}},
      {"two passkey keys give one reason",
       [](KernelConfig& c) {
         // Both keys belong to one group, so the reason names the group and is not repeated for
         // the second key.
         c.passkey_enabled = true;
         c.passkey_rp_id = "x";
       },
       {{"passkey config changed (passkey_enabled / passkey_rp_id / passkey_rp_origin)"}, {}, {}}},
      {"log level with a reloader", [](KernelConfig& c) { c.log_level = "debug"; }, {{}, {"ReloadLogLevel(\"debug\")"}, {}},
       true},
      {"log level without a reloader",
       [](KernelConfig& c) { c.log_level = "debug"; },
       {{"log_level: info -> debug (no log reloader installed; restart required)"}, {}, {}}},
      {"home dir with a trailing separator", [](KernelConfig& c) { c.home_dir = c.home_dir.string() + "/"; }, {}},
      {"api_listen and proxy together",
       [](KernelConfig& c) {
         // The two edits are sorted independently: the address gives a restart reason and the
         // proxy still gives its hot action.
         c.api_listen = "127.0.0.1:9999";
         c.proxy.http_proxy = "http://p:1";
       },
       {{"api_listen changed: 127.0.0.1:4545 -> 127.0.0.1:9999"}, {"ReloadProxy"}, {}}},
      {"mode", [](KernelConfig& c) { c.mode = types::KernelMode::Dev; },
       {{"mode: Default -> Dev (Stable-mode skill-registry freeze is applied at boot; restart required)"}, {}, {}}},
      {"rate limit needs a restart", [](KernelConfig& c) { c.rate_limit.ws_debounce_ms = 5; },
       {{"rate_limit changed (restart required)"}, {}, {}}},
      {"reload section needs a restart", [](KernelConfig& c) { c.reload.debounce_ms = 1; },
       {{"reload changed (restart required)"}, {}, {}}},
      {"network section", [](KernelConfig& c) { c.network.max_peers = 3; }, {{"network config changed"}, {}, {}}},
      {"budget", [](KernelConfig& c) { c.budget.max_daily_usd = 5; }, {{}, {"UpdateBudget"}, {}}},
      {"webhook section appears", [](KernelConfig& c) { c.webhook_triggers.emplace(); },
       {{}, {"UpdateWebhookConfig"}, {}}},
      {"trigger depth and cooldown",
       [](KernelConfig& c) {
         // One section can feed two lists: the cooldown is a hot update, while the depth is only
         // noted because it takes effect with the swapped configuration.
         c.triggers.max_depth = 9;
         c.triggers.cooldown_secs = 1;
       },
       {{}, {"UpdateTriggersConfig"}, {"triggers depth / workflow timeout changed (effective on next event via config swap)"}}},
      {"task board",
       [](KernelConfig& c) { c.task_board.max_retries = 2; },
       {{}, {}, {"task_board config changed (effective immediately — the sweeper re-reads its knobs each tick and "
                 "assignee_wake is read per task post)"}}},
      {"api key is a note", [](KernelConfig& c) { c.api_key = "k"; },
       {{}, {}, {"api_key changed (effective immediately via config swap)"}}},
      {"provider key variables", [](KernelConfig& c) { c.provider_api_keys["openai"] = "OTHER"; },
       {{}, {"ReloadProviderApiKeys"}, {}}},
      {"privacy on next use", [](KernelConfig& c) { c.privacy.mode = types::PrivacyMode::Redact; },
       {{}, {}, {"privacy changed (effective on next message/request)"}}},
      {"telemetry and canvas need a restart",
       [](KernelConfig& c) {
         // The lists are compared in order, so this case also fixes that telemetry is reported
         // before canvas.
         c.telemetry.prometheus_enabled = false;
         c.canvas.enabled = true;
       },
       {{"telemetry changed (restart required)", "canvas changed (restart required)"}, {}, {}}},
      {"llm is a note", [](KernelConfig& c) { c.llm.auxiliary[types::AuxTask::Title] = {"openai:gpt"}; },
       {{}, {}, {"llm.auxiliary changed (AuxClient rebuilt on config swap)"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const KernelConfig live;
    // Starting from a copy ensures that the edit made by the case is the only difference the plan
    // can find.
    KernelConfig next = live;
    c.change(next);
    // The capabilities are passed in, so the plan can be built without a kernel or a real log
    // reloader.
    const ReloadPlan plan = build_reload_plan_with_caps(live, next, ReloadCaps{c.log_reloader});
    const Expected got = outcome(plan);
    EXPECT_EQ(got.restart, c.expected.restart);
    EXPECT_EQ(got.hot, c.expected.hot);
    EXPECT_EQ(got.notes, c.expected.notes);
    // The flag must agree with the list: it is set exactly when there is at least one restart
    // reason.
    EXPECT_EQ(plan.restart_required, !c.expected.restart.empty());
    // Notes count as changes too. A plan holding only a note, such as the one for api_key, needs
    // no action but is not empty.
    EXPECT_EQ(plan.has_changes(), !(got.restart.empty() && got.hot.empty() && got.notes.empty()));
    // Building a plan only describes the differences; the swap belongs to the kernel's
    // reload_config().
    EXPECT_FALSE(plan.config_swapped);
  }
}

// NaN compares unequal even to itself, so a plain comparison would report a telemetry change on
// every reload of an unchanged file.
TEST(ReloadPlanTest, ANanOnBothSidesIsNoChange) {
  KernelConfig live;
  live.telemetry.sample_rate = std::nan("");
  const KernelConfig next = live;
  EXPECT_FALSE(build_reload_plan_with_caps(live, next, {}).has_changes());
}

// Every case starts from a default configuration, which the first case shows to be valid, so an
// error can only come from the case's own edit.
TEST(ReloadValidationTest, EveryProblemIsListedInOrder) {
  const struct {
    std::string_view name;
    std::function<void(KernelConfig&)> change;
    // The full list in its order; an empty one means that the configuration is accepted.
    std::vector<std::string> errors;
  } cases[] = {
      {"valid", [](KernelConfig&) {}, {}},
      {"listen and cron cap",
       [](KernelConfig& c) {
         // Two unrelated problems at once show that checking goes on after the first error.
         c.api_listen.clear();
         // One above the limit. A later case uses exactly 10000 and passes, so the limit itself is
         // allowed.
         c.max_cron_jobs = 10001;
       },
       {"api_listen cannot be empty", "max_cron_jobs exceeds reasonable limit (10000)"}},
      {"cron cap at the limit", [](KernelConfig& c) { c.max_cron_jobs = 10000; }, {}},
      {"approval timeout", [](KernelConfig& c) { c.approval.timeout_secs = 5; },
       {"approval policy: timeout_secs too small (5, min 10)"}},
      {"network without a secret", [](KernelConfig& c) { c.network_enabled = true; },
       {"network_enabled is true but network.shared_secret is empty"}},
      {"network off without a secret", [](KernelConfig& c) { c.network_enabled = false; }, {}},
      {"unknown vector backend", [](KernelConfig& c) { c.memory.vector_backend = "HTTP"; },
       {"memory.vector_backend: unknown backend \"HTTP\" (expected \"http\" or \"sqlite\")"}},
      {"http vector backend without a URL", [](KernelConfig& c) { c.memory.vector_backend = "http"; },
       {"memory.vector_backend = \"http\" requires memory.vector_store_url"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KernelConfig config;
    c.change(config);
    const auto checked = validate_config_for_reload_with_state_secret(config, std::nullopt);
    // Success is turned into an empty list, so one comparison serves valid and invalid cases, and
    // error() is read only when there is one.
    EXPECT_EQ(checked ? std::vector<std::string>{} : checked.error(), c.errors);
  }
}

}  // namespace
}  // namespace corvexa::kernel
