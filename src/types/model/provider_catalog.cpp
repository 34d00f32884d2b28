/*
 * Decodes catalogue and alias texts from TOML, and turns a decoded provider table into a
 * ProviderInfo. Parsing leaves blank names blank; from_catalog() fills them in, using
 * default_api_key_env() for the key variable. Fields with no counterpart in the table, such as the
 * credential state and model count, keep their defaults.
 */
#include "types/model/provider_catalog.h"

#include <algorithm>
#include <array>

#include "core/text.h"

namespace corvexa::types {

std::expected<ModelCatalogFile, serde::TomlReadError> parse_catalog_file(std::string_view text) {
  return serde::from_toml<ModelCatalogFile>(text);
}

std::expected<AliasesFile, serde::TomlReadError> parse_aliases_file(std::string_view text) {
  return serde::from_toml<AliasesFile>(text);
}

std::string_view display_name(AuthStatus status) {
  // The order must follow AuthStatus, whose value is the index: Missing is 5 and gives "missing".
  static constexpr std::array<std::string_view, 9> kTexts{
      "validated_key", "configured", "configured_cli", "auto_detected", "invalid_key",
      "missing",       "not_required", "cli_not_installed", "local_offline"};
  return kTexts[static_cast<std::size_t>(status)];
}

Json to_json(AuthStatus status) { return Json(std::string(display_name(status))); }

std::string default_api_key_env(std::string_view provider_id) {
  std::string var = core::to_upper(provider_id);
  // Only hyphens are replaced, so "my-host" ends as "MY_HOST_API_KEY".
  std::ranges::replace(var, '-', '_');
  return var + "_API_KEY";
}

ProviderInfo ProviderInfo::from_catalog(ProviderCatalogToml table) {
  ProviderInfo info;
  info.display_name = table.display_name.empty() ? table.id : std::move(table.display_name);
  info.api_key_env = table.api_key_env.empty() ? default_api_key_env(table.id) : std::move(table.api_key_env);
  // Moved only now because both fallbacks above still read table.id.
  info.id = std::move(table.id);
  info.base_url = std::move(table.base_url);
  info.key_required = table.key_required;
  info.signup_url = std::move(table.signup_url);
  info.regions = std::move(table.regions);
  info.media_capabilities = std::move(table.media_capabilities);
  info.discover_models = table.discover_models;
  return info;
}

}  // namespace corvexa::types
