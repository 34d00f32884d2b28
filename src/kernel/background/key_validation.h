#pragma once

// The validation of the configured providers' API keys once the daemon
// serves: each provider whose key the catalogue found set is asked whether
// it takes that key, and the answer becomes the provider's credential state
// ("validated_key" or "invalid_key"; an answer that settles nothing leaves
// the state as it was) and its live model list.
//
// Threading: the probes run on threads of their own, beside everything else;
// the catalogue is changed only through CorvexaKernel::update_model_catalog.

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/http/http_client.h"
#include "runtime/catalog/model_catalog.h"

namespace corvexa::kernel {
class CorvexaKernel;
}

namespace corvexa::kernel::background {

// One provider to ask, as the catalogue holds it.
struct KeyProbeCandidate {
  std::string provider;
  std::string base_url;
  std::string api_key_env;
};

// The providers whose state is "configured" or "auto_detected", not
// suppressed and with a base URL, in catalogue order.
std::vector<KeyProbeCandidate> key_probe_candidates(const runtime::catalog::ModelCatalog& catalog);

// The key a candidate is asked with: the first variable set to a non-blank
// value of the provider table's key variable, its second key variable and
// the candidate's own. None when all are unset or blank.
std::optional<std::string> candidate_key(const KeyProbeCandidate& candidate);

// Blocking: probes one candidate (nothing happens without a key), logs the
// outcome ("provider key validation result") and records it in the
// kernel's catalogue unless the provider has been suppressed meanwhile.
void validate_provider_key(CorvexaKernel& kernel, const core::http::HttpClient& client,
                           const KeyProbeCandidate& candidate, std::stop_token stop = {});

// Returns at once: with at least one candidate, starts a supervised task
// that probes every candidate at the same time and ends when the last probe
// has; the task holds the kernel only weakly and stops at shutdown.
void spawn_key_validation(const std::shared_ptr<CorvexaKernel>& kernel);

}  // namespace corvexa::kernel::background
