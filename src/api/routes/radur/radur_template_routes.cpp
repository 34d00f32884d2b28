/*
 * Serves the agent types kept as files under the home directory (list, read, create, update,
 * delete) and the read-only tool profiles. Listing and reading also cover live agents, but an
 * update or delete of a name that only a live agent has is refused as a conflict. The three
 * writing handlers obtain the connection pool before they touch a file, since each change also
 * concerns the version history. Creating and deleting act on the file first and on the history
 * second, and a history failure there does not fail the request. The last function binds the
 * handlers to their routes.
 */
#include "api/routes/radur/radur_template_routes.h"

#include <algorithm>
#include <array>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "api/errors/api_error.h"
#include "api/http/error_body.h"
#include "api/http/json_body.h"
#include "api/routes/radur/radur_helpers.h"
#include "api/routes/radur/radur_template_detail.h"
#include "api/routes/radur/radur_template_promote_routes.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/serde/serde.h"
#include "core/text.h"
#include "memory/versions/radur_type_store.h"
#include "memory/versions/template_version_store.h"
#include "types/l10n/error_translator.h"
#include "types/manifest/forms/radur_manifest_toml.h"
#include "types/manifest/registry/radur_type.h"
#include "types/tool/tool_profile.h"

namespace corvexa::api::routes::radur {

namespace {

namespace fs = std::filesystem;
using memory::TemplateSource;
using types::CreateRadurTypeError;
using types::l10n::ErrorTranslator;

// Used by update and delete; get_radur_template answers a name that fails the same check with 404
// instead.
HttpResponse invalid_name(const ErrorTranslator& translator, std::string_view name) {
  return template_coded_error(400, "template_invalid_name", translator, "api-error-template-invalid-name", name);
}

// The answer to a write or delete of a name without an agent-type file: the
// live agent's conflict when one has the name, else not found.
HttpResponse missing_type(const fs::path& home, const ErrorTranslator& translator, std::string_view name) {
  // Callers get here only after finding no agent-type file, which is not checked again. If
  // "helper" exists only as a live agent, updating it gives 409; if nothing has that name, 404.
  if (template_file_present(memory::workspace_radur_manifest_path_in(home, name))) {
    return template_coded_error(409, "template_not_editable", translator, "api-error-agent-type-not-editable", name);
  }
  return template_coded_error(404, "template_not_found", translator, "api-error-template-not-found", name);
}

// The flat editor shape of the body: the JSON reader's refusal, or the
// shape's (a member outside the seven, a wrong type).
std::expected<types::RadurTypeSpec, HttpResponse> spec_of_body(const HttpRequest& request) {
  // Two stages with separate refusals: the body must first parse as JSON, then fit the editor
  // shape. The error side already holds a finished response, so callers return it as it is.
  auto tree = read_json_tree(request);
  if (!tree) return std::unexpected(std::move(tree.error()));
  auto spec = types::radur_type_spec_from_json_value(*tree);
  if (!spec) return std::unexpected(json_shape_refusal(spec.error().display()));
  return std::move(*spec);
}

Json listing_entry(const memory::NamedManifest& entry, TemplateSource source, bool from_registry) {
  Json out = Json::object();
  out["name"] = entry.name;
  out["description"] = entry.manifest.description;
  out["provider"] = entry.manifest.model.provider;
  out["model"] = entry.manifest.model.model;
  out["source"] = memory::template_source_text(source);
  // Follows from the source alone and matches the write routes, which do not change live agents.
  out["editable"] = source == TemplateSource::RadurType;
  out["from_registry"] = from_registry;
  return out;
}

// Whether the registry checkout holds a copy of the agent type `name`; a
// failed read is logged and counts as no copy.
bool has_registry_copy(const fs::path& home, std::string_view name) {
  // The result has two layers: the outer one says whether the read worked, the inner one whether a
  // copy exists. has_value() asks the inner one.
  auto copy = memory::read_registry_radur_type(home, name);
  if (copy) return copy->has_value();
  core::log::event(core::log::Level::Warn,
                   fmt::format("failed to check registry for agent type '{}': {}", name, copy.error()), {});
  return false;
}

Json profile_object(types::ToolProfile profile) {
  Json tools = Json::array();
  for (auto& tool : types::tool_profile_tools(profile)) tools.push_back(std::move(tool));
  Json out = Json::object();
  // The serialized form is also what get_profile compares with, so a name shown in the listing can
  // be requested as it stands.
  out["name"] = core::serde::to_json_value(profile);
  out["tools"] = std::move(tools);
  return out;
}

}  // namespace

// Merges agent types and live agents into one list sorted by name. If either load fails, the whole
// request fails; a partial list is not returned.
HttpResponse list_radur_templates(const AppState& state, const HttpRequest& /*request*/) {
  const fs::path home = state.kernel->home_dir();
  auto types_found = memory::load_radur_type_files(home);
  if (!types_found) return to_response(internal_scrub_text(types_found.error()));
  auto live_found = memory::load_radur_templates(home);
  if (!live_found) return to_response(internal_scrub_text(live_found.error()));

  // Keeps the origin beside each manifest, because after the merge and sort it can no longer be
  // told from the position.
  struct Entry {
    memory::NamedManifest named;
    TemplateSource source;
  };
  std::vector<Entry> entries;
  entries.reserve(types_found->size() + live_found->size());
  // Agent types must be pushed before live agents, as the stable sort preserves this order for
  // equal names.
  for (auto& named : *types_found) entries.push_back({std::move(named), TemplateSource::RadurType});
  for (auto& named : *live_found) entries.push_back({std::move(named), TemplateSource::LiveRadur});
  // Byte order of the names; the stable sort keeps an agent type ahead of
  // the live agent of its name, which the de-duplication then drops.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.named.name < b.named.name; });
  // std::unique compares neighbours only and keeps the first of each run, so it depends on the
  // sort above. Types b, c and live agents a, b sort to a, b (type), b (live), c; the live b is
  // dropped and three entries remain.
  entries.erase(std::unique(entries.begin(), entries.end(),
                            [](const Entry& a, const Entry& b) { return a.named.name == b.named.name; }),
                entries.end());

  Json listed = Json::array();
  for (const auto& entry : entries) {
    // The registry is read once per listed agent type. For a live agent the left side is false, so
    // no read happens and the flag stays false.
    const bool from_registry = entry.source == TemplateSource::RadurType && has_registry_copy(home, entry.named.name);
    listed.push_back(listing_entry(entry.named, entry.source, from_registry));
  }
  // Taken before the array is moved into the body, after which its size could not be relied on.
  const std::size_t total = listed.size();
  Json body = Json::object();
  body["templates"] = std::move(listed);
  body["total"] = total;
  return json_response(body);
}

// Reads an agent type or a live agent, and the resolved source tells the client which one it got.
// No connection pool is needed, so reading works even while the writing handlers answer that the
// kernel is unavailable.
HttpResponse get_radur_template(const AppState& state, const HttpRequest& request) {
  const std::string name(request.param("name").value_or(""));
  const auto texts = template_error_messages(request.language, name);
  if (!types::validate_radur_type_name(name)) return to_response(ApiErrorResponse::not_found(texts.not_found));
  auto read = read_template(state.kernel->home_dir(), name, texts);
  if (!read) return std::move(read.error());
  return json_response(radur_type_detail(name, read->resolved.source, read->manifest, read->resolved.toml_text));
}

// The name comes from the body, and a missing one becomes the empty string. It is not checked
// here, unlike in update: create_radur_type_in receives it as sent, and create_refusal turns its
// error into the answer.
HttpResponse create_radur_type(const AppState& state, const HttpRequest& request) {
  auto spec = spec_of_body(request);
  if (!spec) return std::move(spec.error());
  const ErrorTranslator translator(request.language);
  const std::string name = spec->name.value_or("");
  const auto pool = state.kernel->connection_pool();
  // Must come before the file is written; otherwise a request answered as failed could leave a new
  // type on disk.
  if (!pool) return kernel_unavailable();
  auto created = memory::create_radur_type_in(state.kernel->home_dir(), name, *spec);
  if (!created) return create_refusal(created.error(), translator, name);
  // A failure to record is logged by the recorder; the type stands.
  memory::StoredTemplateVersions versions(pool);
  (void)versions.record_template_version(
      name, created->toml_text, memory::template_version_source_text(memory::TemplateVersionSource::Create));
  // Returns the same TOML text that was handed to the version recorder, so the client and the
  // history see the same content.
  return json_response(radur_type_detail(name, TemplateSource::RadurType, created->manifest, created->toml_text), 201);
}

// A read-modify-write of the stored file: load the manifest, lay the body's fields over it, then
// write the whole manifest back as a new version. Each refusal before the write leaves the file as
// it was.
HttpResponse update_radur_type(const AppState& state, const HttpRequest& request) {
  auto spec = spec_of_body(request);
  if (!spec) return std::move(spec.error());
  const ErrorTranslator translator(request.language);
  const std::string name(request.param("name").value_or(""));
  if (!types::validate_radur_type_name(name)) return invalid_name(translator, name);
  const auto pool = state.kernel->connection_pool();
  if (!pool) return kernel_unavailable();
  const fs::path home = state.kernel->home_dir();
  const auto texts = template_error_messages(request.language, name);

  // The path pins the identity; the body's name plays no part.
  spec->name.reset();
  // The dereference on the next line relies on the name check above, so that check has to stay
  // ahead of it. The delete handler depends on the same order.
  const auto path = memory::radur_type_path_in(home, name);
  auto stored = core::read_file(*path);
  // Only a file that does not exist leads to the 404 or 409 answer. Other read errors, such as
  // denied permission, fall through to the internal error below.
  if (!stored && stored.error().code() == std::errc::no_such_file_or_directory) {
    return missing_type(home, translator, name);
  }
  // Text that is not UTF-8 counts as unreadable, as it does when resolving.
  if (!stored || !core::is_valid_utf8(*stored)) {
    // Reached with a value in `stored` only when the read worked but the text was not UTF-8. The
    // detail goes to the log, while the client gets the localised text.
    const std::string why = stored ? std::string("not valid UTF-8") : stored.error().display();
    core::log::event(core::log::Level::Warn, fmt::format("Failed to read agent type '{}': {}", name, why), {});
    return to_response(ApiErrorResponse::internal(texts.read_failed));
  }
  // A stored manifest that does not parse cannot be edited through this route, because there is no
  // base to apply the body to.
  auto manifest = types::manifest_from_toml_text(*stored);
  if (!manifest) {
    core::log::event(core::log::Level::Warn,
                     fmt::format("Invalid agent type manifest for '{}': {}", name, manifest.error().display()), {});
    return to_response(ApiErrorResponse::internal(texts.invalid_manifest));
  }
  // Applying the body to the stored manifest, not to an empty one, lets settings that the editor
  // shape does not have survive an edit.
  spec->apply_to(*manifest);
  // Set after the body is applied, so the path has the last word. A file stored under "helper"
  // whose name field says "old" is written back as "helper".
  manifest->name = name;
  memory::StoredTemplateVersions versions(pool);
  auto written =
      memory::persist_radur_type_versioned(versions, home, name, *manifest, memory::TemplateVersionSource::Dashboard);
  if (!written) return to_response(internal_scrub_text(written.error()));
  return json_response(radur_type_detail(name, TemplateSource::RadurType, *manifest, *written));
}

// Removes the file first and its history second. In the reverse order, a failed file removal would
// leave a type that has lost its versions.
HttpResponse delete_radur_type(const AppState& state, const HttpRequest& request) {
  const ErrorTranslator translator(request.language);
  const std::string name(request.param("name").value_or(""));
  if (!types::validate_radur_type_name(name)) return invalid_name(translator, name);
  const auto pool = state.kernel->connection_pool();
  if (!pool) return kernel_unavailable();
  const fs::path home = state.kernel->home_dir();
  std::error_code ec;
  // With an error code argument, a missing file is no error: remove returns false and `ec` stays
  // clear. Hence `ec` means a real failure and is tested first, and false alone means there was
  // nothing to delete.
  const bool removed = fs::remove(*memory::radur_type_path_in(home, name), ec);
  if (ec) {
    return to_response(internal_scrub_text(fmt::format("Failed to delete agent type '{}': {}", name, ec.message())));
  }
  // Returns before the history is touched, so versions recorded under a name without a file are
  // kept.
  if (!removed) return missing_type(home, translator, name);
  // The file is gone whatever happens to its history: a failed cascade is
  // only logged.
  if (auto cascaded = memory::TemplateVersionStore(pool).delete_versions(name); !cascaded) {
    core::log::event(core::log::Level::Warn, "Failed to cascade-delete template version history",
                     {{"template", name}, {"error", cascaded.error().display()}});
  }
  Json body = Json::object();
  body["deleted"] = true;
  body["name"] = name;
  return json_response(body);
}

HttpResponse list_profiles(const AppState& /*state*/, const HttpRequest& /*request*/) {
  Json out = Json::array();
  // Both profile routes walk this same constant list, whose order is also the order of the answer.
  for (const auto profile : types::kListedToolProfiles) out.push_back(profile_object(profile));
  return json_response(out);
}

HttpResponse get_profile(const AppState& /*state*/, const HttpRequest& request) {
  const std::string name(request.param("name").value_or(""));
  for (const auto profile : types::kListedToolProfiles) {
    // An exact match on the serialized name. A profile absent from the constant list is answered
    // 404, even if the enumeration has it.
    if (core::serde::to_json_value(profile) == name) return json_response(profile_object(profile));
  }
  const ErrorTranslator translator(request.language);
  const std::array<std::pair<std::string_view, std::string_view>, 1> args{{{"name", name}}};
  return to_response(ApiErrorResponse::not_found(translator.t_args("api-error-profile-not-found", args)));
}

// The promote route is bound here although its handler is defined elsewhere. The version history
// routes have a registration function of their own, so a table that should serve both needs both
// calls.
void register_radur_template_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  add_state_handler(table, state, "/templates", Method::Get, list_radur_templates);
  add_state_handler(table, state, "/templates", Method::Post, create_radur_type);
  add_state_handler(table, state, "/templates/{name}", Method::Get, get_radur_template);
  add_state_handler(table, state, "/templates/{name}", Method::Put, update_radur_type);
  add_state_handler(table, state, "/templates/{name}", Method::Delete, delete_radur_type);
  add_state_handler(table, state, "/templates/{name}/promote", Method::Post, promote_radur_type);
  add_state_handler(table, state, "/profiles", Method::Get, list_profiles);
  add_state_handler(table, state, "/profiles/{name}", Method::Get, get_profile);
}

}  // namespace corvexa::api::routes::radur
