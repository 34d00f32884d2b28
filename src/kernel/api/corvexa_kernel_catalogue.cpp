// The catalogue port's changes: catalogue edits, credential detection, key
// validation and the running default model.

#include "core/env.h"
#include "kernel/api/corvexa_kernel_api.h"
#include "kernel/background/key_validation.h"
#include "kernel/corvexa_kernel.h"
#include "llm/cli/cli_drivers.h"

namespace corvexa::kernel {

void CorvexaKernelApi::update_model_catalog(const std::function<void(runtime::catalog::ModelCatalog&)>& change) {
  kernel_->update_model_catalog(change);
}

// Both probes run anew on each call, so a variable set in the process since the last detection is
// seen. Going through update_model_catalog() makes this an edit like the others.
void CorvexaKernelApi::redetect_provider_auth() {
  kernel_->update_model_catalog([](runtime::catalog::ModelCatalog& catalog) {
    catalog.detect_auth([](std::string_view name) { return core::env_get(name); },
                        llm::cli::cli_provider_available);
  });
}

void CorvexaKernelApi::spawn_key_validation() { background::spawn_key_validation(kernel_); }

void CorvexaKernelApi::clear_driver_cache() {
  // A wiring without a cache is valid: there is then nothing to clear.
  if (const auto cache = kernel_->driver_wiring().cache) cache->clear();
}

void CorvexaKernelApi::set_default_model(const types::DefaultModelConfig& next) {
  // Works on a full copy, so readers still holding the old snapshot see no half-made change.
  types::KernelConfig config = *kernel_->config_snapshot();
  config.default_model = next;
  kernel_->replace_config(std::move(config));
  // Cleared last, so that the flag does not drop while the old default is still in force.
  kernel_->provider_unconfigured_flag() = false;
}

// Leaves the configuration alone; set_default_model() clears the same flag itself.
void CorvexaKernelApi::mark_provider_configured() { kernel_->provider_unconfigured_flag() = false; }

std::vector<std::pair<std::string, std::string>> CorvexaKernelApi::sync_default_model_agents(
    std::string_view old_provider, const std::optional<std::string>& old_model, const types::DefaultModelConfig& next) {
  return kernel_->sync_default_model_agents(old_provider, old_model, next);
}

void CorvexaKernelApi::notify_model_migrated(std::string_view provider, std::string_view old_model,
                                             std::string_view new_model, std::string_view reason) {
  // The port has no parameter for the first argument, so migrations reported this way carry
  // "system".
  kernel_->notify_model_migrated("system", provider, old_model, new_model, reason);
}

}  // namespace corvexa::kernel
