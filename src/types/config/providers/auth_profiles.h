#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/serde/describe.h"

namespace corvexa::types {

// One named key of a provider under `auth_profiles`; the kernel rotates
// among a provider's profiles in ascending priority.
struct AuthProfile {
  std::string name;
  std::string api_key_env;
  std::uint32_t priority = 0;  // lower is preferred

  friend bool operator==(const AuthProfile&, const AuthProfile&) = default;
};

constexpr auto serde_describe(serde::Tag<AuthProfile>) {
  using serde::field;
  using R = AuthProfile;
  return serde::record<R>("AuthProfile",
                          field("name", &R::name).describe("Profile name (e.g., \"primary\", \"secondary\")."),
                          field("api_key_env", &R::api_key_env).describe("Environment variable holding the API key."),
                          field("priority", &R::priority).defaulted().describe("Priority (lower = preferred). Default: 0."))
      .describe("A named authentication profile for a provider.\n\nMultiple profiles can be configured per provider "
                "to enable key rotation when one key gets rate-limited or has billing issues.");
}

// `auth_profiles`: provider name to its profiles. A std::map keeps providers
// in byte order, so the written form does not depend on the input's order.
using AuthProfiles = std::map<std::string, std::vector<AuthProfile>>;

}  // namespace corvexa::types
