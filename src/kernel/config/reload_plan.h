#pragma once

// What a configuration reload found: the live configuration compared with a
// newly loaded one, each difference sorted into an action the running kernel
// can take now, a reason only a restart applies it, or a note for a change
// that takes effect once the new configuration is installed. Pure values;
// the builder takes no lock and may run on any thread.

#include <cstdint>
#include <string>
#include <vector>

#include "types/config/kernel_config.h"

namespace corvexa::kernel {

// One change the running kernel applies at once. Only `ReloadLogLevel`
// carries data (the new level).
struct HotAction {
  enum class Kind : std::uint8_t {
    ReloadChannels,
    ReloadSkills,
    UpdateUsageFooter,
    UpdateApprovalPolicy,
    UpdateCronConfig,
    UpdateWebhookConfig,
    ReloadExtensions,
    ReloadMcpServers,
    ReloadA2aConfig,
    ReloadFallbackProviders,
    ReloadCredentialPools,
    ReloadProviderUrls,
    UpdateDefaultModel,
    UpdateToolPolicy,
    UpdateProactiveMemory,
    ReloadProviderApiKeys,
    ReloadProxy,
    UpdateDashboardCredentials,
    ReloadTaintRules,
    ReloadLogLevel,
    ReloadAuth,
    UpdateTriggersConfig,
    UpdateQueueConcurrency,
    UpdateBudget,
    ReloadExternalAuth,
  };
  Kind kind;
  std::string level;  // ReloadLogLevel only

  friend bool operator==(const HotAction&, const HotAction&) = default;
};

// The variant's name ("ReloadChannels"); ReloadLogLevel("debug") with its
// level quoted and escaped.
std::string hot_action_text(const HotAction& action);

// What the running kernel can do that changes a comparison's outcome.
struct ReloadCaps {
  bool log_reloader_installed = false;
};

struct ReloadPlan {
  std::vector<std::string> restart_reasons;  // in check order
  std::vector<HotAction> hot_actions;        // in check order, each once
  std::vector<std::string> noop_changes;     // in check order
  bool restart_required = false;             // exactly when restart_reasons is not empty
  bool config_swapped = false;               // set by the reload once installed

  bool has_changes() const { return restart_required || !hot_actions.empty() || !noop_changes.empty(); }
  // Writes the plan to the log: "no changes detected" alone, or the restart
  // reasons (one warning), each queued action and each note.
  void log_summary() const;
};

// Why a reload changed nothing: the file did not load or did not pass the
// checks. The text begins "Config reload failed; live config unchanged: ".
struct ReloadError {
  std::string text;
  const std::string& display() const { return text; }
};

// Compares every top-level setting of `live` and `next` in a fixed order.
// Never fails; a section that cannot be compared counts as changed.
ReloadPlan build_reload_plan_with_caps(const types::KernelConfig& live, const types::KernelConfig& next,
                                       ReloadCaps caps);

}  // namespace corvexa::kernel
