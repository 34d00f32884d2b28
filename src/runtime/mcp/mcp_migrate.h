#pragma once

// The move of an older home layout's MCP integrations into the current one:
// the folder "integrations" of templates becomes the catalogue folder
// "mcp/catalog", and each integration the list "integrations.toml" records
// as installed becomes an `[[mcp_servers]]` entry of config.toml, made from
// its template (variables by name only: no secret is read or written). Each
// stage is guarded by its legacy input and moves that input away once done,
// so a later boot finds nothing to do.
//
// Threading: blocking file work on the caller's thread; run at boot, before
// anything else touches those files.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/serde/describe.h"
#include "types/mcp/mcp_catalog_entry.h"

namespace corvexa::runtime::mcp {

// The largest legacy list, template or configuration file read.
inline constexpr std::size_t kMaxMigrationFileBytes = 4 * 1024 * 1024;
// The deepest folder nesting a template folder copy follows.
inline constexpr std::size_t kMaxMigrationCopyDepth = 32;

// One integration the legacy list records as installed.
struct LegacyInstalledIntegration {
  std::string id;
  std::optional<std::string> installed_at;
  bool enabled = true;
  std::optional<std::string> oauth_provider;
  std::map<std::string, std::string> config;
};

struct LegacyInstalledList {
  std::vector<LegacyInstalledIntegration> installed;
};

struct LegacyRequiredEnv {
  std::string name;
  std::optional<std::string> label;
};

struct LegacyOAuth {
  std::optional<std::string> auth_url;
  std::optional<std::string> token_url;
  std::vector<std::string> scopes;
};

// The part of a legacy template file the migration reads.
struct LegacyTemplate {
  std::optional<std::string> id;
  // Read as a catalogue template's transport: tagged by "type", one of
  // "stdio" (`command`, `args`), "sse" or "http" (`url`).
  types::McpCatalogTransport transport;
  std::vector<LegacyRequiredEnv> required_env;
  std::optional<LegacyOAuth> oauth;
};

// Converts the legacy layout under `home_dir`, writing entries into the
// config.toml at `config_path`. An error text when it stopped (a template
// folder that could not be copied, a legacy list that could not be read or
// parsed); otherwise the summary of what was done ("; "-joined notes, also
// logged), or none when there was nothing to do.
std::expected<std::optional<std::string>, std::string> migrate_if_needed(const std::filesystem::path& home_dir,
                                                                         const std::filesystem::path& config_path);

// Appends the entry of `record`, made from `legacy_template`, to the
// `[[mcp_servers]]` of the config.toml at `config_path` (a missing file
// counts as empty), unless the record is disabled or an entry of its id
// (compared exactly) is there already; the document is rewritten whole from
// its parsed form with every table's keys sorted. The error says why not.
std::expected<void, std::string> upsert_mcp_server_from_template(const std::filesystem::path& config_path,
                                                                 const LegacyInstalledIntegration& record,
                                                                 const LegacyTemplate& legacy_template);

// Copies the folder `from` into `to` (made with its missing parents),
// following symbolic links, files with their permission bits. Stops at the
// first failure, keeping what was copied; a nesting deeper than
// kMaxMigrationCopyDepth is such a failure.
std::expected<void, std::string> copy_dir_recursive(const std::filesystem::path& from, const std::filesystem::path& to);

constexpr auto serde_describe(serde::Tag<LegacyInstalledIntegration>) {
  using serde::field;
  using R = LegacyInstalledIntegration;
  return serde::record<R>("LegacyInstalledIntegration", field("id", &R::id), field("installed_at", &R::installed_at),
                          field("enabled", &R::enabled).defaulted(), field("oauth_provider", &R::oauth_provider),
                          field("config", &R::config).defaulted());
}

constexpr auto serde_describe(serde::Tag<LegacyInstalledList>) {
  using serde::field;
  using R = LegacyInstalledList;
  return serde::record<R>("LegacyInstalledList", field("installed", &R::installed).defaulted());
}

constexpr auto serde_describe(serde::Tag<LegacyRequiredEnv>) {
  using serde::field;
  using R = LegacyRequiredEnv;
  return serde::record<R>("LegacyRequiredEnv", field("name", &R::name), field("label", &R::label));
}

constexpr auto serde_describe(serde::Tag<LegacyOAuth>) {
  using serde::field;
  using R = LegacyOAuth;
  return serde::record<R>("LegacyOAuth", field("auth_url", &R::auth_url), field("token_url", &R::token_url),
                          field("scopes", &R::scopes).defaulted());
}

constexpr auto serde_describe(serde::Tag<LegacyTemplate>) {
  using serde::field;
  using R = LegacyTemplate;
  return serde::record<R>("LegacyTemplate", field("id", &R::id), field("transport", &R::transport),
                          field("required_env", &R::required_env).defaulted(), field("oauth", &R::oauth));
}

}  // namespace corvexa::runtime::mcp
