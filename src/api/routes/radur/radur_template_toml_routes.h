#pragma once

// An agent type as raw TOML, the form of the dashboard's raw editor:
//   GET  "/templates/{name}/toml"  the stored text, as plain text
//   PUT  "/templates/{name}/toml"  replace an operator-authored type whole
//   POST "/templates/{name}/toml"  create a type from a whole manifest, in one write
// Writes reach only `<home>/radur-types/<name>.toml`; a live agent's
// workspace manifest is read here but never written, and no live agent is
// told of a write. Every successful write records one template version.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/http/message.h"
#include "api/routes/handler_table.h"
#include "api/server/app_state.h"
#include "types/manifest/radur_manifest.h"
#include "types/manifest/registry/radur_type.h"

namespace corvexa::api::routes::radur {

// The largest manifest body the write routes read, in bytes.
inline constexpr std::size_t kMaxTemplateTomlBytes = 1'048'576;

HttpResponse get_radur_template_toml(const AppState& state, const HttpRequest& request);
HttpResponse put_radur_template_toml(const AppState& state, const HttpRequest& request);
HttpResponse post_radur_template_toml(const AppState& state, const HttpRequest& request);
// POST "/agents/{id}/save-as-agent-type": a live agent's manifest saved as a
// new agent type; the agent itself is left as it is.
HttpResponse save_radur_as_radur_type(const AppState& state, const HttpRequest& request);

// Creates the agent type `name` from `manifest` under `home` and records its
// first version ("create"): InvalidName; NameTakenByRadur when a live agent's
// workspace manifest has the name (unless `exemption` is that name);
// AlreadyExists when the type's file exists (left untouched); Io with a text
// for the log. Answers the TOML text written. Blocking (file and database
// work).
std::expected<std::string, types::CreateRadurTypeError> create_radur_type_from_manifest_versioned(
    const AppState& state, const std::filesystem::path& home, std::string_view name,
    const types::RadurManifest& manifest, std::optional<std::string_view> exemption);

void register_radur_template_toml_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::radur
