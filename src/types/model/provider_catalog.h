#pragma once

// The provider catalogue files (one TOML file per provider: a `[provider]`
// table and `[[models]]`), the aliases file, and the record the model
// catalogue keeps for each provider with its credential state. The file
// records are read only; ProviderInfo has no serialised form of its own.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/serde/describe.h"
#include "core/serde/toml_codec.h"
#include "types/model/model_catalog_entry.h"

namespace corvexa::types {

// One alternative regional endpoint of a provider.
struct RegionConfig {
  std::string base_url;
  std::optional<std::string> api_key_env;  // when the region has its own key

  friend bool operator==(const RegionConfig&, const RegionConfig&) = default;
};

constexpr auto serde_describe(serde::Tag<RegionConfig>) {
  using serde::field;
  using R = RegionConfig;
  return serde::record<R>("RegionConfig", field("base_url", &R::base_url),
                          field("api_key_env", &R::api_key_env).omit_if_none());
}

// The `[provider]` table of a catalogue file.
struct ProviderCatalogToml {
  std::string id;
  std::string display_name;
  std::string api_key_env;
  std::string base_url;
  bool key_required = true;
  std::optional<std::string> signup_url;
  std::map<std::string, RegionConfig> regions;
  std::vector<std::string> media_capabilities;
  bool discover_models = false;

  friend bool operator==(const ProviderCatalogToml&, const ProviderCatalogToml&) = default;
};

constexpr auto serde_describe(serde::Tag<ProviderCatalogToml>) {
  using serde::field;
  using R = ProviderCatalogToml;
  return serde::record<R>("ProviderCatalogToml", field("id", &R::id), field("display_name", &R::display_name).defaulted(),
                          field("api_key_env", &R::api_key_env).defaulted(), field("base_url", &R::base_url).defaulted(),
                          field("key_required", &R::key_required).defaulted(),
                          field("signup_url", &R::signup_url).omit_if_none(), field("regions", &R::regions).defaulted(),
                          field("media_capabilities", &R::media_capabilities).defaulted(),
                          field("discover_models", &R::discover_models).defaulted());
}

// A whole provider catalogue file.
struct ModelCatalogFile {
  std::optional<ProviderCatalogToml> provider;
  std::vector<ModelCatalogEntry> models;  // in file order
};

constexpr auto serde_describe(serde::Tag<ModelCatalogFile>) {
  using serde::field;
  using R = ModelCatalogFile;
  return serde::record<R>("ModelCatalogFile", field("provider", &R::provider), field("models", &R::models).defaulted());
}

// `aliases.toml`: alias name to model id.
struct AliasesFile {
  std::map<std::string, std::string> aliases;
};

constexpr auto serde_describe(serde::Tag<AliasesFile>) {
  using serde::field;
  using R = AliasesFile;
  return serde::record<R>("AliasesFile", field("aliases", &R::aliases).defaulted());
}

// Either file fails as a whole, with the error's line and column in its report.
std::expected<ModelCatalogFile, serde::TomlReadError> parse_catalog_file(std::string_view text);
std::expected<AliasesFile, serde::TomlReadError> parse_aliases_file(std::string_view text);

// The credential state of a provider; output only.
enum class AuthStatus : std::uint8_t {
  ValidatedKey,
  Configured,
  ConfiguredCli,
  AutoDetected,
  InvalidKey,
  Missing,
  NotRequired,
  CliNotInstalled,
  LocalOffline,
};

// "validated_key", "configured", ...: the JSON form and the display text.
std::string_view display_name(AuthStatus status);
Json to_json(AuthStatus status);

// The name of a provider's key variable when its file names none: the id in
// full Unicode capitals, "-" turned into "_", then "_API_KEY".
std::string default_api_key_env(std::string_view provider_id);

// The catalogue's record of one provider. Owns all its data.
struct ProviderInfo {
  std::string id;
  std::string display_name;
  std::string api_key_env;
  std::string base_url;
  bool key_required = true;
  AuthStatus auth_status = AuthStatus::Missing;
  std::uint64_t model_count = 0;
  std::optional<std::string> signup_url;
  std::map<std::string, RegionConfig> regions;
  std::vector<std::string> media_capabilities;
  std::vector<std::string> available_models;  // ids from the live listing
  std::optional<std::string> proxy_url;
  bool is_custom = false;  // the user or the configuration gave it its own URL
  bool managed = false;    // held by the managed gateway seeding
  bool discover_models = false;

  // Built from a file's provider table: an empty display name is the id, an
  // empty key variable is default_api_key_env(id); the rest is moved over.
  static ProviderInfo from_catalog(ProviderCatalogToml table);

  friend bool operator==(const ProviderInfo&, const ProviderInfo&) = default;
};

}  // namespace corvexa::types
