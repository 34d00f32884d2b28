#pragma once

#include <concepts>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/serde/describe.h"

namespace corvexa::types {

// One entry of an agent's own fallback chain (the manifest's optional
// `fallback_models`): a further provider and model that the agent's driver
// chain tries, in list order, after the agent's own model. Values are kept as
// written; an empty or "default" provider or model is completed by the driver
// wiring, not here. A plain value; copies are deep.
struct FallbackModel {
  std::string provider;
  std::string model;
  // Name of the environment variable holding this entry's API key. Use it
  // only through permitted_api_key_env().
  std::optional<std::string> api_key_env;
  // Endpoint override for the provider.
  std::optional<std::string> base_url;
  // Every other key of the entry with its value, in ascending key order. It
  // never holds the four keys above and has no key of its own in any form:
  // its entries stand beside the named keys.
  std::map<std::string, Json> extra_params;

  // The variable to read this entry's key from: `api_key_env` when present and
  // not one of the program's own variables (is_reserved_env_name), else
  // nothing, and the caller falls back as for an entry naming none. The view
  // points into this record. Read the variable by exactly this name
  // (core::env_get), never through the two-prefix lookup.
  std::optional<std::string_view> permitted_api_key_env() const;

  friend bool operator==(const FallbackModel&, const FallbackModel&) = default;
};

// Read only from a table or object (never as an array of its values); every
// key may be left out. The optional texts are written as null (nil) when
// absent, and left out of TOML. The extra parameters follow the named keys.
constexpr auto serde_describe(serde::Tag<FallbackModel>) {
  using serde::field;
  return serde::record<FallbackModel>("FallbackModel",
                                      field("provider", &FallbackModel::provider),
                                      field("model", &FallbackModel::model),
                                      field("api_key_env", &FallbackModel::api_key_env),
                                      field("base_url", &FallbackModel::base_url),
                                      serde::catch_all(&FallbackModel::extra_params))
      .defaults_from_record()
      .named_only_form();
}

// A global fallback provider as the configuration holds it (the entries of
// `fallback_providers`, FallbackProviderConfig): provider, model, the key's
// variable name (empty for none) and an optional base URL.
template <class P>
concept FallbackProviderEntry = requires(const P& p) {
  { p.provider } -> std::convertible_to<std::string>;
  { p.model } -> std::convertible_to<std::string>;
  { p.api_key_env } -> std::convertible_to<std::string_view>;
  { p.base_url } -> std::convertible_to<std::optional<std::string>>;
};

// The agent's effective fallback chain. A list of its own, even an empty one
// (no fallbacks at all), is returned as a copy in its order; without one, the
// chain has one entry per global provider, in order, with provider, model and
// base URL copied, the key's variable only when its name is not empty, and no
// extra parameters.
template <FallbackProviderEntry P>
std::vector<FallbackModel> resolve_effective_fallbacks(const std::optional<std::vector<FallbackModel>>& own,
                                                       std::span<const P> global) {
  if (own) return *own;
  std::vector<FallbackModel> chain;
  chain.reserve(global.size());
  for (const P& p : global) {
    FallbackModel entry;
    entry.provider = p.provider;
    entry.model = p.model;
    if (!std::string_view(p.api_key_env).empty()) entry.api_key_env = std::string(p.api_key_env);
    entry.base_url = p.base_url;
    chain.push_back(std::move(entry));
  }
  return chain;
}

}  // namespace corvexa::types
