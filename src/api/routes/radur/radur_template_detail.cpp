/*
 * Reads an agent type from disk and builds the answers shared by the template routes, both the
 * good ones and the refusals. A route first builds its translated texts, passes them to the read
 * step, and gets back either the stored text with its parsed manifest or a finished error response
 * to return as it is. The detail object is then assembled from that manifest and text. Nothing
 * here writes files or keeps state between calls.
 */
#include "api/routes/radur/radur_template_detail.h"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "api/errors/api_error.h"
#include "api/http/error_body.h"
#include "core/log.h"
#include "core/serde/serde.h"
#include "types/l10n/error_translator.h"
#include "types/manifest/forms/manifest_privacy_scan.h"
#include "types/manifest/forms/manifest_sanitizer.h"
#include "types/manifest/forms/radur_manifest_toml.h"
#include "types/manifest/registry/radur_type.h"

namespace corvexa::api::routes::radur {

namespace {

// Starts from an explicit array so that an empty list is shown as [] and not as null.
Json strings(const std::vector<std::string>& items) {
  Json out = Json::array();
  for (const auto& item : items) out.push_back(item);
  return out;
}

Json manifest_summary(const types::RadurManifest& manifest) {
  Json summary = Json::object();
  summary["name"] = manifest.name;
  summary["description"] = manifest.description;
  summary["module"] = manifest.module;
  summary["tags"] = strings(manifest.tags);
  summary["model"] = Json{{"provider", manifest.model.provider}, {"model", manifest.model.model}};
  summary["capabilities"] =
      Json{{"tools", strings(manifest.capabilities.tools)}, {"network", strings(manifest.capabilities.network)}};
  return summary;
}

// What a promotion would publish: the privacy findings, whether any of them
// survives the sanitiser, and the sanitised manifest as TOML.
Json promotion_preview(std::string_view name, const types::RadurManifest& manifest) {
  // One finding that the sanitiser leaves in place is enough to require review: with flags
  // removed, kept, removed the result is true. With no findings at all it stays false.
  const auto findings = types::scan_for_publication(manifest);
  bool requires_review = false;
  for (const auto& finding : findings) requires_review = requires_review || !finding.removed_by_sanitizer;
  Json rendered;
  // The sanitised copy is rendered, not the manifest as stored. On failure `rendered` keeps its
  // initial null, so the findings still reach the caller.
  if (auto text = types::manifest_to_toml_text(types::sanitize_for_publication(manifest))) {
    rendered = std::move(*text);
  } else {
    core::log::event(core::log::Level::Warn,
                     fmt::format("Could not render the publishable manifest for template '{}': {}", name,
                                 text.error().message),
                     {});
  }
  Json preview = Json::object();
  preview["requires_review"] = requires_review;
  preview["findings"] = types::findings_to_json(findings);
  preview["manifest_toml"] = std::move(rendered);
  return preview;
}

}  // namespace

Json radur_type_detail(std::string_view name, memory::TemplateSource source, const types::RadurManifest& manifest,
                       std::string_view toml_text) {
  Json detail = Json::object();
  detail["name"] = name;
  detail["source"] = memory::template_source_text(source);
  // Only a stored agent type may be edited through these routes; a name that resolved to a live
  // agent is shown read-only.
  detail["editable"] = source == memory::TemplateSource::RadurType;
  detail["spec"] = core::serde::to_json_value(types::RadurTypeSpec::from_manifest(manifest));
  detail["promotion_preview"] = promotion_preview(name, manifest);
  detail["manifest"] = manifest_summary(manifest);
  // This is the text handed in by the caller, not a new rendering of the manifest, so the editor
  // sees what is stored.
  detail["manifest_toml"] = toml_text;
  return detail;
}

TemplateErrorMessages template_error_messages(std::string_view language, std::string_view name) {
  const types::l10n::ErrorTranslator translator(language);
  const std::array<std::pair<std::string_view, std::string_view>, 1> args{{{"name", name}}};
  // The struct is filled by position: not found, invalid manifest, read failed. Reordering its
  // members without changing this line would swap the messages silently, since all three are
  // strings.
  return TemplateErrorMessages{translator.t_args("api-error-template-not-found", args),
                               translator.t_args("api-error-template-invalid-manifest"),
                               translator.t_args("api-error-template-read-failed")};
}

std::expected<ReadTemplate, HttpResponse> read_template(const std::filesystem::path& home, std::string_view name,
                                                        const TemplateErrorMessages& texts) {
  // The result has two layers. The outer one fails when reading went wrong and becomes a 500; the
  // inner one is empty when no such type exists and becomes a 404. The outer layer must be tested
  // first.
  auto resolved = memory::read_radur_type_in(home, name);
  if (!resolved) {
    core::log::event(core::log::Level::Warn, fmt::format("Failed to read template '{}': {}", name, resolved.error()),
                     {});
    return std::unexpected(to_response(ApiErrorResponse::internal(texts.read_failed)));
  }
  if (!*resolved) return std::unexpected(to_response(ApiErrorResponse::not_found(texts.not_found)));
  auto manifest = types::manifest_from_toml_text((*resolved)->toml_text);
  if (!manifest) {
    core::log::event(core::log::Level::Warn,
                     fmt::format("Invalid template manifest for '{}': {}", name, manifest.error().display()), {});
    return std::unexpected(to_response(ApiErrorResponse::internal(texts.invalid_manifest)));
  }
  // Both parts are moved out, so `resolved` and `manifest` must not be used after this point.
  return ReadTemplate{std::move(**resolved), std::move(*manifest)};
}

HttpResponse template_coded_error(std::uint16_t status, std::string_view code,
                                  const types::l10n::ErrorTranslator& translator, std::string_view id,
                                  std::string_view name) {
  const std::array<std::pair<std::string_view, std::string_view>, 1> args{{{"name", name}}};
  return to_response(ApiErrorResponse::make(status, std::string(code), translator.t_args(id, args)));
}

HttpResponse create_refusal(const types::CreateRadurTypeError& error, const types::l10n::ErrorTranslator& translator,
                            std::string_view name) {
  using Kind = types::CreateRadurTypeError::Kind;
  // The first three kinds are the caller's to solve and each gets its own code and translated
  // text. A write failure leaves the switch and is answered below without its details.
  switch (error.kind) {
    case Kind::InvalidName:
      return template_coded_error(400, "template_invalid_name", translator, "api-error-template-invalid-name", name);
    case Kind::NameTakenByRadur:
      return template_coded_error(409, "template_name_taken", translator, "api-error-agent-type-name-taken", name);
    case Kind::AlreadyExists:
      return template_coded_error(409, "template_exists", translator, "api-error-agent-type-exists", name);
    case Kind::Io:
      break;
  }
  return to_response(internal_scrub_text(error.display()));
}

bool template_file_present(const std::expected<std::filesystem::path, types::CreateRadurTypeError>& path) {
  std::error_code ec;
  // The status call runs first and fills `ec`. The final test is needed because a file that cannot
  // be examined may be reported with an unknown type, which exists() counts as existing.
  return path && std::filesystem::exists(std::filesystem::status(*path, ec)) && !ec;
}

}  // namespace corvexa::api::routes::radur
