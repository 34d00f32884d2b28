#include "kernel/drivers/mcp_bridge.h"

#include <optional>

#include "core/env.h"
#include "core/log.h"
#include "core/text.h"
#include "kernel/drivers/key_variables.h"
#include "kernel/vault/credential_vault.h"

namespace corvexa::kernel {

namespace {

using Level = core::log::Level;

// The program's API key variable, under both of its prefixes.
constexpr std::string_view kApiKeyVariable = "CORVEXA_API_KEY";
constexpr std::string_view kAllInterfaceBinds[] = {"0.0.0.0", "[::]", "::"};

// The configuration's key as the bridge sends it: a plain value as it is, a
// vault reference's entry read from the vault; none when the reference
// cannot be read.
std::optional<std::string> configured_key(const types::KernelConfig& config, std::string_view value) {
  // Any text after the prefix names the entry, the empty text included.
  if (!value.starts_with(kVaultKeyPrefix)) return std::string(value);
  const std::string name(value.substr(kVaultKeyPrefix.size()));
  auto stored = read_vault_secret(config.home_dir, name);
  if (!stored) {
    core::log::event(Level::Warn,
                     "Could not unlock vault to resolve the MCP bridge api_key: " + stored.error().display(), {});
    return std::nullopt;
  }
  if (!*stored) {
    core::log::event(Level::Warn, "Vault key '" + name + "' not found in vault; MCP bridge will be unauthenticated",
                     {});
    return std::nullopt;
  }
  return std::move(**stored);
}

}  // namespace

std::string bridge_base_url(std::string_view api_listen) {
  const std::string_view listen = core::trim_white_space(api_listen);
  if (listen.empty()) return std::string(kDefaultBridgeBaseUrl);
  for (const std::string_view bind : kAllInterfaceBinds) {
    if (listen.starts_with(bind)) {
      const auto colon = listen.rfind(':');
      return "http://127.0.0.1:" + std::string(listen.substr(colon + 1));
    }
  }
  return "http://" + std::string(listen);
}

llm::McpBridgeConfig build_mcp_bridge_cfg(const types::KernelConfig& config) {
  llm::McpBridgeConfig bridge;
  bridge.base_url = bridge_base_url(config.api_listen);
  std::optional<std::string> key;
  if (auto from_env = core::env_var_named(kApiKeyVariable)) key = std::string(core::trim_white_space(*from_env));
  if (!key || key->empty()) {
    const std::string_view value = core::trim_white_space(config.api_key);
    if (!value.empty()) key = configured_key(config, value);
  }
  if (key && !key->empty()) {
    bridge.api_key = std::move(*key);
    return bridge;
  }
  if (!core::trim_white_space(config.api_key_hash).empty()) {
    core::log::event(Level::Warn,
                     "[mcp bridge] no transmittable api_key: `api_key_hash` is set but `api_key` and $" +
                         std::string(kApiKeyVariable) +
                         " are empty. CLI-based drivers (claude-code) call this daemon's own /mcp endpoint and will "
                         "get 401 on every tool call, because a hash verifies a key rather than yielding one. Set "
                         "`api_key = \"vault:NAME\"` or $" +
                         std::string(kApiKeyVariable) + " — the hash stays in use for inbound auth.",
                     {});
  }
  return bridge;
}

}  // namespace corvexa::kernel
