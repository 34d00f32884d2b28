#pragma once

// The integration installer: turns one MCP catalogue template into a
// ready-to-save `[[mcp_servers]]` entry and stores the credentials the caller
// supplies for it in the credential vault. It neither writes config.toml nor
// connects: the caller persists the entry and reloads. Values of credentials
// are never logged; the entry names its variables only.
//
// Threading: blocking (reads `.env`, writes the vault); any thread. Two
// installs may run at once; they meet only at the vault's lock.

#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/vault/extension_error.h"
#include "types/error.h"
#include "types/mcp/mcp_catalog.h"
#include "types/mcp/mcp_server_entry.h"

namespace corvexa::kernel {

class CorvexaKernel;
class SharedVault;

enum class IntegrationStatus { Ready, NeedsCredentials };

struct IntegrationOutcome {
  std::string id;                    // the catalogue id installed, as given
  types::McpServerConfigEntry server;
  // The template's required variables no credential place holds, in the
  // template's order.
  std::vector<std::string> missing_credentials;
  std::string message;  // one line for the user
  IntegrationStatus status = IntegrationStatus::Ready;
};

// Credentials by variable name; the values are wiped when released.
using IntegrationCredentials = std::map<std::string, std::string>;

// Builds the entry of the template `id` (matched exactly) of `catalog`.
// Each credential the template requires and whose value is not blank is
// stored in `vault` under its name (a credential it does not require, or a
// blank one, is ignored with a warning); a failed store ends the install with
// that error, earlier stores staying. `vault` may be null (no vault could be
// opened): storing then fails with "No vault configured", and credentials are
// looked up in `home_dir`'s `.env` and the environment only.
// CatalogEntryNotFound when the catalogue has no such template.
std::expected<IntegrationOutcome, ExtensionError> install_integration(SharedVault* vault,
                                                                      const std::filesystem::path& home_dir,
                                                                      const types::McpCatalog& catalog,
                                                                      std::string_view id,
                                                                      IntegrationCredentials credentials);

// Blocking. The installer over `kernel`: its vault (opened now; one that
// cannot be opened is passed over with a warning) and its catalogue, read
// anew from disk first so that templates changed since the last load count.
// Nothing is configured or connected.
std::expected<IntegrationOutcome, ExtensionError> install_integration(CorvexaKernel& kernel, std::string_view id,
                                                                      IntegrationCredentials credentials);

// The facade's error for an installer error: the not-found, configured and
// vault kinds keep their detail; a locked vault or a key mismatch becomes a
// vault error, and the rest an install failure, each carrying the whole text.
types::IntegrationError to_integration_error(const ExtensionError& error);

}  // namespace corvexa::kernel
