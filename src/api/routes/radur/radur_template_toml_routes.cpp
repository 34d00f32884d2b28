/*
 * Serves an agent type as raw TOML, writes it back, and turns a live agent into a reusable type.
 * The two raw writes test the body for UTF-8, the name, and the connection pool before
 * manifest_of_body parses the text and pins the manifest's name to the path's. Replacing goes
 * through persist_radur_type_versioned; creating and saving an agent meet in
 * create_radur_type_from_manifest_versioned, which renders the manifest, claims the file and
 * records a version. What a create stores is text rendered from the parsed manifest, not the
 * caller's own bytes, so keys the reader doesn't know are lost and the raw writes name them in
 * their answers.
 */
#include "api/routes/radur/radur_template_toml_routes.h"

#include <array>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "api/errors/api_error.h"
#include "api/http/error_body.h"
#include "api/http/json_body.h"
#include "api/routes/radur/radur_helpers.h"
#include "api/routes/radur/radur_template_detail.h"
#include "core/log.h"
#include "core/text.h"
#include "memory/versions/radur_type_store.h"
#include "memory/versions/template_version_store.h"
#include "types/l10n/error_translator.h"
#include "types/manifest/forms/radur_manifest_forms.h"
#include "types/manifest/forms/radur_manifest_toml.h"
#include "types/manifest/manifest_trigger.h"

