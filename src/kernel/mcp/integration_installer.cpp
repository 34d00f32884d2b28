#include "kernel/mcp/integration_installer.h"

#include <algorithm>

#include "core/log.h"
#include "core/text.h"
#include "kernel/vault/credential_resolver.h"
#include "kernel/vault/env_files.h"
#include "kernel/vault/vault_crypto.h"

namespace corvexa::kernel {
namespace {

using Level = core::log::Level;

// Every credential value is wiped however the install ends.
struct WipeCredentials {
  IntegrationCredentials& credentials;
  ~WipeCredentials() {
    for (auto& [name, value] : credentials) vault_crypto::wipe(value);
  }
};

std::map<std::string, std::string, std::less<>> read_dotenv(const std::filesystem::path& home_dir) {
  std::map<std::string, std::string, std::less<>> out;
  // A later line of the same name replaces an earlier one.
  for (auto& [name, value] : read_env_file(home_dir / ".env")) out.insert_or_assign(std::move(name), std::move(value));
  return out;
}

types::McpTransportEntry transport_of(const types::McpCatalogTransport& transport) {
  return std::visit(
      [](const auto& t) -> types::McpTransportEntry {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, types::McpCatalogTransport::Stdio>) {
          return {types::McpTransportEntry::Stdio{t.command, t.args}};
        } else if constexpr (std::is_same_v<T, types::McpCatalogTransport::Sse>) {
          return {types::McpTransportEntry::Sse{t.url}};
        } else {
          return {types::McpTransportEntry::Http{t.url}};
        }
      },
      transport.value);
}

types::McpServerConfigEntry server_entry_of(const types::McpCatalogEntry& entry) {
  types::McpServerConfigEntry server;
  server.name = entry.id;
  server.template_id = entry.id;
  server.transport = transport_of(entry.transport);
  server.timeout_secs = types::kDefaultMcpTimeoutSecs;
  for (const auto& env : entry.required_env) server.env.push_back(env.name);
  for (const auto& header : entry.headers) server.headers.push_back(header.name + ": " + header.value);
  if (entry.oauth) {
    types::McpOAuthConfig oauth;
    oauth.auth_url = entry.oauth->auth_url;
    oauth.token_url = entry.oauth->token_url;
    oauth.scopes = entry.oauth->scopes;
    server.oauth = std::move(oauth);
  }
  server.taint_scanning = true;
  return server;
}

std::string message_of(const types::McpCatalogEntry& entry, std::string_view id,
                       const std::vector<std::string>& missing) {
  if (missing.empty()) return entry.name + " added. MCP tools will be available as mcp_" + std::string(id) + "_*.";
  std::string list;
  for (const std::string& name : missing) {
    const auto item = std::ranges::find_if(entry.required_env, [&](const auto& env) { return env.name == name; });
    if (!list.empty()) list += ", ";
    list += item->label + " (" + name + ")";
  }
  return entry.name + " installed but needs credentials: " + list;
}

}  // namespace

std::expected<IntegrationOutcome, ExtensionError> install_integration(SharedVault* vault,
                                                                      const std::filesystem::path& home_dir,
                                                                      const types::McpCatalog& catalog,
                                                                      std::string_view id,
                                                                      IntegrationCredentials credentials) {
  WipeCredentials wipe{credentials};
  CredentialResolver resolver(vault, read_dotenv(home_dir));
  const types::McpCatalogEntry* found = catalog.get(id);
  if (found == nullptr) return std::unexpected(ExtensionError(ExtensionError::Kind::CatalogEntryNotFound, std::string(id)));
  const types::McpCatalogEntry entry = *found;

  std::vector<std::string> required;
  for (const auto& env : entry.required_env) required.push_back(env.name);
  std::vector<std::string> stored;
  for (const auto& [name, value] : credentials) {
    if (std::ranges::find(required, name) == required.end()) {
      core::log::event(Level::Warn, "Ignoring credential that is not a required_env of this integration",
                       {{"integration", id}, {"key", name}});
      continue;
    }
    if (core::trim_white_space(value).empty()) {
      core::log::event(Level::Warn, "Ignoring empty credential value", {{"integration", id}, {"key", name}});
      continue;
    }
    if (auto kept = resolver.store(name, value); !kept) return std::unexpected(std::move(kept.error()));
    stored.push_back(name);
  }

  IntegrationOutcome outcome;
  outcome.id = std::string(id);
  for (const std::string& name : required) {
    if (std::ranges::find(stored, name) != stored.end() || resolver.has_credential(name)) continue;
    outcome.missing_credentials.push_back(name);
  }
  outcome.server = server_entry_of(entry);
  outcome.status = outcome.missing_credentials.empty() ? IntegrationStatus::Ready : IntegrationStatus::NeedsCredentials;
  outcome.message = message_of(entry, id, outcome.missing_credentials);
  core::log::event(Level::Info, outcome.message);
  return outcome;
}

types::IntegrationError to_integration_error(const ExtensionError& error) {
  using Kind = ExtensionError::Kind;
  switch (error.kind()) {
    case Kind::CatalogEntryNotFound:
      return types::IntegrationError::catalog_entry_not_found(error.text());
    case Kind::AlreadyConfigured:
      return types::IntegrationError::server_already_configured(error.text());
    case Kind::NotConfigured:
      return types::IntegrationError::server_not_configured(error.text());
    case Kind::CredentialNotFound:
      return types::IntegrationError::credential_not_found(error.text());
    case Kind::Vault:
      return types::IntegrationError::vault(error.text());
    case Kind::VaultLocked:
    case Kind::VaultKeyMismatch:
      return types::IntegrationError::vault(error.display());
    default:
      return types::IntegrationError::install_failed(error.display());
  }
}

}  // namespace corvexa::kernel
