#pragma once

// The local provider probe: every local model server the catalogue knows
// (Ollama, vLLM, LM Studio, Lemonade, and any provider that discovers its
// models) is asked for its models at the task's period. One that answers is
// marked as needing no key and its listed models are merged into the
// catalogue; one that does not is marked offline (suppressed providers are
// asked and logged, their status left alone). "Local provider online",
// "Configured local provider offline" (a default or fallback provider) or,
// at debug level, "Local provider offline (not configured as
// default/fallback)".
//
// Threading: a pass may run beside the kernel's other work; the catalogue is
// changed only through CorvexaKernel::update_model_catalog.

#include <set>
#include <stop_token>
#include <string>

#include "core/http/http_client.h"
#include "kernel/background/provider_probe.h"

namespace corvexa::kernel {
class CorvexaKernel;
}

namespace corvexa::kernel::background {

// Probes running at once within one pass at most.
inline constexpr std::size_t kMaxConcurrentProbes = 8;

// Blocking: probes one provider with the key its catalogue entry names (or
// the provider's default key variable), logs the outcome and records it in
// the kernel's catalogue. `configured`: whether an offline server is worth a
// warning.
ProbeResult probe_and_update_local_provider(CorvexaKernel& kernel, const core::http::HttpClient& client,
                                            const std::string& provider, const std::string& base_url,
                                            bool configured, std::stop_token stop = {});

// Blocking: one pass over the catalogue's probe targets, probed at once (at
// most kMaxConcurrentProbes together); ends when the slowest has. A target
// is configured when its lower-cased id is in `configured`.
void run_local_provider_probe_pass(CorvexaKernel& kernel, const core::http::HttpClient& client,
                                   const std::set<std::string>& configured, std::stop_token stop = {});

}  // namespace corvexa::kernel::background
