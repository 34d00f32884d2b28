#pragma once

// The error of the extensions layer: the credential vault, the credential
// resolver, the MCP catalogue and its health monitor.

#include <cstdint>
#include <string>
#include <system_error>
#include <utility>

namespace corvexa::kernel {

class ExtensionError {
 public:
  enum class Kind : std::uint8_t {
    CatalogEntryNotFound,
    AlreadyConfigured,
    NotConfigured,
    CredentialNotFound,
    Vault,
    VaultLocked,
    VaultKeyMismatch,
    OAuth,
    TomlParse,
    Io,
    Http,
    HealthCheck,
  };

  ExtensionError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  static ExtensionError vault(std::string text) { return {Kind::Vault, std::move(text)}; }
  static ExtensionError vault_locked() { return {Kind::VaultLocked, {}}; }
  static ExtensionError key_mismatch(std::string text) { return {Kind::VaultKeyMismatch, std::move(text)}; }
  // An operating-system failure; `what` says what was being done.
  static ExtensionError io(std::error_code code, const std::string& what) {
    return {Kind::Io, what.empty() ? code.message() : what + ": " + code.message()};
  }

  Kind kind() const { return kind_; }
  // The carried text alone.
  const std::string& text() const { return text_; }
  // The text as shown to people, such as "Vault error: Decryption failed: ...".
  std::string display() const;

 private:
  Kind kind_;
  std::string text_;
};

}  // namespace corvexa::kernel
