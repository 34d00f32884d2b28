#pragma once

#include <map>
#include <optional>
#include <string>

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
  // Name of the environment variable holding this entry's API key.
  std::optional<std::string> api_key_env;
  // Endpoint override for the provider.
  std::optional<std::string> base_url;
  // Every other key of the entry with its value, in ascending key order. It
  // never holds the four keys above and has no key of its own in any form:
  // its entries stand beside the named keys.
  std::map<std::string, Json> extra_params;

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

}  // namespace corvexa::types
