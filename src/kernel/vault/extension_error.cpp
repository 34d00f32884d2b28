/*
 * Turns an error's kind and carried text into the one line shown to people. Kinds differ by a
 * fixed prefix, so Kind::Io with "mkdir: denied" reads "IO error: mkdir: denied"; VaultLocked
 * gives a fixed sentence, since its factory carries no text.
 */
#include "kernel/vault/extension_error.h"

namespace corvexa::kernel {

std::string ExtensionError::display() const {
  switch (kind_) {
    case Kind::CatalogEntryNotFound:
      return "MCP catalog entry not found: " + text_;
    case Kind::AlreadyConfigured:
      return "MCP server already configured: " + text_;
    case Kind::NotConfigured:
      return "MCP server not configured: " + text_;
    case Kind::CredentialNotFound:
      return "Credential not found: " + text_;
    case Kind::Vault:
      return "Vault error: " + text_;
    case Kind::VaultLocked:
      return "Vault locked — unlock with vault key or CORVEXA_VAULT_KEY env var";
    case Kind::VaultKeyMismatch:
      return "Vault key mismatch: " + text_;
    case Kind::OAuth:
      return "OAuth error: " + text_;
    case Kind::TomlParse:
      return "TOML parse error: " + text_;
    case Kind::Io:
      return "IO error: " + text_;
    case Kind::Http:
      return "HTTP error: " + text_;
    case Kind::HealthCheck:
      return "Health check failed: " + text_;
  }
  // Reached just when kind_ holds no named enumerator, as each has its own return above.
  return text_;
}

}  // namespace corvexa::kernel
