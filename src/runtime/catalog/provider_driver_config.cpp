/*
 * Gathers the settings for one provider's driver from the kernel configuration, plus a key and
 * base URL that the caller passes in. Per-provider settings come from maps searched by provider
 * name, while others are the same for each provider. env_key stands apart and reads a key from the
 * environment.
 */
#include "runtime/catalog/provider_driver_config.h"

#include "core/env.h"
#include "core/text.h"

namespace corvexa::runtime::catalog {

namespace {

// Gives a copy of the mapped value, or none when the key is absent.
template <class Map>
std::optional<typename Map::mapped_type> lookup(const Map& map, std::string_view key) {
  auto it = map.find(std::string(key));
  if (it == map.end()) return std::nullopt;
  return it->second;
}

}  // namespace

std::optional<std::string> env_key(std::string_view name) {
  if (name.empty()) return std::nullopt;
  auto value = core::env_get(name);
  // A blank variable counts as unset, but other values are returned untrimmed.
  if (!value || core::trim_white_space(*value).empty()) return std::nullopt;
  return value;
}

llm::DriverConfig driver_config_for(const types::KernelConfig& config, std::string_view provider,
                                    std::optional<std::string> key, std::optional<std::string> base_url) {
  llm::DriverConfig out;
  out.provider = std::string(provider);
  out.api_key = std::move(key);
  out.base_url = std::move(base_url);
  out.vertex_ai = config.vertex_ai;
  out.azure_openai = config.azure_openai;
  out.proxy_url = lookup(config.provider_proxy_urls, provider);
  out.request_timeout_secs = lookup(config.provider_request_timeout_secs, provider);
  out.message_timeout_secs = config.default_model.message_timeout_secs;
  // Retries get a default here; a missing proxy or request timeout stays empty.
  out.max_retries = lookup(config.provider_max_retries, provider).value_or(llm::kDefaultMaxRetries);
  out.skip_permissions = true;
  out.emit_caller_trace_headers = config.telemetry.emit_caller_trace_headers;
  // A command-line provider's program, from config.toml's provider_urls only
  // (an agent manifest's base URL never names a program to run).
  out.cli_executable = lookup(config.provider_urls, provider);
  return out;
}

}  // namespace corvexa::runtime::catalog
