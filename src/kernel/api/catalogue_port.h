#pragma once

// What the model, provider and agent routes need of the model catalogue:
// the catalogue as it is now, the operator's per-model overrides and the
// providers' credential pools. The
// kernel side implements it over CorvexaKernel; tests use
// testing::FakeCataloguePort (tests/support/fake_ports.h).
//
// Threading: both operations are non-blocking and may be called from any
// thread; the overrides store's own writes block (see ModelOverridesStore).

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "llm/credential_pool.h"
#include "runtime/catalog/model_catalog.h"
#include "runtime/catalog/model_overrides_store.h"
#include "types/config/kernel_config.h"

namespace corvexa::kernel {

class CataloguePort {
 public:
  virtual ~CataloguePort() = default;

  // Non-blocking. The model catalogue as it is now (never null); later
  // changes publish a new one and never alter this.
  virtual std::shared_ptr<const runtime::catalog::ModelCatalog> model_catalog() = 0;
  // Non-blocking. The operator's per-model overrides and their file; lives
  // as long as the kernel.
  virtual std::shared_ptr<runtime::catalog::ModelOverridesStore> model_overrides() = 0;
  // Non-blocking. Every `[[credential_pools]]` pool in use, by provider
  // name; keys appear only as their hints. Empty when none is configured.
  virtual std::map<std::string, llm::CredentialPoolSummary> credential_pool_summaries() = 0;

  // Swaps in a copy of the catalogue that `change` edited (see
  // CorvexaKernel::update_model_catalog). Blocking only while another edit
  // runs; any thread.
  virtual void update_model_catalog(const std::function<void(runtime::catalog::ModelCatalog&)>& change) = 0;
  // Decides every provider's credential state again from the environment as
  // it is now (the catalogue's detect_auth). Blocking as
  // update_model_catalog.
  virtual void redetect_provider_auth() = 0;
  // Starts the background validation of the configured providers' keys and
  // returns at once.
  virtual void spawn_key_validation() = 0;
  // Drops every cached driver, so the next turn builds one from the
  // catalogue as it is now. Non-blocking; any thread.
  virtual void clear_driver_cache() = 0;
  // Makes `next` the running default model at once (config.toml is the
  // caller's), and clears the flag that no provider is configured. Blocking
  // (replaces the live configuration); never from an io_context thread.
  virtual void set_default_model(const types::DefaultModelConfig& next) = 0;
  // Clears the flag that no provider is configured, once a key was saved.
  virtual void mark_provider_configured() = 0;
  // Moves the agents that followed the old default to `next`; the (agent,
  // error) pairs of those that could not be moved. Blocking.
  virtual std::vector<std::pair<std::string, std::string>> sync_default_model_agents(
      std::string_view old_provider, const std::optional<std::string>& old_model,
      const types::DefaultModelConfig& next) = 0;
  // Records a model migration in the audit trail and notifies it. Blocking.
  virtual void notify_model_migrated(std::string_view provider, std::string_view old_model,
                                     std::string_view new_model, std::string_view reason) = 0;
};

}  // namespace corvexa::kernel
