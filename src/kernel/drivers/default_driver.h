#pragma once

// The daemon's default driver, built once at boot: the configured default
// provider (detected when it is "auto" or empty), its key-rotation profiles
// and the configured fallback providers, or the stub driver when nothing
// works. Runs on the boot thread alone.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kernel/tovrinet/tovrinet_driver.h"
#include "llm/exhaustion_store.h"
#include "llm/llm_driver.h"
#include "runtime/catalog/model_catalog.h"
#include "types/config/kernel_config.h"

namespace corvexa::kernel {

// The local Ollama endpoint probed when no provider is found.
inline constexpr std::uint16_t kOllamaPort = 11434;
inline constexpr std::chrono::milliseconds kOllamaProbeTimeout{500};

struct DefaultDriverChain {
  std::shared_ptr<llm::LlmDriver> driver;
  std::shared_ptr<llm::ProviderExhaustionStore> exhaustion;
  // What the relay gateway's inspection found, for the catalogue stage:
  // whether anything configures the relay explicitly, and the command-line
  // login's credential when one was read (never logged).
  bool tovrinet_explicit = false;
  std::optional<tovrinet::TovrinetCredential> tovrinet_cli_credential;
};

// Whether a TCP connection to 127.0.0.1:`port` completes within `timeout`.
bool is_port_reachable(std::uint16_t port, std::chrono::milliseconds timeout);

// Builds the default driver. May rewrite `config.default_model` (a detected
// provider) and add the "ollama" entry of `provider_urls`; writes no file.
// `provider_none`: the stub driver, nothing detected or probed.
// The relay gateway is detected when nothing configures it: `relay` is asked
// (not invalidating) for a command-line login.
// With a command-line login and nothing else detected, the default model is
// the account's first curated text model (`account_models` lists the
// account's models), else kRelayFallbackModel.
DefaultDriverChain build_default_driver(types::KernelConfig& config, bool provider_none,
                                        const tovrinet::CredentialSource& relay = tovrinet::local_credential_source(),
                                        const tovrinet::AccountModelSource& account_models =
                                            tovrinet::local_account_model_source());

// The first model of `catalog` whose id is among `account_ids` (trimmed,
// compared in lower case): tiers smart, balanced, frontier, fast in turn,
// catalogue order within a tier, text models only. None when no model is.
std::optional<std::string> select_tovrinet_default_model(const runtime::catalog::ModelCatalog& catalog,
                                                         const std::vector<std::string>& account_ids);

// The relay gateway's built-in endpoint.
inline constexpr std::string_view kRelayDefaultBaseUrl = "https://api.tovrinet.com/v1";
// The model the relay serves when the account's list gives none.
inline constexpr std::string_view kRelayFallbackModel = "claude-sonnet-5";

}  // namespace corvexa::kernel
