#pragma once

// What the model, provider and agent routes need of the model catalogue:
// the catalogue as it is now, the operator's per-model overrides and the
// providers' credential pools. The
// kernel side implements it over CorvexaKernel; tests use
// testing::FakeCataloguePort (tests/support/fake_ports.h).
//
// Threading: both operations are non-blocking and may be called from any
// thread; the overrides store's own writes block (see ModelOverridesStore).

#include <map>
#include <memory>
#include <string>

#include "llm/credential_pool.h"
#include "runtime/catalog/model_catalog.h"
#include "runtime/catalog/model_overrides_store.h"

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
};

}  // namespace corvexa::kernel
