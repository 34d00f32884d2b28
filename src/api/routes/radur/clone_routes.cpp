#include "api/routes/radur/clone_routes.h"
#include "api/routes/system/dashboard_snapshot.h"

#include <array>
#include <system_error>
#include <utility>
#include <vector>

#include "api/http/json_body.h"
#include "api/routes/radur/radur_file_routes.h"
#include "api/routes/radur/radur_helpers.h"
#include "api/routes/radur/spawn_routes.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/text.h"
#include "kernel/api/kernel_ports.h"
#include "kernel/api/radur_identity_port.h"
#include "kernel/api/radur_lifecycle_port.h"
#include "kernel/api/radur_lookup_port.h"
#include "kernel/registry/identity_front_matter.h"
#include "types/l10n/error_translator.h"

namespace corvexa::api::routes::radur {

namespace {

namespace fs = std::filesystem;
using types::l10n::ErrorTranslator;
using Level = core::log::Level;

constexpr std::string_view kIdentityDir = ".identity";
constexpr std::string_view kMaxCloneNameText = "256";

constexpr std::string_view kNoDestinationWorkspace = "destination_workspace_missing";
constexpr std::string_view kIdentityCopyFailed = "identity_files_copy_failed";
constexpr std::string_view kAvatarSourceMissing = "avatar_source_missing";
constexpr std::string_view kRegistryIdentityFailed = "registry_identity_copy_failed";

// Keeps the first failure of a run of steps that go on after one.
struct FirstError {
  std::optional<std::string> text;
  void record(std::string what) {
    if (!text) text = std::move(what);
  }
};

}  // namespace

void apply_clone_inclusion_flags(types::RadurManifest& manifest, bool include_skills, bool include_tools) {
  if (!include_skills) {
    manifest.skills.clear();
    manifest.skills_disabled = true;
  }
  if (!include_tools) {
    manifest.tools.clear();
    manifest.tool_allowlist.clear();
    manifest.tool_blocklist.clear();
    manifest.tools_disabled = true;
  }
}

std::expected<void, std::string> copy_identity_files(const fs::path& source, const fs::path& destination) {
  std::error_code code;
  const fs::path from = fs::canonical(source, code);
  if (code) return std::unexpected("failed to resolve source workspace: " + code.message());
  const fs::path to = fs::canonical(destination, code);
  if (code) return std::unexpected("failed to resolve destination workspace: " + code.message());
  const fs::path from_identity = from / kIdentityDir;
  const fs::path to_identity = to / kIdentityDir;
  fs::create_directories(to_identity, code);
  if (code) return std::unexpected("failed to create identity directory: " + code.message());
  const auto status = fs::status(from_identity, code);
  const bool identity_not_dir = !code && fs::exists(status) && !fs::is_directory(status);

  FirstError first;
  for (const std::string_view name : kAllowedIdentityFiles) {
    const std::string label(name);
    if (identity_not_dir) {
      first.record("failed to inspect migrated identity file " + label + ": " + from_identity.string() +
                   " is not a directory");
      continue;
    }
    fs::path copy_from = from_identity / name;
    const bool migrated = fs::exists(copy_from, code);
    if (code) {
      first.record("failed to inspect migrated identity file " + label + ": " + code.message());
      continue;
    }
    if (!migrated) {
      copy_from = from / name;
      const bool legacy = fs::exists(copy_from, code);
      if (code) {
        first.record("failed to inspect legacy identity file " + label + ": " + code.message());
        continue;
      }
      if (!legacy) continue;
    }
    // A link in the source that leads out of its workspace is not followed:
    // the clone gets only what lies inside.
    auto inside = core::confine_path(from, copy_from.lexically_relative(from));
    if (!inside) {
      first.record("failed to copy identity file " + label + ": " + inside.error().display());
      continue;
    }
    fs::copy_file(*inside, to_identity / name, fs::copy_options::overwrite_existing, code);
    if (code) first.record("failed to copy identity file " + label + ": " + code.message());
  }
  if (first.text) return std::unexpected(std::move(*first.text));
  return {};
}

HttpResponse clone_radur(const AppState& state, HttpRequest& request) {
  auto body = read_json_body<CloneRadurRequest>(request);
  if (!body) return std::move(body.error());
  const ErrorTranslator translator(request.language);
  auto target = radur_target(state, request, translator, IdErrorForm::Plain);
  if (!target) return std::move(target.error());
  if (body->new_name.size() > kMaxCloneNameBytes) {
    const std::pair<std::string_view, std::string_view> args[] = {{"max", kMaxCloneNameText}};
    return plain_error(413, translator.t_args("api-error-agent-name-too-long", args));
  }
  if (core::trim_white_space(body->new_name).empty()) {
    return plain_error(400, translator.t_args("api-error-agent-name-empty"));
  }
  const auto& ports = *target->ports;
  if (!ports.lifecycle || !ports.identity) return kernel_unavailable();
  const auto source = ports.agents->radur_entry(target->id);
  if (!source || !can_access_radur(*source, request.user)) {
    return plain_error(404, translator.t_args("api-error-agent-not-found"));
  }

  types::RadurManifest manifest = source->manifest;
  manifest.name = body->new_name;
  manifest.workspace.reset();  // the kernel gives the clone a workspace of its own
  apply_clone_inclusion_flags(manifest, body->include_skills, body->include_tools);
  auto spawned = ports.lifecycle->spawn_radur(std::move(manifest), std::nullopt, spawn_caller_of(request));
  if (!spawned) {
    const std::uint16_t status = kernel_err_to_status(spawned.error());
    return plain_error(status, kernel_err_body(status, spawned.error(), translator));
  }

  // The agent exists from here on; what follows is carried over if it can be.
  const std::string new_id = spawned->to_string();
  std::vector<std::string> warnings;
  const auto clone = ports.agents->radur_entry(*spawned);
  const auto destination = clone ? clone->manifest.workspace : std::nullopt;
  if (source->manifest.workspace) {
    if (!destination) {
      core::log::event(Level::Error, "cloned agent has no destination workspace", {{"new_id", new_id}});
      warnings.emplace_back(kNoDestinationWorkspace);
    } else {
      auto copied = copy_identity_files(*source->manifest.workspace, *destination);
      kernel::reconcile_identity_name(*destination, source->manifest.name, body->new_name);
      if (!copied) {
        core::log::event(Level::Error, "failed to copy cloned agent identity files",
                         {{"error", copied.error()}, {"new_id", new_id}});
        warnings.emplace_back(kIdentityCopyFailed);
      } else {
        ports.identity->identity_files_changed(*destination);
      }
    }
  }

  // No avatar files are kept by this build, so a source's uploaded avatar
  // has nothing to copy; the clone shows none rather than the source's.
  types::RadurIdentity appearance = source->identity;
  if (appearance.avatar_url && !appearance.avatar_url->empty()) {
    warnings.emplace_back(kAvatarSourceMissing);
    appearance.avatar_url.reset();
  }
  if (auto written = ports.identity->set_radur_identity(*spawned, std::move(appearance)); !written) {
    core::log::event(Level::Error, "failed to copy cloned agent registry identity",
                     {{"error", written.error().display()}, {"new_id", new_id}});
    warnings.emplace_back(kRegistryIdentityFailed);
  }

  Json answer = Json::object();
  answer["radur_id"] = new_id;
  answer["name"] = body->new_name;
  answer["partial"] = !warnings.empty();
  answer["warnings"] = warnings;
  HttpResponse response = json_response(answer, 201);
  response.radur_id = new_id;
  return response;
}

void register_clone_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  table.add("/agents/{id}/clone", Method::Post, [state](HttpRequest& request) { return system::refreshing_dashboard_snapshot(*state, clone_radur(*state, request)); });
}

}  // namespace corvexa::api::routes::radur
