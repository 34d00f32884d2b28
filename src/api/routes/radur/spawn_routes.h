#pragma once

// POST "/agents": spawns one agent from a manifest given inline as TOML, by
// the name of a template under the home directory, or inline with a signed
// envelope the server verifies; answers 201 {"radur_id", "name"}. Honours
// Idempotency-Key, so a retried request never spawns a second agent.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/http/message.h"
#include "api/idempotency/idempotency.h"
#include "api/routes/handler_table.h"
#include "api/server/app_state.h"
#include "core/serde/describe.h"
#include "kernel/registry/spawn_rights.h"
#include "types/manifest/radur_manifest.h"

namespace corvexa::api::routes::radur {

// The request body; unknown and repeated keys are refused. The four values
// may also come as a JSON array in this order.
struct SpawnRequest {
  std::string manifest_toml;
  std::optional<std::string> template_name;
  std::optional<std::string> name;
  std::optional<std::string> signed_manifest;
};

constexpr auto serde_describe(core::serde::Tag<SpawnRequest>) {
  using core::serde::field;
  using R = SpawnRequest;
  return core::serde::record<R>("SpawnRequest", field("manifest_toml", &R::manifest_toml).defaulted(),
                                field("template", &R::template_name), field("name", &R::name),
                                field("signed_manifest", &R::signed_manifest))
      .deny_unknown_keys();
}

// The largest manifest text accepted, inline or from a template.
inline constexpr std::size_t kMaxManifestBytes = 1048576;

// A manifest resolved from a request, or the message id and code of why not.
struct ResolvedManifest {
  types::RadurManifest manifest;
  std::string name;
};
struct ManifestRefusal {
  std::string message;  // translated
  std::string code;
};

// Turns the request into a checked manifest and its final name.
std::expected<ResolvedManifest, ManifestRefusal> resolve_manifest(const AppState& state, const SpawnRequest& request,
                                                                  std::string_view language);

// The caller of `request` as the kernel bounds spawn rights by: the
// authenticated user, else the least role (no grant beyond the ordinary).
kernel::SpawnCaller spawn_caller_of(const HttpRequest& request);

// Everything that decides the answer of a spawn; what the Idempotency-Key
// wrapper stores and replays.
JsonAnswer spawn_radur_inner(const AppState& state, std::string_view body, std::string_view language,
                             const kernel::SpawnCaller& caller);

void register_spawn_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::radur
