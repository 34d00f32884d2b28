/*
 * Turns a stored agent type into a pull request on the registry repository and answers with its
 * URL, repository and branch. The handler is a fixed chain in which each failure ends the request:
 * name check, file read, privacy scan, token lookup, sanitizing, rendering to TOML, proposal. The
 * scan looks at the manifest as stored, while the proposed file and the pull request text are both
 * built from the sanitized copy. Errors of the proposal step share one mapping to an HTTP status;
 * earlier ones are answered where they occur.
 */
#include "api/routes/radur/radur_template_promote_routes.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "api/errors/api_error.h"
#include "api/http/error_body.h"
#include "api/http/json_body.h"
#include "api/routes/auth/vault_routes.h"
#include "api/routes/radur/radur_template_detail.h"
#include "core/env.h"
#include "core/log.h"
#include "core/text.h"
#include "kernel/api/vault_port.h"
#include "memory/versions/radur_type_store.h"
#include "runtime/registry/registry_promotion.h"
#include "types/l10n/error_translator.h"
#include "types/manifest/forms/manifest_privacy_scan.h"
#include "types/manifest/forms/manifest_sanitizer.h"
#include "types/manifest/forms/radur_manifest_toml.h"
#include "types/manifest/registry/radur_type.h"

namespace corvexa::api::routes::radur {

namespace {

namespace registry = runtime::registry;

constexpr std::string_view kContentFolder = "radur-types";
constexpr std::string_view kTokenKey = "GITHUB_TOKEN";

// Callers pass the sanitized manifest, because these values end up in the pull request. Empty
// fields drop their line: without description and tags only provider and model are listed, while
// tags "a" and "b" add "- **Tags**: a, b".
std::string pull_request_body(std::string_view name, const types::RadurManifest& manifest) {
  std::string body = fmt::format("Contributes the `{}` agent type to the registry.\n\n", name);
  if (!manifest.description.empty()) body += fmt::format("- **Description**: {}\n", manifest.description);
  body += fmt::format("- **Provider**: {}\n- **Model**: {}\n", manifest.model.provider, manifest.model.model);
  if (!manifest.tags.empty()) body += fmt::format("- **Tags**: {}\n", fmt::join(manifest.tags, ", "));
  return body;
}

// A failed proposal step as the route answers it; the hosting service's
// failures are a plain {"error": text}.
HttpResponse proposal_refusal(const registry::SkillError& error) {
  using Kind = registry::SkillError::Kind;
  // There is no default case, so a kind added later and not listed here leaves the switch and is
  // answered 502, just as Network is.
  switch (error.kind()) {
    case Kind::NotFound:
      return to_response(ApiErrorResponse::not_found(error.message()));
    case Kind::InvalidManifest:
      return to_response(ApiErrorResponse::bad_request(error.message()));
    case Kind::InvalidConfiguration:
      return to_response(ApiErrorResponse::internal(error.message()));
    case Kind::SecurityBlocked:
      return to_response(ApiErrorResponse::unauthorized(error.message()));
    case Kind::Network:
      break;
  }
  return json_response(Json{{"error", error.display()}}, 502);
}

}  // namespace

HttpResponse promote_radur_type(const AppState& state, const HttpRequest& request) {
  const std::string name(request.param("name").value_or(""));
  const auto texts = template_error_messages(request.language, name);
  const types::l10n::ErrorTranslator translator(request.language);
  const std::string no_token = translator.t_args("api-error-template-promote-no-token");
  const std::string review_required = translator.t_args("api-error-template-promote-review-required");

  // The check comes before the name is used to look up a file. A refused name gets the not-found
  // answer, not a bad request.
  if (!types::validate_radur_type_name(name)) return to_response(ApiErrorResponse::not_found(texts.not_found));
  auto read = read_template(state.kernel->config_ref()->home_dir, name, texts);
  if (!read) return std::move(read.error());
  // Points into `read`, which has to stay alive and unmoved until the sanitized copy is made.
  const types::RadurManifest* manifest = &read->manifest;

  const auto findings = types::scan_for_publication(*manifest);
  // Findings that the sanitizer will remove do not block. With one removable finding and one that
  // stays, the answer is 409 and lists both; with only removable ones the promotion goes on.
  const bool blocked = std::ranges::any_of(findings, [](const types::Finding& f) { return !f.removed_by_sanitizer; });
  if (blocked) {
    return to_response(ApiErrorResponse::make(409, "review_required", review_required)
                           .with_details(Json{{"findings", types::findings_to_json(findings)}}));
  }

  // Only after the scan, so a manifest that needs review says so without a
  // token. The token never reaches a log line.
  std::optional<std::string> token;
  // When a vault is present, the environment branch is not tried, even if the vault lookup finds
  // nothing. A blank environment value counts as no token.
  if (const auto& vault = state.kernel->ports().vault) {
    if (auto found = auth::resolve_key(*vault, kTokenKey)) token = std::move(found->first);
  } else if (auto from_env = core::env_get(kTokenKey); from_env && !core::is_blank(*from_env)) {
    token = std::move(*from_env);
  }
  if (!token) return to_response(ApiErrorResponse::unauthorized(no_token));

  // Everything proposed below derives from this copy; the manifest read above is left unchanged.
  const types::RadurManifest sanitized = types::sanitize_for_publication(*manifest);
  auto rendered = types::manifest_to_toml_text(sanitized);
  if (!rendered) {
    core::log::event(core::log::Level::Warn,
                     fmt::format("Could not render publishable manifest for '{}': {}", name, rendered.error().message),
                     {});
    const std::array<std::pair<std::string_view, std::string_view>, 1> args{{{"error", rendered.error().message}}};
    return to_response(
        ApiErrorResponse::bad_request(translator.t_args("api-error-template-promote-render-failed", args)));
  }

  // One snapshot for the whole promotion: a reload meanwhile changes the next one.
  const auto config = state.kernel->config_ref();
  // Refers into `config`, so that snapshot must stay in scope until the proposal is filled in.
  const types::SkillsConfig& skills = config->skills;
  registry::GenericProposeRequest proposal;
  proposal.files.push_back({"radur.toml", std::move(*rendered)});
  proposal.title = fmt::format("radur-type: contribute `{}`", name);
  proposal.body = pull_request_body(name, sanitized);
  proposal.name = name;
  // An unset or blank setting selects the default repository; otherwise surrounding white space is
  // trimmed, so "  a/b " becomes "a/b".
  proposal.repo = skills.registry_repo && !core::is_blank(*skills.registry_repo)
                      ? std::string(core::trim_white_space(*skills.registry_repo))
                      : std::string(registry::kDefaultRegistryRepo);
  // `token` is moved from here and must not be read again below.
  proposal.token = std::move(*token);
  proposal.content_folder = std::string(kContentFolder);
  proposal.promotion = skills.promotion;
  auto outcome = registry::propose_files_to_registry(proposal);
  if (!outcome) {
    core::log::event(core::log::Level::Warn, "agent type promotion failed",
                     {{"template", name}, {"error", outcome.error().display()}});
    return proposal_refusal(outcome.error());
  }
  core::log::event(core::log::Level::Info, "agent type promoted",
                   {{"template", name}, {"repo", outcome->repo}, {"branch", outcome->branch}});
  return json_response(Json{{"pr_url", outcome->pr_url}, {"repo", outcome->repo}, {"branch", outcome->branch}});
}

}  // namespace corvexa::api::routes::radur
