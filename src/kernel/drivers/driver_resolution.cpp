/*
 * Settles which provider, key and endpoint an agent's turn uses and assembles its driver with any
 * fallbacks. resolve_driver_for_user fixes the provider first, then the endpoint and key, then the
 * primary driver, and last the fallback chain; resolve_driver_for_owner takes the same path
 * without a user. An endpoint that only the manifest names gets an empty key rather than an absent
 * one, and that difference has to survive down to the driver factory. The name rules of
 * resolve_fallback_target also serve the boot-time driver, so a change there affects both.
 */
#include "kernel/drivers/driver_resolution.h"
#include "kernel/drivers/acting_user_driver.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "core/env.h"
#include "core/log.h"
#include "core/text.h"
#include "kernel/drivers/stub_driver.h"
#include "llm/fallback_driver.h"
#include "llm/openai/provider_table.h"
#include "runtime/turn/turn_routines.h"
#include "kernel/drivers/key_variables.h"
#include "kernel/drivers/mcp_bridge.h"
#include "kernel/vault/credential_vault.h"
#include "runtime/catalog/provider_driver_config.h"

namespace corvexa::kernel {

using types::CorvexaError;
using Level = core::log::Level;

namespace {

// Both forms mean that the value is inherited from the default model. The comparison is
// case-sensitive, so "Default" counts as a real name.
bool default_like(std::string_view text) { return text.empty() || text == "default"; }


template <class Map>
std::optional<typename Map::mapped_type> lookup(const Map& map, std::string_view key) {
  auto it = map.find(std::string(key));
  if (it == map.end()) return std::nullopt;
  return it->second;
}

// The configuration wins over the built-in table, and a table row without a URL counts as having
// none.
std::optional<std::string> lookup_provider_url(const types::KernelConfig& config, std::string_view provider) {
  if (auto url = lookup(config.provider_urls, provider)) return url;
  if (const auto* row = llm::openai::find_provider(provider); row && !row->base_url.empty()) {
    return std::string(row->base_url);
  }
  return std::nullopt;
}

}  // namespace

// The same settings and look-up as the auxiliary client's.
std::optional<std::string> env_key(std::string_view name) { return runtime::catalog::env_key(name); }

llm::DriverConfig driver_config_for(const types::KernelConfig& config, std::string_view provider,
                                    std::optional<std::string> key, std::optional<std::string> base_url) {
  auto out = runtime::catalog::driver_config_for(config, provider, std::move(key), std::move(base_url));
  // Only the Claude Code driver calls back into this daemon's tools; no
  // other driver is handed the daemon's own key.
  if (const auto* row = llm::openai::find_provider(provider);
      row != nullptr && row->api_format == llm::openai::ApiFormat::ClaudeCode) {
    out.mcp_bridge = build_mcp_bridge_cfg(config);
  }
  return out;
}

namespace {

// The key and endpoint of the agent's own provider, under the endpoint rule
// of the header.
struct KeyAndUrl {
  // Three states matter: none leaves the driver factory free to read a variable, empty text
  // forbids that, and any other text is the key.
  std::optional<std::string> key;
  std::optional<std::string> base_url;
};

// The key a manifest's own variable names: a vault reference read from the
// vault, a declared variable from the environment. A name that is neither
// (a manifest stored before the names were checked) is ignored with a
// warning, and the caller falls back to the provider's own variable.
std::optional<std::optional<std::string>> named_key(const types::KernelConfig& config, std::string_view radur,
                                                    std::string_view name) {
  // The outer optional says whether the name was accepted, the inner one whether it gave a key.
  // Outer none sends the caller on to its next rule, while an accepted name without a value ends
  // the caller's search with no key.
  if (is_vault_key_reference(name)) {
    auto stored = read_vault_secret(config.home_dir, name.substr(kVaultKeyPrefix.size()));
    if (!stored) {
      core::log::event(Level::Warn, "Could not unlock the vault for an agent's key reference",
                       {{"radur", radur}, {"error", stored.error().display()}});
      // A vault that cannot be opened still counts as an accepted name, so the caller stops with
      // no key instead of moving on to its next rule.
      return std::optional<std::string>();
    }
    return std::move(*stored);
  }
  // A manifest reaches only those environment variables that the configuration declares; the value
  // of any other name is not read here.
  if (is_declared_key_variable(config, name)) return env_key(name);
  core::log::event(Level::Warn, "Manifest names a key variable the configuration does not declare; ignored",
                   {{"radur", radur}, {"env_var", name}});
  return std::nullopt;
}

KeyAndUrl primary_key_and_url(const types::KernelConfig& config, const types::RadurManifest& manifest,
                              const std::string& provider) {
  const auto& dm = config.default_model;
  KeyAndUrl out;
  // The endpoint is settled before any key is looked up, because it decides whether a key may be
  // attached at all.
  if (manifest.model.base_url) {
    out.base_url = manifest.model.base_url;
    if (!is_known_endpoint(config, provider, *manifest.model.base_url)) {
      // An endpoint only the manifest names gets no key at all: present and
      // empty, so the factory reads no variable either.
      if (manifest.model.api_key_env) {
        core::log::event(Level::Warn, "Manifest endpoint is not a configured one; no provider key is sent there",
                         {{"radur", manifest.name}});
      }
      out.key = std::string();
      return out;
    }
  } else if (provider == dm.provider) {
    // The default model's base_url applies only to an agent on the same provider; for another one
    // it would point at the wrong service.
    out.base_url = dm.base_url ? dm.base_url : lookup_provider_url(config, provider);
  } else {
    out.base_url = lookup_provider_url(config, provider);
  }
  // A usable name in the manifest comes first, then the default model's variable if the provider
  // is the same, then the provider's own. A declared variable that is unset ends the search here
  // with no key.
  if (manifest.model.api_key_env) {
    if (auto named = named_key(config, manifest.name, *manifest.model.api_key_env)) {
      out.key = std::move(*named);
      return out;
    }
  }
  if (provider == dm.provider) {
    out.key = env_key(dm.api_key_env.empty() ? config.resolve_api_key_env(provider) : dm.api_key_env);
  } else {
    out.key = env_key(config.resolve_api_key_env(provider));
  }
  return out;
}

// The key `owner` stored for `provider`, looked up under the provider
// table's id for it (else the name as given); none without an owner.
std::optional<std::string> owner_key(const UserKeyLookup& user_key, const std::optional<types::UserId>& owner,
                                     std::string_view provider) {
  // Both may be missing, as when resolve_driver_for_owner passes neither; calling an empty
  // std::function would throw.
  if (!owner || !user_key) return std::nullopt;
  const auto* row = llm::openai::find_provider(provider);
  return user_key(*owner, row != nullptr ? row->id : provider);
}

// The key of one fallback entry, under the same rules as the agent's own.
std::optional<std::string> fallback_key(const types::KernelConfig& config, const types::RadurManifest& manifest,
                                        const types::FallbackModel& fallback, std::string_view provider,
                                        const UserKeyLookup& user_key, const std::optional<types::UserId>& owner) {
  // The test concerns only lists that come from the manifest. Entries copied from the configured
  // fallbacks carry URLs the configuration itself names.
  const bool manifest_only_url =
      manifest.fallback_models && fallback.base_url && !is_known_endpoint(config, provider, *fallback.base_url);
  // Returned ahead of the variable and the user's key, so neither goes to an endpoint that only
  // the manifest names.
  if (manifest_only_url) return std::string();
  if (fallback.api_key_env) {
    if (auto named = named_key(config, manifest.name, *fallback.api_key_env)) return std::move(*named);
  }
  // The acting user's key ranks below a variable the entry names itself and above the provider's
  // own variable.
  if (auto stored = owner_key(user_key, owner, provider)) return stored;
  return env_key(config.resolve_api_key_env(provider));
}

std::shared_ptr<llm::CredentialPool> pool_for(const DriverWiring& wiring, std::string_view provider) {
  // Null means no pool, whether the map is absent or lacks the provider. The returned pointer
  // shares ownership, so a driver that holds it keeps its pool alive after the map is gone.
  if (!wiring.pools) return nullptr;
  const auto found = wiring.pools->find(provider);
  return found == wiring.pools->end() ? nullptr : found->second;
}

}  // namespace

std::optional<types::UserId> turn_acting_user(bool fork, const std::optional<types::UserId>& caller,
                                              const types::RadurManifest& manifest, const types::KernelConfig& config) {
  if (caller && !fork) return caller;
  std::optional<types::Principal> principal = config.default_owner_principal();
  // An owner that does not parse leaves the configured default in force. One that parses replaces
  // it even when it is a group, and the kind test below then gives none rather than the default
  // user.
  if (manifest.owner) {
    if (auto owner = types::Principal::from_spec(*manifest.owner)) principal = *owner;
  }
  if (!principal || principal->kind != types::PrincipalKind::User) return std::nullopt;
  return types::UserId(principal->id);
}

std::expected<std::shared_ptr<llm::LlmDriver>, CorvexaError> resolve_driver_for_owner(
    const types::KernelConfig& config, const types::RadurManifest& manifest, const DriverWiring& wiring) {
  return resolve_driver_for_user(config, manifest, wiring, std::nullopt, UserKeyLookup{});
}

std::expected<std::shared_ptr<llm::LlmDriver>, CorvexaError> resolve_driver_for_user(
    const types::KernelConfig& config, const types::RadurManifest& manifest, const DriverWiring& wiring,
    const std::optional<types::UserId>& owner, const UserKeyLookup& user_key) {
  const auto& dm = config.default_model;
  const std::string provider = default_like(manifest.model.provider) ? dm.provider : manifest.model.provider;
  // Tested before the allowlist, so "none" gives the stub whether or not the list mentions it.
  if (provider == "none") return std::make_shared<StubDriver>();
  if (!config.providers.is_provider_allowed(provider)) {
    core::log::event(Level::Warn, "LLM provider blocked by org-wide allowlist ([providers] allowed)",
                     {{"provider", provider}});
    // A blocked primary provider ends the resolution without trying any fallback, whereas a
    // blocked fallback only loses its slot.
    return std::unexpected(CorvexaError::capability_denied(config.providers.rejection_reason(provider)));
  }

  auto [key, base_url] = primary_key_and_url(config, manifest, provider);
  std::shared_ptr<llm::LlmDriver> primary;
  // An agent's own key variable wins over the provider's pool, and pooled
  // keys go only to an endpoint the configuration or provider table knows.
  // A key variable or endpoint equal to the default model's is not the
  // agent's own: a turn's copy of a manifest that names no model inherits
  // them from the default model.
  const bool own_key = manifest.model.api_key_env &&
                       !(provider == dm.provider && *manifest.model.api_key_env == dm.api_key_env);
  // Example for both tests: with default provider P and variable A, a manifest on P naming A
  // brings nothing of its own, while B on P, or A on another provider, does. own_url matters only
  // further down, where it rules out the boot-time driver.
  const bool own_url = manifest.model.base_url && !(provider == dm.provider && manifest.model.base_url == dm.base_url);
  // The same test as in primary_key_and_url, and the two have to agree: there it empties the key,
  // here it keeps the user's key and the pool away from that endpoint.
  const bool unknown_url = manifest.model.base_url && !is_known_endpoint(config, provider, *manifest.model.base_url);
  // The acting user's own key wins over the provider's variable and pool;
  // it goes only where a key of the provider's own may go.
  std::optional<std::string> stored = own_key || unknown_url ? std::nullopt : owner_key(user_key, owner, provider);
  const bool user_keyed = stored.has_value();
  // Replaces whatever primary_key_and_url found. With a key variable of the agent's own or an
  // unknown endpoint `stored` is none, and the earlier result stands.
  if (stored) key = std::move(stored);
  const std::shared_ptr<llm::CredentialPool> pool =
      own_key || unknown_url || user_keyed ? nullptr : pool_for(wiring, provider);
  if (pool) {
    // The pooled driver gets a function instead of a finished driver: for a given pool key it
    // copies the keyless settings, fills in the key and asks the cache. Cache and settings are
    // captured by value because the function outlives this call. The key resolved above is not
    // used on this path.
    primary = std::make_shared<llm::PooledDriver>(
        pool, [cache = wiring.cache, keyless = driver_config_for(config, provider, std::nullopt, base_url)](
                  const std::string& pooled_key) {
          auto with_key = keyless;
          with_key.api_key = pooled_key;
          return cache->get_or_create(with_key);
        });
  } else if (auto built = wiring.cache->get_or_create(
                 driver_config_for(config, provider, std::move(key), std::move(base_url)))) {
    primary = *built;
  } else if (provider == dm.provider && !own_key && !own_url && wiring.default_driver) {
    // The boot-time driver carries the default model's settings, so it stands in only for an agent
    // on that provider that brings no key variable or endpoint of its own; in other cases the
    // failure is returned.
    core::log::event(Level::Debug, "Fresh driver creation failed, falling back to boot-time default",
                     {{"provider", provider}, {"error", built.error().display()}});
    primary = wiring.default_driver;
  } else {
    return std::unexpected(CorvexaError::boot_failed("Radur LLM driver init failed: " + built.error().display()));
  }

  // Fallbacks: the manifest's list when it has one (even empty), else the
  // configured fallback providers.
  std::vector<types::FallbackModel> fallbacks;
  if (manifest.fallback_models) {
    fallbacks = *manifest.fallback_models;
  } else {
    for (const auto& fb : config.fallback_providers) {
      types::FallbackModel m;
      m.provider = fb.provider;
      m.model = fb.model;
      m.base_url = fb.base_url;
      // An empty name is left unset, so that fallback_key goes on to the user's key and the
      // provider's variable instead of treating "" as a named variable.
      if (!fb.api_key_env.empty()) m.api_key_env = fb.api_key_env;
      fallbacks.push_back(std::move(m));
    }
  }
  if (fallbacks.empty()) return primary;

  std::vector<llm::FallbackDriver::Member> chain{{primary, "", provider}};
  for (const auto& fb : fallbacks) {
    auto [fb_provider, fb_model] = resolve_fallback_target(fb.provider, fb.model, dm.provider, dm.model);
    if (!config.providers.is_provider_allowed(fb_provider)) {
      core::log::event(Level::Warn, "Fallback LLM provider blocked by org-wide allowlist; skipping slot",
                       {{"provider", fb_provider}});
      continue;
    }
    std::optional<std::string> fb_url = fb.base_url ? fb.base_url : lookup_provider_url(config, fb_provider);
    // A fallback slot gets one key and no pool, even when its provider has a pool in the wiring.
    std::optional<std::string> fb_key = fallback_key(config, manifest, fb, fb_provider, user_key, owner);
    auto built = wiring.cache->get_or_create(driver_config_for(config, fb_provider, std::move(fb_key), fb_url));
    if (!built) {
      core::log::event(Level::Warn, "Fallback driver failed to init",
                       {{"provider", fb_provider}, {"error", built.error().display()}});
      continue;
    }
    chain.push_back({*built, fb_model, fb_provider});
  }
  // Every entry may have been skipped, and then the primary is returned without a wrapper, just as
  // for an empty list.
  if (chain.size() == 1) return primary;
  auto fallback = llm::FallbackDriver::with_models_and_providers(std::move(chain));
  if (wiring.exhaustion) fallback->with_exhaustion_store(wiring.exhaustion);
  return std::shared_ptr<llm::LlmDriver>(std::move(fallback));
}

std::shared_ptr<const llm::CredentialPools> build_credential_pools(const types::KernelConfig& config) {
  auto pools = std::make_shared<llm::CredentialPools>();
  for (const auto& entry : config.credential_pools) {
    // With two entries for one provider the later pool wins, but an entry that yields no pool is
    // skipped and does not displace an earlier one.
    if (auto pool = llm::credential_pool_from_config(entry)) pools->insert_or_assign(entry.provider, std::move(pool));
  }
  return pools;
}

std::optional<std::string> infer_provider_from_model(std::string_view model) {
  std::string id(model);
  // The parameter is unsigned char because std::tolower is undefined for negative values, which a
  // plain char can give for non-ASCII bytes.
  std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return std::tolower(c); });
  static constexpr std::array<std::string_view, 38> kPrefixes = {
      "xai",       "zai",        "groq",       "qwen",        "codex",          "zhipu",           "gemini",
      "openai",    "cohere",     "ollama",     "doubao",      "minimax",        "mistral",         "copilot",
      "deepseek",  "together",   "cerebras",   "moonshot",    "byteplus",       "anthropic",       "fireworks",
      "sambanova", "replicate",  "dashscope",  "perplexity",  "openrouter",     "volcengine",      "huggingface",
      "claude-code", "github-copilot", "byteplus_coding", "z.ai", "kimi", "kimi2", "", "", "", ""};
  // A slash takes precedence over a colon: "openai/gpt:x" splits into prefix "openai", while
  // "groq:x", which has no slash, splits at the colon.
  auto sep = id.find('/');
  if (sep == std::string::npos) sep = id.find(':');
  if (sep != std::string::npos) {
    const std::string prefix = id.substr(0, sep);
    // The bounds are the shortest and longest names in the table, "xai" with 3 characters and
    // "byteplus_coding" with 15. A longer name added there would not match until the upper bound
    // is raised.
    if (prefix.size() >= 3 && prefix.size() <= 15) {
      for (const auto p : kPrefixes) {
        if (p.empty() || p != prefix) continue;
        // Alternative names are mapped to the provider they stand for, so "kimi/x" gives
        // "moonshot"; other matches come back as the lower-cased prefix.
        if (p == "z.ai") return std::string("zai");
        if (p == "kimi" || p == "kimi2") return std::string("moonshot");
        return prefix;
      }
    }
  }
  struct Family {
    std::string_view start;
    std::string_view provider;  // empty: none
  };
  static constexpr std::array<Family, 24> kFamilies = {{
      {"minimax", "minimax"}, {"gemini", "gemini"},     {"claude", "anthropic"}, {"gpt", "openai"},
      {"o1", "openai"},       {"o3", "openai"},         {"o4", "openai"},        {"llama", ""},
      {"mixtral", ""},        {"qwen", ""},             {"grok", "xai"},         {"deepseek", "deepseek"},
      {"mistral", "mistral"}, {"codestral", "mistral"}, {"pixtral", "mistral"},  {"command", "cohere"},
      {"embed-", "cohere"},   {"sonar", "perplexity"},  {"glm", "zhipu"},        {"ernie", "qianfan"},
      {"abab", "minimax"},    {"moonshot", "moonshot"}, {"kimi", "moonshot"},    {"", ""},
  }};
  // Reached also when a separator was found but its prefix is not in the table, and the whole id
  // is compared. "gpt:x" therefore still gives "openai", while "foo/gpt" matches no family.
  for (const auto& f : kFamilies) {
    if (f.start.empty() || !id.starts_with(f.start)) continue;
    // A known family without a provider ends the search at once; resolve_fallback_target then uses
    // the default provider.
    if (f.provider.empty()) return std::nullopt;
    return std::string(f.provider);
  }
  return std::nullopt;
}

std::pair<std::string, std::string> resolve_fallback_target(std::string_view fb_provider, std::string_view fb_model,
                                                            std::string_view d_provider, std::string_view d_model) {
  // With defaults openai and M, an entry naming nothing gives openai and M; one naming only
  // "claude-x" gives anthropic; one naming only "llama-x" gives openai, as nothing can be
  // inferred; one naming only groq gives groq with M, before any prefix is stripped.
  const bool model_default = default_like(fb_model);
  const std::string model(model_default ? d_model : fb_model);
  std::string provider;
  if (!default_like(fb_provider)) {
    provider = std::string(fb_provider);
  } else if (model_default) {
    provider = std::string(d_provider);
  } else {
    provider = infer_provider_from_model(fb_model).value_or(std::string(d_provider));
  }
  // The provider has to be settled first, because stripping the model's prefix depends on it.
  return {provider, runtime::turn::strip_provider_prefix(model, provider)};
}

}  // namespace corvexa::kernel
