// Moving the agents that followed the old default model to the new one, and
// the notice of such a migration.

#include <fmt/format.h>

#include "core/log.h"
#include "core/serde/json_value.h"
#include "kernel/corvexa_kernel.h"

namespace corvexa::kernel {

namespace {

using Level = core::log::Level;

// Both halves must be blank or "default". An empty provider with model "default" follows, while
// provider "default" with a model named outright does not, because that agent has made half of the
// choice itself.
bool follows_default(const types::ModelConfig& model) {
  return (model.provider.empty() || model.provider == "default") && (model.model.empty() || model.model == "default");
}

// Whether the sync leaves `entry` alone (before anything is compared with
// the old default).
bool pinned_elsewhere(const types::RadurEntry& entry) {
  const auto& model = entry.manifest.model;
  // An agent that follows the default holds no copy of the old names, so there is nothing in it to
  // rewrite. The other tests keep agents that have a source file, key variable or base URL of
  // their own, even when their provider and model equal the old default.
  return follows_default(model) || entry.name == "assistant" || entry.source_toml_path || model.api_key_env ||
         model.base_url;
}

// Completes the persisted copy from a default that names a key variable;
// what the agent has of its own stays.
void complete_from_default(types::ModelConfig& model, const types::DefaultModelConfig& next) {
  // With no key variable in the new default nothing at all is copied, neither base URL nor extra
  // keys nor context window.
  if (next.api_key_env.empty()) return;
  if (!model.api_key_env) model.api_key_env = next.api_key_env;
  if (next.base_url && !model.base_url) model.base_url = next.base_url;
  for (const auto& [key, value] : next.extra_keys) {
    if (!model.extra_params.contains(key)) model.extra_params.emplace(key, core::serde::value_to_json(value));
  }
  if (next.context_window && !model.context_window) model.context_window = next.context_window;
}

}  // namespace

// Answers one (agent name, error) pair for each agent that could not be moved or saved; a failure
// never stops the loop.
std::vector<std::pair<std::string, std::string>> CorvexaKernel::sync_default_model_agents(
    std::string_view old_provider, const std::optional<std::string>& old_model,
    const types::DefaultModelConfig& next) {
  std::vector<std::pair<std::string, std::string>> failures;
  for (const auto& entry : registry_.list()) {
    if (pinned_elsewhere(*entry)) continue;
    const auto& model = entry->manifest.model;
    if (model.provider != old_provider) continue;
    // Without `old_model` the provider alone decides: agents on p/x and p/y both move. With
    // `old_model` "x" only p/x does.
    if (old_model && model.model != *old_model) continue;
    const bool moved = registry_.update(entry->id, [&](types::RadurEntry& live) {
      live.manifest.model.provider = next.provider;
      live.manifest.model.model = next.model;
    });
    if (!moved) {
      const std::string error = types::CorvexaError::radur_not_found(entry->id.to_string()).display();
      core::log::event(Level::Error, "Failed to update agent model/provider during default-model sync",
                       {{"radur", entry->name}, {"error", error}});
      failures.emplace_back(entry->name, error);
      continue;
    }
    // Read again after the update, so the saved row is built on the entry that already carries the
    // new provider and model. An agent gone by now is skipped and not counted as a failure.
    const auto fresh = registry_.get(entry->id);
    if (!fresh) continue;
    // A copy, so what complete_from_default fills in goes to the stored row only; the registry
    // entry receives just the provider and the model.
    types::RadurEntry stored = *fresh;
    complete_from_default(stored.manifest.model, next);
    if (auto saved = store_.save_radur(stored); !saved) {
      const std::string error = saved.error().display();
      core::log::event(Level::Error, "Failed to persist agent after default-model sync",
                       {{"radur", entry->name}, {"error", error}});
      // The live entry is not rolled back: the agent runs on the new model although its row was
      // not written, and the caller learns of it from this pair.
      failures.emplace_back(entry->name, error);
    }
  }
  return failures;
}

void CorvexaKernel::notify_model_migrated(std::string_view radur_id, std::string_view provider,
                                          std::string_view old_model, std::string_view new_model,
                                          std::string_view reason) {
  // One text serves both the audit row and the notification. The audit result is discarded, so a
  // row that cannot be written does not hold back the notification.
  const std::string text =
      fmt::format("{} model migrated from `{}` to `{}`: {}", provider, old_model, new_model, reason);
  (void)audit_->record(std::string(radur_id), memory::AuditAction::ConfigChange, text, "success");
  push_notification(radur_id, notify::kModelMigrated, text);
}

}  // namespace corvexa::kernel
