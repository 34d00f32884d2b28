#include "api/routes/users/first_sso_owner.h"

#include "api/routes/radur/identity_sections.h"
#include "core/log.h"
#include "core/text.h"

namespace corvexa::api::routes::users {

namespace {

using core::log::Level;
using Kind = system::ConfigWriteError::Kind;

}  // namespace

std::expected<SsoIdentity, std::string> persist_first_sso_owner(const SsoIdentity& identity, const AppState& state,
                                                                const ResolvedProvider& provider,
                                                                const IdTokenClaims& claims) {
  if (identity.role != "owner") return identity;
  if (!state.kernel->config_ref()->users.empty()) return identity;

  auto written = radur::persist_users(
      state, std::nullopt, "users updated",
      [&](std::vector<types::UserConfig>& users) -> std::expected<void, system::ConfigWriteError> {
        if (users.empty()) {
          types::UserConfig owner;
          owner.name = identity.local_user;
          owner.role = "owner";
          owner.channel_bindings["ostrel"] = claims.sub;
          users.push_back(std::move(owner));
          return {};
        }
        // Users appeared between the first look and the lock: a concurrent
        // sign-in of the same person wrote this row already.
        for (const types::UserConfig& user : users) {
          const auto bound = user.channel_bindings.find("ostrel");
          if ((bound != user.channel_bindings.end() && bound->second == claims.sub) ||
              core::ascii_iequals(user.name, identity.local_user)) {
            return {};
          }
        }
        return std::unexpected(system::ConfigWriteError{Kind::Conflict, "instance already has users"});
      });
  if (written) {
    core::log::event(Level::Info, "Persisted first Ostrel SSO login as owner",
                     {{"sub", claims.sub}, {"local_user", identity.local_user}});
    return identity;
  }
  switch (written.error().kind) {
    case Kind::Conflict: {
      const auto config = state.kernel->config_ref();
      return map_sso_identity(config->dashboard_user, config->users, provider.allowed_subs, claims);
    }
    case Kind::Managed:
      core::log::event(Level::Debug, "skip persist first SSO owner: managed config");
      return identity;
    default:
      core::log::event(Level::Warn, "failed to persist first Ostrel SSO owner",
                       {{"error", written.error().display()}});
      return identity;
  }
}

}  // namespace corvexa::api::routes::users
