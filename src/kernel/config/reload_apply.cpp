// The kernel's configuration reload: load over the live configuration,
// check, plan, and, as the running `[reload]` mode allows, apply the hot
// actions and install the new configuration.

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/log.h"
#include "kernel/boot/first_stage.h"
#include "kernel/config/reload_load.h"
#include "kernel/config/reload_validation.h"
#include "kernel/corvexa_kernel.h"
#include "kernel/mcp/mcp_subsystem.h"
#include "llm/openai/driver_cache.h"
#include "runtime/tools/process/command_queue.h"

namespace corvexa::kernel {

namespace {

using core::log::Level;
using Kind = HotAction::Kind;

constexpr std::string_view kMcpReconnectTask = "mcp_reconnect";
constexpr std::string_view kReloadFailed = "Config reload failed; live config unchanged: ";

ReloadError reload_failure(std::string_view cause) { return ReloadError{std::string(kReloadFailed) + std::string(cause)}; }

// A dollar amount or threshold in its shortest decimal form (5, 0.5).
std::string shortest(double value) { return fmt::format("{}", value); }

}  // namespace

bool CorvexaKernel::set_log_reloader(LogReloader reloader) {
  std::lock_guard guard(log_reloader_mutex_);
  if (log_reloader_) return false;
  log_reloader_ = std::move(reloader);
  return true;
}

void CorvexaKernel::update_budget_config(const std::function<void(types::BudgetConfig&)>& edit) {
  std::lock_guard guard(config_mutex_);
  auto copy = std::make_shared<types::BudgetConfig>(*budget_);
  edit(*copy);
  budget_ = std::move(copy);
}

void CorvexaKernel::apply_hot_actions(const ReloadPlan& plan, const types::KernelConfig& next) {
  const auto info = [](std::string text) { core::log::event(Level::Info, text); };
  const auto flush_drivers = [this] {
    if (wiring_.cache) wiring_.cache->clear();
  };
  for (const HotAction& action : plan.hot_actions) {
    switch (action.kind) {
      case Kind::UpdateDashboardCredentials:
        info("Hot-reload: dashboard credentials updated — config swap is sufficient");
        break;
      case Kind::UpdateUsageFooter:
        info(fmt::format("Hot-reload: usage footer mode updated to {} (takes effect on next response)",
                         types::display_name(next.usage_footer)));
        break;
      case Kind::UpdateWebhookConfig:
        info(fmt::format("Hot-reload: webhook trigger config updated (enabled={})",
                         next.webhook_triggers && next.webhook_triggers->enabled));
        break;
      case Kind::ReloadTaintRules:
        info("Hot-reload: [[taint_rules]] registry updated — next MCP scan will see new rule sets without reconnect");
        break;
      case Kind::ReloadProxy:
        info("Hot-reload: proxy config changed — reinitializing HTTP proxy env");
        apply_outbound_proxy(next.proxy);
        flush_drivers();
        break;
      case Kind::UpdateDefaultModel:
        info(fmt::format("Hot-reload: updating default model to {}/{}", next.default_model.provider,
                         next.default_model.model));
        flush_drivers();
        break;
      case Kind::ReloadFallbackProviders:
        info(fmt::format("Hot-reload: fallback provider chain updated ({} provider(s))", next.fallback_providers.size()));
        flush_drivers();
        break;
      case Kind::ReloadCredentialPools: {
        info("Hot-reload: credential pool config changed — rebuilding pools");
        auto pools = build_credential_pools(next);
        {
          std::lock_guard guard(config_mutex_);
          wiring_.pools = std::move(pools);
        }
        flush_drivers();
        break;
      }
      case Kind::ReloadProviderUrls:
        info("Hot-reload: applying provider URL overrides");
        flush_drivers();
        break;
      case Kind::ReloadProviderApiKeys:
        info("Hot-reload: provider API keys changed — flushing driver cache");
        flush_drivers();
        break;
      case Kind::UpdateApprovalPolicy:
        info("Hot-reload: updating approval policy");
        approvals_->update_policy(next.approval);
        break;
      case Kind::UpdateToolPolicy:
        info(fmt::format("Hot-reload: updating tool policy ({} global rules, {} agent rules)",
                         next.tool_policy.global_rules.size(), next.tool_policy.radur_rules.size()));
        break;
      case Kind::ReloadAuth:
        info(fmt::format("Hot-reload: rebuilding AuthManager ({} users, {} tool groups)", next.users.size(),
                         next.tool_policy.groups.size()));
        auth_->replace(next.users, next.tool_policy.groups);
        break;
      case Kind::UpdateCronConfig:
        info(fmt::format("Hot-reload: updating cron config (max_jobs={})", next.max_cron_jobs));
        break;
      case Kind::UpdateTriggersConfig:
        core::log::event(Level::Info, "Hot-reload: updating trigger cooldown / per-event budget",
                         {{"cooldown_secs", next.triggers.cooldown_secs},
                          {"max_per_event", std::max<std::uint64_t>(next.triggers.max_per_event, 1)}});
        break;
      case Kind::UpdateQueueConcurrency: {
        const auto& lanes = next.queue.concurrency;
        info(fmt::format("Hot-reload: resizing lane semaphores (main={}, cron={}, subagent={}, trigger={})",
                         lanes.main_lane, lanes.cron_lane, lanes.subagent_lane, lanes.trigger_lane));
        using runtime::tools::process::Lane;
        command_queue_->resize_lane(Lane::Main, static_cast<std::uint32_t>(lanes.main_lane));
        command_queue_->resize_lane(Lane::Cron, static_cast<std::uint32_t>(lanes.cron_lane));
        command_queue_->resize_lane(Lane::Subagent, static_cast<std::uint32_t>(lanes.subagent_lane));
        command_queue_->resize_lane(Lane::Trigger, static_cast<std::uint32_t>(lanes.trigger_lane));
        break;
      }
      case Kind::UpdateProactiveMemory:
        info("Hot-reload: updating proactive memory config");
        break;
      case Kind::UpdateBudget: {
        const auto& b = next.budget;
        info(fmt::format("Hot-reload: updating budget caps (hourly=${}, daily=${}, monthly=${}, alert={}, tokens/hr={})",
                         shortest(b.max_hourly_usd), shortest(b.max_daily_usd), shortest(b.max_monthly_usd),
                         shortest(b.alert_threshold), b.default_max_llm_tokens_per_hour));
        update_budget_config([&b](types::BudgetConfig& live) { live = b; });
        break;
      }
      case Kind::ReloadLogLevel: {
        std::lock_guard guard(log_reloader_mutex_);
        if (!log_reloader_) {
          core::log::event(Level::Warn, fmt::format("Hot-reload: log_level changed to {} but no reloader is installed; "
                                                    "restart required for the new filter to take effect",
                                                    action.level));
        } else if (auto changed = log_reloader_(action.level); !changed) {
          core::log::event(Level::Warn,
                           fmt::format("Hot-reload: log_level update to {} failed: {}", action.level, changed.error()));
        } else {
          info("Hot-reload: log_level updated to " + action.level);
        }
        break;
      }
      case Kind::ReloadExtensions: {
        info("Hot-reload: reloading MCP catalog");
        const std::size_t entries = mcp_catalog_reload(*this);
        info(fmt::format("Hot-reload: reloaded {} MCP catalog entry/entries", entries));
        break;
      }
      case Kind::ReloadMcpServers:
        // The servers are reconnected by a task started once the new
        // configuration is installed (reload_config), which it reads.
        info("Hot-reload: MCP server config updated");
        break;
      case Kind::ReloadChannels:
      case Kind::ReloadSkills:
      case Kind::ReloadA2aConfig:
      case Kind::ReloadExternalAuth:
        // These components read their settings from the live configuration
        // when they next run; installing it is all a reload can do for them.
        info("Hot-reload: " + hot_action_text(action) + " — effective through the config swap");
        break;
    }
  }
  prompt_metadata_.clear();
}

std::expected<ReloadPlan, ReloadError> CorvexaKernel::reload_config() {
  const std::shared_ptr<const types::KernelConfig> live = config_snapshot();
  auto loaded = try_load_config_over(config_path_, *live);
  if (!loaded) return std::unexpected(reload_failure(loaded.error()));
  types::KernelConfig next = std::move(*loaded);
  apply_environment_to(next);  // the boot's overrides, then the bounds
  if (auto checked = validate_config_for_reload(next); !checked) {
    return std::unexpected(reload_failure(fmt::format("validation: {}", fmt::join(checked.error(), "; "))));
  }
  ReloadCaps caps;
  {
    std::lock_guard guard(log_reloader_mutex_);
    caps.log_reloader_installed = static_cast<bool>(log_reloader_);
  }
  ReloadPlan plan = build_reload_plan_with_caps(*live, next, caps);
  plan.log_summary();
  // Files read again since the last turn are picked up whatever the plan.
  prompt_metadata_.clear();
  if (!live->reload.applies_changes()) return plan;
  if (plan.hot_actions.empty() && plan.noop_changes.empty()) return plan;

  // The folders this kernel was built over stay its own until it restarts
  // (a change of them is one of the plan's restart reasons).
  next.home_dir = home_dir_;
  next.data_dir = data_dir_;
  std::lock_guard serial(reload_mutex_);
  std::unique_lock gate(turn_gate_);
  apply_hot_actions(plan, next);
  auto installed = std::make_shared<const types::KernelConfig>(std::move(next));
  {
    std::lock_guard guard(config_mutex_);
    config_ = std::move(installed);
  }
  plan.config_swapped = true;
  const bool servers_changed = std::ranges::any_of(
      plan.hot_actions, [](const HotAction& action) { return action.kind == Kind::ReloadMcpServers; });
  if (servers_changed) {
    // Connecting takes as long as the slowest server: the reload does not
    // wait for it. A changed or removed server is disconnected there and a
    // changed or new one connected with its new entry.
    supervisor_.spawn_supervised(kMcpReconnectTask, [weak = weak_from_this()](std::stop_token) {
      const auto live = weak.lock();
      if (!live) {
        core::log::event(Level::Warn,
                         "Hot-reload: kernel self-handle dropped — MCP servers will keep stale config until next restart");
        return;
      }
      (void)kernel::reload_mcp_servers(*live);
    });
  }
  return plan;
}

}  // namespace corvexa::kernel
