#pragma once

// POST "/agents/{id}/clone": a new agent spawned from a copy of an existing
// agent's manifest under a new name (optionally without its skills or
// tools), given the source's identity files and appearance. Up to the spawn
// a failure changes nothing; after it every step is best effort, and what
// could not be carried over is named in the answer's "warnings".

#include <filesystem>
#include <memory>
#include <string>

#include "api/http/message.h"
#include "api/routes/handler_table.h"
#include "api/server/app_state.h"
#include "core/serde/describe.h"
#include "types/manifest/radur_manifest.h"

namespace corvexa::api::routes::radur {

// The longest new name, in bytes as sent.
inline constexpr std::size_t kMaxCloneNameBytes = 256;

struct CloneRadurRequest {
  std::string new_name;
  bool include_skills = true;
  bool include_tools = true;
};

constexpr auto serde_describe(core::serde::Tag<CloneRadurRequest>) {
  using core::serde::field;
  using R = CloneRadurRequest;
  return core::serde::record<R>("CloneRadurRequest", field("new_name", &R::new_name),
                                field("include_skills", &R::include_skills).defaulted(),
                                field("include_tools", &R::include_tools).defaulted())
      .deny_unknown_keys()
      .surplus_fewer_in_array();
}

// Empties what a flag turned off leaves out: the skills (and sets
// `skills_disabled`), or the tool map and both tool lists (and sets
// `tools_disabled`). A flag left on keeps the source's fields as they are.
void apply_clone_inclusion_flags(types::RadurManifest& manifest, bool include_skills, bool include_tools);

// Copies the allow-listed identity files of the `source` workspace (from
// its ".identity", else from its root where an older layout kept them) into
// `destination`/.identity, replacing what is there. Keeps going after a
// failure and answers the first one's text. Blocking.
std::expected<void, std::string> copy_identity_files(const std::filesystem::path& source,
                                                     const std::filesystem::path& destination);

HttpResponse clone_radur(const AppState& state, HttpRequest& request);

void register_clone_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::radur
