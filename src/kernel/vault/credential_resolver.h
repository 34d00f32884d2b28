#pragma once

// Whether a named credential (an environment-variable style name, such as
// the API key variable an MCP server template requires) is available from
// any of the places the system takes secrets from, first match wins: the
// credential vault, the home directory's `.env` file as read when the
// resolver was built, and the environment. A found value is never returned
// or logged. Storing goes to the vault alone.
//
// Threading: a resolver is used by one thread at a time; the vault it
// borrows is safe from any thread.

#include <expected>
#include <map>
#include <string>
#include <string_view>

#include "kernel/vault/extension_error.h"

namespace corvexa::kernel {

class SharedVault;

class CredentialResolver {
 public:
  // `vault` is borrowed and may be null (no vault could be opened);
  // `dotenv` holds the `.env` variables by name.
  CredentialResolver(SharedVault* vault, std::map<std::string, std::string, std::less<>> dotenv);
  ~CredentialResolver();
  CredentialResolver(const CredentialResolver&) = delete;
  CredentialResolver& operator=(const CredentialResolver&) = delete;

  // Blocking (reads the vault). True when the vault holds `name`, else when
  // `.env` names it (an empty value counts), else when the environment holds
  // it with a value that is not blank after trimming. A vault that cannot
  // be opened holds nothing; the other places are still asked.
  bool has_credential(std::string_view name) const;

  // Blocking. Stores `value` in the vault under `name`. Vault error "No vault
  // configured" without a vault; the vault's failure otherwise.
  std::expected<void, ExtensionError> store(std::string_view name, std::string_view value);

 private:
  SharedVault* const vault_;
  std::map<std::string, std::string, std::less<>> dotenv_;  // values wiped on destruction
};

}  // namespace corvexa::kernel
