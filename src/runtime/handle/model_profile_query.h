#pragma once

// The catalogue queries spawning tools ask before pinning an agent to a
// model profile: which profiles exist, what model-router cap the calling
// agent carries, and whether a provider has a credential. A tool reaches it
// from the handle it was given (model_profile_query_of); a handle without it
// offers no profiles.
// Threading: every operation may be called from any thread at once.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/model/model_profile.h"
#include "types/model/router_override.h"

namespace corvexa::runtime::handle {

class ModelProfileQuery {
 public:
  virtual ~ModelProfileQuery() = default;
  // Blocking (may read the profiles file); any thread but an I/O loop's.
  // The profile named exactly `name`, its model resolved to the catalogue's
  // canonical id for its provider where the catalogue knows it; none when no
  // profile has that name.
  virtual std::optional<types::ModelProfile> resolve_model_profile(std::string_view name) = 0;
  // Blocking as above. Every profile's name, in catalogue order.
  virtual std::vector<std::string> model_profile_names() = 0;
  // Non-blocking. The agent's `[model.router_override]`, none when it has
  // none; an error text when `radur_id` is no UUID or no registered agent.
  virtual std::expected<std::optional<types::RadurRouterOverride>, std::string> model_router_override_for(
      std::string_view radur_id) = 0;
  // Non-blocking. None when the provider has a usable credential (a local
  // provider, a credential pool, a provider that needs no key, or its key
  // variable set), else the warning text.
  virtual std::optional<std::string> check_provider_credentials(std::string_view provider) = 0;
};

// The profile role of a kernel handle, or null when the handle has none.
template <class Handle>
ModelProfileQuery* model_profile_query_of(Handle* handle) {
  return dynamic_cast<ModelProfileQuery*>(handle);
}

}  // namespace corvexa::runtime::handle
