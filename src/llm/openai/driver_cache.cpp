#include "llm/openai/driver_cache.h"

#include <array>
#include <mutex>

#include <fmt/format.h>

#include "core/digest.h"
#include "llm/openai/driver_factory.h"

namespace corvexa::llm::openai {
namespace {

// The first 16 bytes of the key's SHA-256, in hexadecimal.
std::string key_fingerprint(const std::optional<std::string>& key) {
  return core::sha256_hex(key ? std::string_view(*key) : std::string_view()).substr(0, 32);
}

}  // namespace

std::string DriverCache::cache_key(const DriverConfig& config) {
  std::string key = fmt::format("{}|{}|{}|{}|{}|{}", config.provider, key_fingerprint(config.api_key),
                                config.base_url.value_or(""), config.proxy_url.value_or(""),
                                config.request_timeout_secs.value_or(0), config.message_timeout_secs);
  // Two command-line drivers that differ only in their executable are two drivers.
  if (config.cli_executable) key += "|" + *config.cli_executable;
  return key;
}

std::expected<std::shared_ptr<LlmDriver>, LlmError> DriverCache::get_or_create(const DriverConfig& config) {
  const std::string key = cache_key(config);
  {
    std::shared_lock lock(mutex_);
    if (auto it = drivers_.find(key); it != drivers_.end()) return it->second;
  }
  auto built = create_driver(config);
  if (!built) return built;
  std::unique_lock lock(mutex_);
  drivers_[key] = *built;
  return built;
}

void DriverCache::clear() {
  std::unique_lock lock(mutex_);
  drivers_.clear();
}

}  // namespace corvexa::llm::openai
