#include "kernel/tovrinet/tovrinet_driver.h"

#include <system_error>

#include "core/env.h"
#include "core/fs.h"
#include "core/text.h"
#include "llm/stream_relay.h"
#include "runtime/catalog/model_catalog.h"

namespace corvexa::kernel::tovrinet {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kProvider = "tovrinet";
bool suppressed_in(const fs::path& path) {
  const auto ids = runtime::catalog::read_suppressed_providers(path);
  return std::ranges::find(ids, kProvider) != ids.end();
}

}  // namespace

bool managed_provider_blocked(const fs::path& gate_dir) {
  if (auto key = core::env_get("TOVRINET_API_KEY"); key && !core::trim_white_space(*key).empty()) return true;
  std::error_code code;
  if (fs::exists(fs::symlink_status(gate_dir / "providers" / "tovrinet.toml", code))) return true;
  return relay_suppressed(gate_dir);
}

bool relay_suppressed(const fs::path& home) { return suppressed_in(home / "data" / "suppressed_providers.json"); }

bool is_authentication_failure(const llm::LlmError& error) {
  if (error.get_if<llm::LlmError::AuthenticationFailed>() != nullptr) return true;
  const auto* api = error.get_if<llm::LlmError::Api>();
  return api != nullptr && api->status == 401;
}

CredentialSource local_credential_source() {
  return [](bool invalidate) { return resolve(invalidate); };
}

AccountModelSource local_account_model_source() {
  return [] { return account_model_ids(true); };
}

ManagedTovrinetDriver::ManagedTovrinetDriver(llm::DriverConfig config_template,
                                             std::shared_ptr<llm::openai::DriverCache> cache, CredentialSource source)
    : template_(std::move(config_template)), source_(std::move(source)), cache_(std::move(cache)) {}

std::shared_ptr<ManagedTovrinetDriver> ManagedTovrinetDriver::new_gated(llm::DriverConfig config_template,
                                                                        std::shared_ptr<llm::openai::DriverCache> cache,
                                                                        fs::path gate_dir, CredentialSource source) {
  auto driver = std::make_shared<ManagedTovrinetDriver>(std::move(config_template), std::move(cache), std::move(source));
  driver->gate_dir_ = std::move(gate_dir);
  return driver;
}

std::uint64_t ManagedTovrinetDriver::generation() const {
  std::lock_guard guard(generation_mutex_);
  return generation_;
}

std::expected<std::shared_ptr<llm::LlmDriver>, llm::LlmError> ManagedTovrinetDriver::resolve_driver(bool invalidate) {
  if (gate_dir_ && managed_provider_blocked(*gate_dir_)) {
    return std::unexpected(
        llm::LlmError(llm::LlmError::MissingApiKey{"Tovrinet managed provider is disabled or explicitly configured"}));
  }
  auto credential = source_(invalidate);
  if (!credential) {
    if (credential.error().means_not_set_up()) {
      return std::unexpected(llm::LlmError(llm::LlmError::MissingApiKey{credential.error().display()}));
    }
    return std::unexpected(llm::LlmError::http(credential.error().display()));
  }
  llm::DriverConfig config = template_;
  config.provider = std::string(kProvider);
  config.api_key = std::move(credential->api_key);
  config.base_url = std::move(credential->base_url);
  return cache_->get_or_create(config);
}

std::expected<std::pair<std::shared_ptr<llm::LlmDriver>, std::uint64_t>, llm::LlmError>
ManagedTovrinetDriver::resolve_initial_driver() {
  while (true) {
    const std::uint64_t seen = generation();
    auto driver = resolve_driver(false);
    if (!driver) return std::unexpected(std::move(driver.error()));
    if (generation() == seen) return std::pair{std::move(*driver), seen};
  }
}

std::expected<std::shared_ptr<llm::LlmDriver>, llm::LlmError> ManagedTovrinetDriver::resolve_after_authentication_failure(
    std::uint64_t seen) {
  std::lock_guard guard(generation_mutex_);  // held across the refresh: one refresh at a time
  if (generation_ != seen) return resolve_driver(false);
  auto driver = resolve_driver(true);
  if (driver) ++generation_;
  return driver;
}

llm::CompletionResult ManagedTovrinetDriver::complete(llm::CompletionRequest request) {
  auto first = resolve_initial_driver();
  if (!first) return std::unexpected(std::move(first.error()));
  auto result = first->first->complete(request);
  if (result || !is_authentication_failure(result.error())) return result;
  auto fresh = resolve_after_authentication_failure(first->second);
  if (!fresh) return std::unexpected(std::move(fresh.error()));
  return (*fresh)->complete(std::move(request));
}

llm::CompletionResult ManagedTovrinetDriver::stream(llm::CompletionRequest request, llm::StreamSender events) {
  auto first = resolve_initial_driver();
  if (!first) return std::unexpected(std::move(first.error()));
  auto attempt = llm::stream_through_relay(*first->first, request, events, "");
  if (attempt.result || !is_authentication_failure(attempt.result.error()) || attempt.output_sent) {
    return std::move(attempt.result);
  }
  auto fresh = resolve_after_authentication_failure(first->second);
  if (!fresh) return std::unexpected(std::move(fresh.error()));
  return (*fresh)->stream(std::move(request), std::move(events));
}

}  // namespace corvexa::kernel::tovrinet
