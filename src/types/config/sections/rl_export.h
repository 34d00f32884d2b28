#pragma once

// The `[rl_export]` section: the global switch of trajectory export and its
// one destination. Each destination names the variable holding its API key;
// the section itself holds no secret. Plain values.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/serde/describe.h"

namespace corvexa::types {

// Where finished turns are uploaded, tagged by "type": "wandb", "tinker" or
// "atropos".
struct RlExportTarget {
  struct Wandb {
    std::string project;
    std::string entity;
    std::optional<std::string> run_id;
    std::string api_key_env;
    friend bool operator==(const Wandb&, const Wandb&) = default;
  };
  struct Tinker {
    std::string api_key_env;
    std::string project;
    std::optional<std::string> base_url;  // none: the service's public base URL
    friend bool operator==(const Tinker&, const Tinker&) = default;
  };
  struct Atropos {
    std::string project;
    std::string base_url;
    std::optional<std::uint32_t> max_token_length;
    std::optional<std::uint32_t> group_size;
    std::optional<float> weight;
    friend bool operator==(const Atropos&, const Atropos&) = default;
  };
  std::variant<Wandb, Tinker, Atropos> value;

  friend bool operator==(const RlExportTarget&, const RlExportTarget&) = default;
};

struct RlExportConfig {
  bool enabled = false;  // an agent's own `[rl_export] enabled` wins for that agent
  std::optional<RlExportTarget> target;  // none: nothing is uploaded

  friend bool operator==(const RlExportConfig&, const RlExportConfig&) = default;
};

constexpr auto serde_describe(serde::Tag<RlExportTarget::Wandb>) {
  using serde::field;
  using R = RlExportTarget::Wandb;
  return serde::record<R>("Wandb", field("project", &R::project), field("entity", &R::entity),
                          field("run_id", &R::run_id).omit_if_none(), field("api_key_env", &R::api_key_env));
}
constexpr auto serde_describe(serde::Tag<RlExportTarget::Tinker>) {
  using serde::field;
  using R = RlExportTarget::Tinker;
  return serde::record<R>("Tinker", field("api_key_env", &R::api_key_env), field("project", &R::project),
                          field("base_url", &R::base_url).omit_if_none());
}
constexpr auto serde_describe(serde::Tag<RlExportTarget::Atropos>) {
  using serde::field;
  using R = RlExportTarget::Atropos;
  return serde::record<R>("Atropos", field("project", &R::project), field("base_url", &R::base_url),
                          field("max_token_length", &R::max_token_length).omit_if_none(),
                          field("group_size", &R::group_size).omit_if_none(),
                          field("weight", &R::weight).omit_if_none());
}

constexpr auto serde_describe(serde::Tag<RlExportTarget>) {
  using T = RlExportTarget;
  return serde::internally_tagged("RlExportTarget", "type", &T::value,
                                  serde::alternative<T::Wandb>("Wandb", "wandb"),
                                  serde::alternative<T::Tinker>("Tinker", "tinker"),
                                  serde::alternative<T::Atropos>("Atropos", "atropos"));
}

constexpr auto serde_describe(serde::Tag<RlExportConfig>) {
  using serde::field;
  using R = RlExportConfig;
  return serde::record<R>("RlExportConfig", field("enabled", &R::enabled),
                          field("target", &R::target).omit_if_none())
      .defaults_from_record()
      .surplus_fewer_in_array();
}

}  // namespace corvexa::types