namespace corvexa::api::routes::radur {

namespace {

namespace fs = std::filesystem;
using types::CreateRadurTypeError;
using types::l10n::ErrorTranslator;

constexpr std::string_view kPlainText = "text/plain; charset=utf-8";

HttpResponse coded_error(std::uint16_t status, std::string_view code, const ErrorTranslator& translator,
                         std::string_view id, std::string_view name) {
  return template_coded_error(status, code, translator, id, name);
}

HttpResponse invalid_name(const ErrorTranslator& translator, std::string_view name) {
  return coded_error(400, "template_invalid_name", translator, "api-error-template-invalid-name", name);
}

// The body's manifest with its name pinned to the path's, after the checks
// both write routes run on a body: UTF-8 text, the size cap, the manifest
// reader.
std::expected<types::ManifestTomlBody, HttpResponse> manifest_of_body(const HttpRequest& request,
                                                                      const ErrorTranslator& translator,
                                                                      std::string_view name) {
  // Measured before parsing, so an oversized body costs no parse. A body of exactly 1,048,576
  // bytes passes and one of 1,048,577 is refused.
  if (request.body.size() > kMaxTemplateTomlBytes) {
    return std::unexpected(
        coded_error(400, "template_manifest_too_large", translator, "api-error-manifest-too-large", name));
  }
  auto parsed = types::parse_manifest_toml_body(request.body, translator.t_args("api-error-template-invalid-manifest"));
  if (!parsed) {
    const auto& refusal = parsed.error();
    // The reader has already chosen the status, code and details for what it found, so they pass
    // through unchanged and need no mapping here.
    return std::unexpected(to_response(
        ApiErrorResponse::make(refusal.status, refusal.code, refusal.message).with_details(refusal.details())));
  }
  // The path wins over the body: a text saying name = "writer" sent to /templates/coder/toml is
  // stored as "coder". This keeps the manifest's name equal to the file's name.
  parsed->manifest.name = std::string(name);
  // Unknown keys don't stop the save. They are logged here and travel on in the parsed body, so
  // that written_answer can report them to the caller.
  if (!parsed->unknown_keys.empty()) {
    core::log::event(core::log::Level::Warn,
                     fmt::format("radur type '{}': submitted TOML carries keys RadurManifest does not recognize, "
                                 "which this save will drop: {}",
                                 name, parsed->unknown_keys),
                     {});
  }
  return std::move(*parsed);
}

// The detail answer of a write, with the dropped keys when there were any.
HttpResponse written_answer(unsigned status, std::string_view name, const types::ManifestTomlBody& body,
                            std::string_view toml_text) {
  // Built from the manifest and the text the write returned, so the answer shows what was stored
  // without reading the file again.
  Json detail = radur_type_detail(name, memory::TemplateSource::RadurType, body.manifest, toml_text);
  // The "unknown_keys" member is left out when nothing was dropped; a client must treat its
  // absence as an empty list.
  if (!body.unknown_keys.empty()) {
    Json keys = Json::array();
    for (const auto& key : body.unknown_keys) keys.push_back(key);
    detail["unknown_keys"] = std::move(keys);
  }
  return json_response(detail, status);
}

// The refusal of a body that is not UTF-8 text, before any other check.
std::optional<HttpResponse> not_text(const HttpRequest& request) {
  // An empty result means "go on"; a filled one is the finished answer. It is plain text in fixed
  // English, unlike the coded and translated refusals of the later checks.
  if (core::is_valid_utf8(request.body)) return std::nullopt;
  return make_response(400, "Request body didn't contain valid UTF-8", kPlainText);
}

// The body of a save as an agent type.
struct SaveAsRadurTypeRequest {
  std::string template_name;
};

constexpr auto serde_describe(core::serde::Tag<SaveAsRadurTypeRequest>) {
  using core::serde::field;
  using R = SaveAsRadurTypeRequest;
  return core::serde::record<R>("SaveAsRadurTypeRequest", field("template_name", &R::template_name));
}

constexpr std::string_view kHandSaveDenied =
    "Cannot save a hand-spawned agent as an agent type; deactivate or uninstall the owning hand instead.";

// A live agent's manifest made reusable: renamed, detached from its
// workspace, enabled, no longer a hand's, without the tags and metadata that
// tie it to one hand instance, and marked with the agent it came from.
types::RadurManifest reusable_copy(types::RadurManifest manifest, std::string_view type_name,
                                   std::string_view source_name) {
  // The manifest was taken by value, so these edits touch a copy and the live agent's registry
  // entry keeps its own.
  manifest.name = std::string(type_name);
  manifest.workspace.reset();
  manifest.enabled = true;
  manifest.is_hand = false;
  // Only system tags go; the tags an operator chose stay with the type.
  std::erase_if(manifest.tags, [](const std::string& tag) { return types::is_system_tag(tag); });
  manifest.metadata.erase("hand_allowed_env");
  // Records the agent's name as it is, not the form type_name_form makes of it, and replaces any
  // earlier mark when the agent itself came from a saved type.
  manifest.metadata["saved_from_radur"] = Json(std::string(source_name));
  return manifest;
}

// The agent name as an agent type name allows it: only ASCII letters,
// digits, "_" and "-" kept.
std::string type_name_form(std::string_view name) {
  // "My Agent.v2" becomes "MyAgentv2". Bytes of non-ASCII characters fall outside these ranges and
  // vanish too, so a name made only of them gives an empty string.
  std::string out;
  for (const char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-') {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

HttpResponse save_radur_as_radur_type(const AppState& state, const HttpRequest& request) {
  auto body = read_json_body<SaveAsRadurTypeRequest>(request);
  if (!body) return std::move(body.error());
  const ErrorTranslator translator(request.language);
  auto target = radur_target(state, request, translator);
  if (!target) return std::move(target.error());
  // The saved type carries the agent's whole prompt and settings, so only a
  // caller who may see the agent may copy it.
  const auto entry = target->ports->agents->radur_entry(target->id);
  // A caller without access gets the same answer as for an agent that doesn't exist, so the reply
  // doesn't reveal that it does. The hand test comes after this one for the same reason.
  if (!entry || !can_access_radur(*entry, request.user)) return radur_not_found(translator);
  if (entry->is_hand) return to_response(ApiErrorResponse::make(409, "hand_radur_save_denied", std::string(kHandSaveDenied)));
  // Trimmed but not yet checked; create_radur_type_from_manifest_versioned validates it before it
  // becomes part of a path.
  const std::string name(core::trim_white_space(body->template_name));
  const types::RadurManifest manifest = reusable_copy(entry->manifest, name, entry->name);
  // The source agent's own workspace manifest would otherwise block saving it under its own name.
  // Agent "coder" may be saved as "coder", but not as "writer" while a live agent's manifest holds
  // that name.
  auto created = create_radur_type_from_manifest_versioned(state, state.kernel->home_dir(), name, manifest,
                                                           type_name_form(entry->name));
  if (!created) {
    // Only an I/O failure is logged as an error; the other kinds are ordinary refusals of the
    // request.
    if (created.error().kind == CreateRadurTypeError::Kind::Io) {
      core::log::event(core::log::Level::Error, "failed to save agent as agent type: " + created.error().display());
    }
    return create_refusal(created.error(), translator, name);
  }
  return json_response(Json{{"name", name}, {"description", manifest.description}}, 201);
}

HttpResponse get_radur_template_toml(const AppState& state, const HttpRequest& request) {
  const std::string name(request.param("name").value_or(""));
  const auto texts = template_error_messages(request.language, name);
  // A malformed name is answered as a missing template, where the write routes answer 400. The
  // test must precede the read, which builds a path from the name.
  if (!types::validate_radur_type_name(name)) return make_response(404, texts.not_found, kPlainText);
  auto resolved = memory::read_radur_type_in(state.kernel->home_dir(), name);
  // Two layers: the outer one fails when the file couldn't be read (500), the inner one is empty
  // when there is no such type (404).
  if (!resolved) {
    core::log::event(core::log::Level::Warn, fmt::format("Failed to read template '{}': {}", name, resolved.error()),
                     {});
    return make_response(500, texts.read_failed, kPlainText);
  }
  if (!*resolved) return make_response(404, texts.not_found, kPlainText);
  return make_response(200, std::move((*resolved)->toml_text), kPlainText);
}

HttpResponse put_radur_template_toml(const AppState& state, const HttpRequest& request) {
  if (auto refusal = not_text(request)) return std::move(*refusal);
  const ErrorTranslator translator(request.language);
  const std::string name(request.param("name").value_or(""));
  if (!types::validate_radur_type_name(name)) return invalid_name(translator, name);
  const auto pool = state.kernel->connection_pool();
  if (!pool) return kernel_unavailable();
  const fs::path home = state.kernel->home_dir();
  // Replacing needs an existing type. A name found only as a live agent's workspace manifest gives
  // 409, one found nowhere gives 404; when both files exist, the type is the one replaced.
  if (!template_file_present(memory::radur_type_path_in(home, name))) {
    if (template_file_present(memory::workspace_radur_manifest_path_in(home, name))) {
      return coded_error(409, "template_not_editable", translator, "api-error-agent-type-not-editable", name);
    }
    return coded_error(404, "template_not_found", translator, "api-error-template-not-found", name);
  }
  // Parsed after the presence tests, so a bad manifest sent to a missing name is answered 404, not
  // 400.
  auto body = manifest_of_body(request, translator, name);
  if (!body) return std::move(body.error());
  memory::StoredTemplateVersions versions(pool);
  auto written = memory::persist_radur_type_versioned(versions, home, name, body->manifest,
                                                      memory::TemplateVersionSource::Toml);
  if (!written) return to_response(internal_scrub_text(written.error()));
  return written_answer(200, name, *body, *written);
}

HttpResponse post_radur_template_toml(const AppState& state, const HttpRequest& request) {
  if (auto refusal = not_text(request)) return std::move(*refusal);
  const ErrorTranslator translator(request.language);
  const std::string name(request.param("name").value_or(""));
  if (!types::validate_radur_type_name(name)) return invalid_name(translator, name);
  // The shared create function would still write the type without a pool, only unversioned, so
  // this route refuses before anything is written.
  if (!state.kernel->connection_pool()) return kernel_unavailable();
  auto body = manifest_of_body(request, translator, name);
  if (!body) return std::move(body.error());
  // With no exemption, a name held by any live agent's workspace manifest is refused.
  auto created =
      create_radur_type_from_manifest_versioned(state, state.kernel->home_dir(), name, body->manifest, std::nullopt);
  if (!created) return create_refusal(created.error(), translator, name);
  return written_answer(201, name, *body, *created);
}

std::expected<std::string, CreateRadurTypeError> create_radur_type_from_manifest_versioned(
    const AppState& state, const fs::path& home, std::string_view name, const types::RadurManifest& manifest,
    std::optional<std::string_view> exemption) {
  // Repeated for callers that haven't checked the name, such as the save of a live agent.
  if (!types::validate_radur_type_name(name)) return std::unexpected(CreateRadurTypeError::invalid_name());
  if (!exemption || *exemption != name) {
    if (template_file_present(memory::workspace_radur_manifest_path_in(home, name))) {
      return std::unexpected(CreateRadurTypeError::name_taken_by_radur());
    }
  }
  // Rendered before the claim, so a manifest that can't be rendered leaves no file behind.
  auto text = types::manifest_to_toml_text(manifest);
  if (!text) {
    return std::unexpected(
        CreateRadurTypeError::io(fmt::format("failed to render agent type '{}': {}", name, text.error().message)));
  }
  // No earlier step looks for an existing type file: a duplicate name is reported by the claim
  // itself and passed on as its error.
  if (auto claimed = memory::claim_and_write(home, name, *text); !claimed) return std::unexpected(claimed.error());
  // A failure to record is logged by the recorder; the type stands.
  if (const auto pool = state.kernel->connection_pool()) {
    // Recorded only after the file is written, so a refused create leaves no version. Without a
    // pool this step is skipped and the create still succeeds.
    memory::StoredTemplateVersions versions(pool);
    (void)versions.record_template_version(
        name, *text, memory::template_version_source_text(memory::TemplateVersionSource::Create));
  }
  return std::move(*text);
}

void register_radur_template_toml_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  constexpr std::string_view kPath = "/templates/{name}/toml";
  add_state_handler(table, state, kPath, Method::Get, get_radur_template_toml);
  add_state_handler(table, state, kPath, Method::Put, put_radur_template_toml);
  add_state_handler(table, state, kPath, Method::Post, post_radur_template_toml);
  add_state_handler(table, state, "/agents/{id}/save-as-agent-type", Method::Post, save_radur_as_radur_type);
}

}  // namespace corvexa::api::routes::radur
