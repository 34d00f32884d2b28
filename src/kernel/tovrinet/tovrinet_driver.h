#pragma once

// The driver agents use to talk to the relay gateway when the user signed in
// with the gateway's own program instead of configuring a key: every call
// asks for the current credential, gets the matching OpenAI-compatible
// driver from the shared cache and forwards the call. When the gateway
// refuses the credential, one call asks for a fresh one (telling the program
// to drop the old) and retries once; calls failing at the same moment share
// that one refresh.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "kernel/tovrinet/tovrinet_credentials.h"
#include "llm/driver_config.h"
#include "llm/llm_driver.h"
#include "llm/openai/driver_cache.h"

namespace corvexa::kernel::tovrinet {

// Where credentials come from (the gateway program, or a test double).
using CredentialSource = std::function<std::expected<TovrinetCredential, CredentialError>(bool invalidate)>;
CredentialSource local_credential_source();
// The account's model ids usable over the OpenAI-compatible endpoint type,
// or none (account_model_ids, asked with a credential present).
using AccountModelSource = std::function<std::optional<std::vector<std::string>>()>;
AccountModelSource local_account_model_source();

class ManagedTovrinetDriver final : public llm::LlmDriver {
 public:
  ManagedTovrinetDriver(llm::DriverConfig config_template, std::shared_ptr<llm::openai::DriverCache> cache,
                        CredentialSource source = local_credential_source());
  // As above, refusing every call while the user has configured the
  // provider explicitly or switched it off (judged under `gate_dir`).
  static std::shared_ptr<ManagedTovrinetDriver> new_gated(llm::DriverConfig config_template,
                                                          std::shared_ptr<llm::openai::DriverCache> cache,
                                                          std::filesystem::path gate_dir,
                                                          CredentialSource source = local_credential_source());

  llm::CompletionResult complete(llm::CompletionRequest request) override;
  llm::CompletionResult stream(llm::CompletionRequest request, llm::StreamSender events) override;
  llm::DriverFamily family() const override { return llm::DriverFamily::OpenAI; }

  std::uint64_t generation() const;

 private:
  std::expected<std::shared_ptr<llm::LlmDriver>, llm::LlmError> resolve_driver(bool invalidate);
  std::expected<std::pair<std::shared_ptr<llm::LlmDriver>, std::uint64_t>, llm::LlmError> resolve_initial_driver();
  std::expected<std::shared_ptr<llm::LlmDriver>, llm::LlmError> resolve_after_authentication_failure(
      std::uint64_t generation);

  llm::DriverConfig template_;
  std::optional<std::filesystem::path> gate_dir_;
  CredentialSource source_;
  std::shared_ptr<llm::openai::DriverCache> cache_;
  mutable std::mutex generation_mutex_;
  std::uint64_t generation_ = 0;  // guarded by generation_mutex_
};

// True when the user configured the relay provider or switched it off:
// TOVRINET_API_KEY set, "<dir>/providers/tovrinet.toml" present, or
// "tovrinet" in "<dir>/data/suppressed_providers.json".
bool managed_provider_blocked(const std::filesystem::path& gate_dir);

// True when "<home>/data/suppressed_providers.json" is a JSON list of names
// holding "tovrinet" (the user switched the relay off); a missing or broken
// file says no.
bool relay_suppressed(const std::filesystem::path& home);

// Whether an error means the gateway refused the credential.
bool is_authentication_failure(const llm::LlmError& error);

}  // namespace corvexa::kernel::tovrinet
