// The facade's edits of a live agent's settings: manifest replacement and
// the single-field setters the agent patch route applies, with the stored
// row and "radur.toml" kept in step.

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/fs.h"
#include "core/log.h"
#include "core/serde/serde.h"
#include "core/text.h"
#include "core/time.h"
#include "kernel/api/corvexa_kernel_api.h"
#include "kernel/corvexa_kernel.h"
#include "kernel/drivers/driver_resolution.h"
#include "kernel/registry/capabilities.h"
#include "kernel/registry/identity_front_matter.h"
#include "kernel/registry/manifest_in_place.h"
#include "kernel/registry/manifest_file.h"
#include "kernel/registry/module_path.h"
#include "memory/channel_binding_rename.h"
#include "memory/versions/manifest_version_store.h"
#include "kernel/registry/spawn_checks.h"
#include "kernel/registry/workspaces.h"
#include "kernel/send/model_selection.h"
#include "runtime/turn/turn_routines.h"
#include "types/manifest/forms/radur_manifest_toml.h"
#include "types/mcp/mcp_catalog.h"
#include "types/prompt/prompt_records.h"

namespace corvexa::kernel {

using types::CorvexaError;
using Level = core::log::Level;

namespace {

// Wraps the plain error in the KernelError the facade's methods return, with the id as text.
// Methods use it both when the first lookup fails and when the agent vanishes between two steps.
KernelError not_found(const types::RadurId& radur) {
  return KernelError(CorvexaError::radur_not_found(radur.to_string()));
}

// The workspace the new manifest may keep: the agent's current one when it
// names none or the same, else the one it names, confined as at spawn.
std::expected<std::string, KernelError> confined_workspace(const types::RadurEntry& entry,
                                                           const types::RadurManifest& manifest,
                                                           const types::KernelConfig& config) {
  // A reference into the entry's manifest, so the entry must outlive this call. An agent without a
  // workspace can still be given one by a manifest that names it, but a manifest that names none
  // is then refused, because there is nothing to keep.
  const auto& current = entry.manifest.workspace;
  if (!manifest.workspace || (current && *manifest.workspace == *current)) {
    if (!current) return std::unexpected(KernelError(CorvexaError::invalid_input("the agent has no workspace")));
    return *current;
  }
  // Resolution and ensure_workspace both run before the caller touches the registry, so a path
  // that is refused or cannot be set up leaves the live manifest as it was.
  auto resolved = resolve_workspace_dir(config.effective_workspaces_dir(), manifest.workspace, entry.name, entry.id);
  if (!resolved) return std::unexpected(KernelError(std::move(resolved.error())));
  if (auto made = ensure_workspace(*resolved); !made) return std::unexpected(KernelError(std::move(made.error())));
  return resolved->string();
}

// An MCP server name as the MCP layer compares it: lower case, with "-"
// read as "_".
std::string normalized_mcp_name(std::string_view name) {
  // "Web-Search" becomes "web_search", so it equals "WEB_SEARCH" and "web-search" once they pass
  // through here. Both sides of a comparison have to be normalized; a raw name looked up in a
  // normalized set would miss.
  std::string out = core::ascii_lower(name);
  std::replace(out.begin(), out.end(), '-', '_');
  return out;
}

// The first of `requested` that names no MCP server the system knows: not
// "*", not configured in config.toml, not in the installed catalogue and
// not already on the agent's list (a name kept from a server since removed
// stays acceptable). None when every name passes.
std::optional<std::string> unknown_mcp_server(const std::vector<std::string>& requested,
                                              const types::KernelConfig& config,
                                              const std::filesystem::path& home_dir,
                                              const std::vector<std::string>& current) {
  // Holds normalized names from the configuration and the agent's present list, later joined by
  // the catalogue's ids. With "web-search" configured and "Web_Search", "*" and "foo" requested,
  // the first two pass without reading the catalogue; "foo" triggers the load and is returned if
  // it is not there either.
  std::unordered_set<std::string> known;
  for (const auto& server : config.mcp_servers) known.insert(normalized_mcp_name(server.name));
  for (const auto& name : current) known.insert(normalized_mcp_name(name));
  std::optional<types::McpCatalog> catalog;
  for (const auto& name : requested) {
    if (name == "*" || known.contains(normalized_mcp_name(name))) continue;
    // The optional doubles as the "already loaded" mark, so the files are read at most once per
    // call however many names are unknown. The name that caused the load is checked again against
    // the enlarged set; later names meet that set at the top of the loop.
    if (!catalog) {
      // Read only when a name is not otherwise known: the catalogue lives
      // in files, bounded by its own limits.
      catalog.emplace(home_dir);
      catalog->load(home_dir);
      for (const auto& entry : catalog->list()) known.insert(normalized_mcp_name(entry.id));
      if (known.contains(normalized_mcp_name(name))) continue;
    }
    // A second chance under the name exactly as given, after the normalized comparison has failed.
    // The error then quotes the caller's own spelling, since the raw name is what is returned.
    if (catalog->get(name) != nullptr) continue;
    return name;
  }
  return std::nullopt;
}

// Compared byte for byte with the chosen provider in set_radur_model, so the live-list check
// applies to that exact spelling alone.
constexpr std::string_view kOpenRouterProvider = "openrouter";

// Why an OpenRouter model is refused: the catalogue holds a fresh live list
// for OpenRouter and the model is on neither it nor the catalogue. None
// when it passes, or when the list is missing or stale (nothing to go by).
std::optional<std::string> check_openrouter_live_list(const runtime::catalog::ModelCatalog& catalog,
                                                      std::string_view model) {
  if (catalog.live_provider_models_are_stale(kOpenRouterProvider)) return std::nullopt;
  if (catalog.is_model_available(kOpenRouterProvider, model)) return std::nullopt;
  return "OpenRouter model '" + std::string(model) + "' is not in the live catalog";
}

}  // namespace

// Reads the entry afresh instead of taking one from the caller, so the row holds whatever the
// registry has at this moment. A failed save is logged here as well as returned, which lets
// replace_live_manifest and set_enabled_state drop the result without the failure going unnoticed.
std::expected<void, KernelError> CorvexaKernelApi::save_radur_record(const types::RadurId& radur) {
  const auto entry = kernel_->radur_registry().get(radur);
  if (!entry) return std::unexpected(not_found(radur));
  if (auto saved = kernel_->radur_store().save_radur(*entry); !saved) {
    core::log::event(Level::Warn, "Failed to persist agent state: " + saved.error().display(),
                     {{"radur_id", radur.to_string()}});
    return std::unexpected(KernelError(std::move(saved.error())));
  }
  return {};
}

// Best effort: the history is a by-product of a change that has already been made, so a missing
// memory substrate or a failed insert does not reach the caller. The text is passed in rather than
// rendered here, so the history holds the same text the caller wrote or tried to write.
void CorvexaKernelApi::record_manifest_version(const types::RadurEntry& entry, std::string_view manifest_toml,
                                               std::string_view change_source) {
  const auto& memory = kernel_->memory_substrate();
  if (!memory) return;
  const memory::ManifestVersionStore versions(memory->pool());
  if (auto recorded = versions.record_version(entry.id.to_string(), entry.name, manifest_toml, change_source);
      !recorded) {
    core::log::event(Level::Warn, "Failed to record manifest version snapshot",
                     {{"radur", entry.name}, {"error", recorded.error().display()}});
  }
}

// Writes the whole manifest from the live entry, so it has to run after the registry change it is
// meant to store. The setters drop its result: by then the registry and the stored row already
// agree, and a file that could not be written is logged here rather than undoing the change.
std::expected<void, KernelError> CorvexaKernelApi::persist_manifest_to_disk(const types::RadurId& radur,
                                                                            std::string_view change_source) {
  const auto entry = kernel_->radur_registry().get(radur);
  if (!entry) return std::unexpected(not_found(radur));
  const auto config = kernel_->config_snapshot();
  const auto path = manifest_file_path(*entry, *config);
  // The hand.toml is shared, so one agent's manifest written over it would replace the definition
  // the others use. Skipping counts as success, and no version is recorded because no file
  // changed.
  if (is_hand_manifest_target(*entry, path)) {
    core::log::event(Level::Debug, "Not persisting a hand agent's manifest over the shared hand.toml",
                     {{"radur", entry->name}, {"path", path.string()}});
    return {};
  }
  auto written = write_manifest_file(*entry, *config);
  if (!written) {
    core::log::event(Level::Warn, "Failed to persist manifest to disk: " + written.error().display(),
                     {{"radur_id", radur.to_string()}});
    return std::unexpected(KernelError(std::move(written.error())));
  }
  // Reached only after a successful write, with the text that write returned, so a version from
  // this path matches what went into the file.
  record_manifest_version(*entry, *written, change_source);
  return {};
}

// Changes the registry first and the stored row second, undoing the first when the second fails.
// Three outcomes follow: a refused apply returns its error with nothing saved, a failed save
// returns its error after restore, and an agent removed in between counts as done. The apply
// function runs exactly once, which is why callers may move their argument into it; restore must
// work from values captured before the call.
std::expected<void, KernelError> CorvexaKernelApi::guarded_update(const types::RadurId& radur,
                                                                  const std::function<RegistryResult()>& apply,
                                                                  const std::function<RegistryResult()>& restore) {
  if (auto applied = apply(); !applied) return std::unexpected(KernelError(std::move(applied.error())));
  // Looked up after apply, because a snapshot taken earlier would save the old settings.
  const auto entry = kernel_->radur_registry().get(radur);
  if (!entry) return {};
  if (auto saved = kernel_->radur_store().save_radur(*entry); !saved) {
    // An agent removed meanwhile has nothing left to restore.
    (void)restore();
    core::log::event(Level::Warn, "Failed to persist agent state: " + saved.error().display(),
                     {{"radur_id", radur.to_string()}});
    return std::unexpected(KernelError(std::move(saved.error())));
  }
  return {};
}

// The shared path of update, restore and reload. Every check that can refuse the manifest comes
// before the registry is touched, so an error leaves the live agent running on its old manifest.
// It writes no file: update and restore do that afterwards, while a reload has just read the file
// and must not write it back.
std::expected<void, KernelError> CorvexaKernelApi::replace_live_manifest(const types::RadurEntry& entry,
                                                                         types::RadurManifest manifest,
                                                                         ManifestOrigin origin) {
  // Facts of the running agent a new manifest does not change: its name
  // (renaming is its own operation), its tags (a manifest may add tags but
  // not drop them, nor claim a hand's), and, when the manifest names none,
  // its workspace and its command policy.
  manifest.name = entry.name;
  // The policy and its inherited flag travel together; copying the policy alone could mark an
  // inherited one as the agent's own. A policy sent by a caller is an explicit choice, so its flag
  // is cleared, while for a manifest read from the file the flag stays as parsed.
  if (!manifest.exec_policy) {
    manifest.exec_policy = entry.manifest.exec_policy;
    manifest.exec_policy_inherited = entry.manifest.exec_policy_inherited;
  } else if (origin == ManifestOrigin::Caller) {
    manifest.exec_policy_inherited = false;
  }
  manifest.tags = merge_radur_tags(entry.tags, manifest.tags);
  const auto config = kernel_->config_snapshot();
  if (auto ok = validate_spawnable(manifest, *config); !ok) return ok;
  auto workspace = confined_workspace(entry, manifest, *config);
  if (!workspace) return std::unexpected(std::move(workspace.error()));
  // From here the manifest has a workspace, whether kept or newly resolved, and the normalization
  // below sees that final value instead of the raw one sent in.
  manifest.workspace = std::move(*workspace);
  normalize_spawn_manifest(manifest, *config);
  // Derived before the manifest is moved into the registry, since the moved-from object could no
  // longer be read. The grant itself waits until the replacement has succeeded, so a refused
  // manifest changes no rights.
  const auto capabilities = manifest_to_capabilities(manifest);
  if (auto replaced = kernel_->radur_registry().replace_manifest_and_retag(entry.id, std::move(manifest)); !replaced) {
    return std::unexpected(KernelError(std::move(replaced.error())));
  }
  // Without this the agent would go on under the rights derived from its old manifest. A failed
  // save below is logged and does not fail the call: the new manifest and its capabilities stay
  // live.
  kernel_->capabilities().grant(entry.id, capabilities);
  (void)save_radur_record(entry.id);
  return {};
}

std::expected<void, KernelError> CorvexaKernelApi::update_manifest(const types::RadurId& radur,
                                                                   types::RadurManifest manifest,
                                                                   std::string_view change_source) {
  // This snapshot supplies the name, tags, workspace and command policy that replace_live_manifest
  // carries over into the new manifest.
  const auto entry = kernel_->radur_registry().get(radur);
  if (!entry) return std::unexpected(not_found(radur));
  // Renaming has its own operation: a manifest that names the agent
  // otherwise is applied under the live name, and the file keeps it too.
  if (manifest.name != entry->name) {
    core::log::event(Level::Info, "Manifest update keeps the agent's live name",
                     {{"radur_id", radur.to_string()}, {"sent", manifest.name}, {"kept", entry->name}});
  }
  // The file is written after this succeeds, and from the live entry rather than the manifest sent
  // in, so it contains the kept name, merged tags and resolved workspace. A refusal returns here
  // with the file untouched.
  if (auto replaced = replace_live_manifest(*entry, std::move(manifest), ManifestOrigin::Caller); !replaced) {
    return replaced;
  }
  (void)persist_manifest_to_disk(radur, change_source);
  core::log::event(Level::Info, "Applied and persisted updated agent manifest", {{"radur_id", radur.to_string()}});
  return {};
}

// Goes through the same replacement as an update, then brings the running parts into line by
// comparing the old manifest with the one now live: background loop, named workspaces, canonical
// session and triggers. These follow-up steps report no failure to the caller, since the restored
// manifest is already in force.
std::expected<void, KernelError> CorvexaKernelApi::restore_manifest_snapshot(const types::RadurId& radur,
                                                                             types::RadurManifest snapshot,
                                                                             std::string_view change_source) {
  const auto entry = kernel_->radur_registry().get(radur);
  if (!entry) return std::unexpected(not_found(radur));
  // A full copy taken before the replacement, as the comparisons further down need the earlier
  // values.
  const types::RadurManifest old = entry->manifest;
  // A restored version never enables or disables the agent.
  snapshot.enabled = old.enabled;
  if (auto replaced = replace_live_manifest(*entry, std::move(snapshot), ManifestOrigin::Caller); !replaced) {
    return replaced;
  }
  (void)persist_manifest_to_disk(radur, change_source);
  // The comparisons use the entry as registered, not the snapshot passed in, because the
  // replacement may have adjusted it. An agent removed meanwhile has no loop or session left to
  // adjust, so that counts as success.
  const auto now = kernel_->radur_registry().get(radur);
  if (!now) return {};
  const auto& fresh = now->manifest;
  // The loop is restarted only for a changed schedule, so restoring a version with the same one
  // does not disturb a running loop. Stopping comes first so that the old loop does not run on
  // beside the new one.
  if (!(fresh.schedule == old.schedule)) {
    kernel_->background_executor().stop_radur(radur);
    kernel_->start_background_for_radur(radur, now->name, fresh.schedule);
  }
  if (fresh.workspaces != old.workspaces) create_named_workspaces(*now);
  // Any one of the four fields is enough to drop the session, as each changes which model or
  // endpoint answers the agent. A restore that changes just the description keeps it.
  if (fresh.model.provider != old.model.provider || fresh.model.model != old.model.model ||
      fresh.model.base_url != old.model.base_url || fresh.model.api_key_env != old.model.api_key_env) {
    drop_canonical_session(radur, "Cleared canonical session after manifest restore");
  }
  kernel_->reconcile_declarative_triggers(radur, "restore");
  core::log::event(Level::Info, "Restored agent manifest version", {{"radur_id", radur.to_string()}});
  return {};
}

std::expected<void, KernelError> CorvexaKernelApi::reload_radur_from_disk(const types::RadurId& radur) {
  const auto entry = kernel_->radur_registry().get(radur);
  if (!entry) return std::unexpected(not_found(radur));
  const auto config = kernel_->config_snapshot();
  std::error_code ec;
  std::filesystem::path path = default_manifest_file_path(*entry, *config);
  // The recorded file wins while it exists. With the error-code form, a path that cannot be
  // examined reads as "not a regular file" instead of throwing, so the search falls through to the
  // default path and then to the not-found error, which names that default path.
  if (entry->source_toml_path && std::filesystem::is_regular_file(*entry->source_toml_path, ec)) {
    path = *entry->source_toml_path;
  } else if (!std::filesystem::is_regular_file(path, ec)) {
    return std::unexpected(KernelError(CorvexaError::internal("radur.toml not found at " + path.string())));
  }
  auto text = core::read_file(path);
  if (!text) {
    return std::unexpected(
        KernelError(CorvexaError::internal("Failed to read " + path.string() + ": " + text.error().display())));
  }
  // A file of exactly the limit passes; one byte more is refused. The test stands before the
  // parse, so oversized text is never handed to the TOML reader.
  if (text->size() > kMaxManifestFileBytes) {
    return std::unexpected(KernelError(CorvexaError::internal(
        fmt::format("Failed to read {}: the file is larger than {} bytes", path.string(), kMaxManifestFileBytes))));
  }
  auto manifest = types::manifest_from_toml_text(*text);
  if (!manifest) {
    return std::unexpected(KernelError(CorvexaError::internal(
        "Invalid TOML in " + path.string() + ": not an agent manifest or hand definition")));
  }
  // Passing File as the origin keeps the inherited flag of the command policy as the parser set
  // it. Parsing is complete by now, so a broken file cannot have disturbed the live manifest.
  if (auto replaced = replace_live_manifest(*entry, std::move(*manifest), ManifestOrigin::File); !replaced) {
    return replaced;
  }
  // Runs after the replacement so that the triggers are matched against the manifest just loaded,
  // not the previous one.
  kernel_->reconcile_declarative_triggers(radur, "reload");
  core::log::event(Level::Info, "Reloaded agent manifest from disk",
                   {{"radur_id", radur.to_string()}, {"path", path.string()}});
  return {};
}

// Changes the registry entry through one call and passes on its error. The method itself writes
// neither the stored row nor "radur.toml"; save_radur_record and persist_manifest_to_disk are the
// methods here that do.
std::expected<void, KernelError> CorvexaKernelApi::update_radur_description(const types::RadurId& radur,
                                                                            std::string description) {
  if (auto updated = kernel_->radur_registry().update_description(radur, std::move(description)); !updated) {
    return std::unexpected(KernelError(std::move(updated.error())));
  }
  return {};
}

std::expected<void, KernelError> CorvexaKernelApi::update_radur_system_prompt(const types::RadurId& radur,
                                                                              std::string system_prompt) {
  // check_system_prompt_size answers the reason for a refusal, so a value here means the prompt is
  // not accepted. The check comes before the registry call, and a refused prompt leaves the old
  // one in place.
  if (auto refused = types::check_system_prompt_size(system_prompt)) {
    return std::unexpected(KernelError(CorvexaError::invalid_input(std::move(*refused))));
  }
  if (auto updated = kernel_->radur_registry().update_system_prompt(radur, std::move(system_prompt)); !updated) {
    return std::unexpected(KernelError(std::move(updated.error())));
  }
  return {};
}

std::expected<void, KernelError> CorvexaKernelApi::update_radur_auto_evolve(const types::RadurId& radur,
                                                                            bool enabled) {
  if (auto updated = kernel_->radur_registry().update_auto_evolve(radur, enabled); !updated) {
    return std::unexpected(KernelError(std::move(updated.error())));
  }
  return {};
}

std::expected<void, KernelError> CorvexaKernelApi::set_radur_resources(const types::RadurId& radur,
                                                                       const types::ResourceQuota& resources) {
  if (auto updated = kernel_->radur_registry().replace_resources(radur, resources); !updated) {
    return std::unexpected(KernelError(std::move(updated.error())));
  }
  return {};
}

std::expected<void, KernelError> CorvexaKernelApi::rename_radur(const types::RadurId& radur, std::string_view name) {
  if (core::is_blank(name)) {
    return std::unexpected(KernelError(CorvexaError::invalid_input("agent name must not be empty")));
  }
  // Also run before any lookup, so an invalid name gets the same answer whether or not the agent
  // exists.
  if (auto ok = types::validate_radur_name(name); !ok) return std::unexpected(KernelError(std::move(ok.error())));
  const auto before = kernel_->radur_registry().get(radur);
  if (!before) return std::unexpected(not_found(radur));
  // Kept because the identity file and the channel bindings still carry the old name after the
  // registry has changed, and both are found by it below.
  const std::string old_name = before->name;
  // The one step that can refuse the rename after the lookup. What follows is repair of other
  // places that hold the name: failures there are logged or skipped, and the rename stands.
  if (auto renamed = kernel_->radur_registry().rename(radur, name); !renamed) {
    return std::unexpected(KernelError(std::move(renamed.error())));
  }
  core::log::event(Level::Info, "Radur renamed", {{"radur_id", radur.to_string()}, {"name", name}});
  if (const auto entry = kernel_->radur_registry().get(radur); entry && entry->manifest.workspace) {
    // The next turn's prompt must read the new name, not a cached copy.
    if (reconcile_identity_name(*entry->manifest.workspace, old_name, name)) {
      identity_files_changed(*entry->manifest.workspace);
    }
  }
  // Placed after the identity file step, so renaming an agent to the name it already has still
  // brings that file into line, but moves no bindings.
  if (old_name == name) return {};
  if (const auto& memory = kernel_->memory_substrate()) {
    const std::string id = radur.to_string();
    auto moved = memory::move_channel_bindings(*memory->pool(), old_name, name);
    if (!moved) {
      core::log::event(Level::Warn, "Failed to move channel bindings to the agent's new name",
                       {{"radur_id", id}, {"old_name", old_name}, {"new_name", name}, {"error", moved.error()}});
    } else if (moved->conversations + moved->defaults > 0) {
      core::log::event(Level::Info, "Moved channel bindings to the agent's new name",
                       {{"radur_id", id},
                        {"old_name", old_name},
                        {"new_name", name},
                        {"conversations", moved->conversations},
                        {"defaults", moved->defaults}});
    }
  }
  return {};
}

// Settles the provider first, because it decides both how the model id is stored and whether the
// live list applies. The change then goes through guarded_update, and the file and the canonical
// session follow once it is saved.
std::expected<void, KernelError> CorvexaKernelApi::set_radur_model(const types::RadurId& radur,
                                                                   std::string_view model,
                                                                   std::optional<std::string> provider) {
  if (core::is_blank(model)) return std::unexpected(KernelError(CorvexaError::invalid_input("model must not be empty")));
  const auto entry = kernel_->radur_registry().get(radur);
  if (!entry) return std::unexpected(not_found(radur));
  // An agent on its own endpoint keeps its provider when none is named;
  // otherwise the catalogue tells which provider serves the model, else the
  // model id's own prefix or family.
  if (!provider && !entry->manifest.model.base_url) {
    if (const auto catalog = kernel_->model_catalog()) {
      // The found record belongs to the catalogue, which the local handle keeps alive for this
      // block; the provider name is copied out of it. A record with an empty provider counts as no
      // match, so the name-based guess still gets its turn.
      if (const auto* found = catalog->find_model(model); found != nullptr && !found->provider.empty()) {
        provider = found->provider;
      }
    }
    if (!provider) provider = infer_provider_from_model(model);
  }
  // Without a provider, as for an agent on its own endpoint, the id is stored exactly as given.
  // The live-list check below uses this stored form, so it tests the id the agent will actually
  // have.
  const std::string stored = provider ? runtime::turn::strip_provider_prefix(model, *provider) : std::string(model);
  if (const auto catalog = kernel_->model_catalog(); catalog && provider && *provider == kOpenRouterProvider) {
    if (auto refused = check_openrouter_live_list(*catalog, stored)) {
      return std::unexpected(KernelError(CorvexaError::invalid_input(std::move(*refused))));
    }
  }
  const types::ModelConfig before = entry->manifest.model;
  auto& registry = kernel_->radur_registry();
  auto done = guarded_update(
      radur,
      [&]() -> RegistryResult {
        // Three cases: with no provider just the model changes; with the provider the agent
        // already has, model and provider are set together; a different provider goes through the
        // separate switch. Going from "a" to "b" takes the last branch, "a" to "a" the middle one.
        // The restore puts back the whole model configuration, so it undoes any of the three.
        if (!provider) return registry.update_model(radur, stored);
        if (*provider == before.provider) return registry.update_model_and_provider(radur, stored, *provider);
        return registry.switch_model_provider(radur, stored, *provider);
      },
      [&] { return registry.replace_model_config(radur, before); });
  if (!done) return done;
  if (provider) {
    core::log::event(Level::Info, "Radur model+provider updated",
                     {{"radur_id", radur.to_string()}, {"model", stored}, {"provider", *provider}});
  } else {
    core::log::event(Level::Info, "Radur model updated (provider unchanged)",
                     {{"radur_id", radur.to_string()}, {"model", stored}});
  }
  (void)persist_manifest_to_disk(radur, kChangeSourceModel);
  // Done last, so a refused model or a failed save leaves the agent with its session as well as
  // its old model.
  drop_canonical_session(radur, "Cleared canonical session after model switch");
  return {};
}

std::expected<void, KernelError> CorvexaKernelApi::set_radur_mcp_servers(const types::RadurId& radur,
                                                                         std::vector<std::string> servers) {
  const auto entry = kernel_->radur_registry().get(radur);
  if (!entry) return std::unexpected(not_found(radur));
  if (entry->is_hand) {
    return std::unexpected(
        KernelError(CorvexaError::invalid_input("Hand-derived agent MCP servers are controlled by the Hand definition")));
  }
  // An empty list names nothing to check and is accepted as it is. The agent's current names count
  // as known, so a list read back and sent again unchanged passes.
  if (!servers.empty()) {
    if (auto unknown = unknown_mcp_server(servers, *kernel_->config_snapshot(), kernel_->home_dir(),
                                          entry->manifest.mcp_servers)) {
      return std::unexpected(KernelError(CorvexaError::invalid_input(
          "Unknown MCP server '" + *unknown +
          "': not configured in config.toml and not present in the installed MCP catalog. Check the spelling, or "
          "add the server from the MCP settings surface first.")));
    }
  }
  const auto before = entry->manifest.mcp_servers;
  // Built now because the list is moved into the registry by the first function below and would no
  // longer be there for the log line.
  const std::string listed = fmt::format("{}", fmt::join(servers, ","));
  auto& registry = kernel_->radur_registry();
  auto done = guarded_update(
      radur, [&] { return registry.update_mcp_servers(radur, std::move(servers)); },
      [&] { return registry.update_mcp_servers(radur, before); });
  if (!done) return done;
  persist_mcp_servers_to_disk(radur);
  core::log::event(Level::Info, "Radur MCP servers updated", {{"radur_id", radur.to_string()}, {"servers", listed}});
  return {};
}

// Edits the server list inside the existing text instead of rendering the whole manifest, as
// persist_manifest_to_disk does for the other settings. That full write is used just when no file
// exists yet. Failures are logged and not returned, because the registry and the stored row
// already hold the new list.
void CorvexaKernelApi::persist_mcp_servers_to_disk(const types::RadurId& radur) {
  // An empty path means there is nothing to write: the agent is gone, or its file is the shared
  // hand definition. The entry read here is used for the path alone; the list comes from a later
  // read under the lock.
  const auto path = [&]() -> std::optional<std::filesystem::path> {
    const auto entry = kernel_->radur_registry().get(radur);
    if (!entry) return std::nullopt;
    auto found = manifest_file_path(*entry, *kernel_->config_snapshot());
    if (is_hand_manifest_target(*entry, found)) return std::nullopt;
    return found;
  }();
  if (!path) return;
  std::error_code ec;
  if (!std::filesystem::exists(*path, ec)) {
    (void)persist_manifest_to_disk(radur, kChangeSourceMcpServers);
    return;
  }
  // From the read to the write no other write of the file may land, or the
  // edit would put back what that write changed; the list written is the
  // newest one, read under the lock.
  std::lock_guard guard(manifest_write_lock());
  const auto entry = kernel_->radur_registry().get(radur);
  if (!entry) return;
  auto text = core::read_file(*path);
  if (!text) {
    core::log::event(Level::Warn, "Failed to read agent manifest before MCP server persist: " + text.error().display(),
                     {{"radur", entry->name}});
    return;
  }
  const auto refuse = [&](const std::string& reason) {
    core::log::event(Level::Warn, "Refusing to overwrite agent manifest during MCP server persist: " + reason,
                     {{"radur", entry->name}});
  };
  // Parsed before and after the edit. A file that is already broken, perhaps in the middle of
  // being edited by hand, is left for its owner instead of being patched, and an edit that yields
  // an unreadable manifest is dropped before it reaches the disk.
  if (auto existing = types::manifest_from_toml_text(*text); !existing) {
    return refuse("existing radur.toml is invalid: " + existing.error().display());
  }
  auto patched = with_mcp_servers(*text, entry->manifest.mcp_servers);
  if (!patched) return refuse("failed to locate mcp_servers in radur.toml: " + patched.error());
  if (auto valid = types::manifest_from_toml_text(*patched); !valid) {
    return refuse("patched radur.toml is invalid: " + valid.error().display());
  }
  if (auto written = core::atomic_write(*path, *patched); !written) {
    core::log::event(Level::Warn, "Failed to persist MCP servers to agent manifest: " + written.error().display(),
                     {{"radur", entry->name}});
    return;
  }
  core::log::event(Level::Debug, "Persisted MCP servers to agent manifest",
                   {{"radur", entry->name}, {"path", path->string()}});
  // Records the patched text itself, so the version includes the parts of the file the edit left
  // alone. The lock is still held, which keeps versions from this path in the order of their
  // writes.
  record_manifest_version(*entry, *patched, kChangeSourceMcpServers);
}

std::expected<void, KernelError> CorvexaKernelApi::set_radur_schedule(const types::RadurId& radur,
                                                                      types::ScheduleMode schedule) {
  // Checked before the agent is looked up or anything changes, so an invalid schedule cannot stop
  // the loop that is running.
  if (auto ok = check_schedule(schedule); !ok) return ok;
  const auto entry = kernel_->radur_registry().get(radur);
  if (!entry) return std::unexpected(not_found(radur));
  const std::string name = entry->name;
  const types::ScheduleMode before = entry->manifest.schedule;
  // A schedule the stored row does not carry would be lost at the next
  // restart, so a failed save puts the old one back and keeps its loop.
  auto& registry = kernel_->radur_registry();
  // The schedule is passed without a move because it is needed again to start the loop.
  auto done = guarded_update(
      radur, [&] { return registry.update_schedule(radur, schedule); },
      [&] { return registry.update_schedule(radur, before); });
  if (!done) return done;
  (void)persist_manifest_to_disk(radur, kChangeSourceSchedule);
  // The order matters: by now the new schedule is in the registry and saved, so the loop that
  // starts matches what a restart would load. The old loop is stopped first so that two do not run
  // for one agent.
  kernel_->background_executor().stop_radur(radur);
  kernel_->start_background_for_radur(radur, name, schedule);
  core::log::event(Level::Info, "Radur schedule updated and background loop restarted",
                   {{"radur_id", radur.to_string()}, {"radur", name}});
  return {};
}

// Tells apart the two reasons there is no history to read: an unknown agent, and a kernel without
// a memory substrate. Both readers below go through it, so they refuse in the same way.
std::expected<memory::ManifestVersionStore, KernelError> CorvexaKernelApi::version_store(
    const types::RadurId& radur) const {
  if (!kernel_->radur_registry().get(radur)) return std::unexpected(not_found(radur));
  const auto& memory = kernel_->memory_substrate();
  if (!memory) return std::unexpected(KernelError(CorvexaError::unavailable("Memory substrate")));
  return memory::ManifestVersionStore(memory->pool());
}

std::expected<std::vector<memory::ManifestVersion>, KernelError> CorvexaKernelApi::manifest_versions(
    const types::RadurId& radur, std::size_t limit) {
  auto store = version_store(radur);
  if (!store) return std::unexpected(std::move(store.error()));
  auto versions = store->list_versions(radur.to_string(), limit);
  if (!versions) return std::unexpected(KernelError(std::move(versions.error())));
  return std::move(*versions);
}

// Two levels of result: an error means the lookup could not be done, while success with an empty
// optional means it ran and found no such version.
std::expected<std::optional<memory::ManifestVersion>, KernelError> CorvexaKernelApi::manifest_version(
    const types::RadurId& radur, std::int64_t version) {
  auto store = version_store(radur);
  if (!store) return std::unexpected(std::move(store.error()));
  auto found = store->get_version(radur.to_string(), version);
  if (!found) return std::unexpected(KernelError(std::move(found.error())));
  return std::move(*found);
}

void CorvexaKernelApi::create_named_workspaces(const types::RadurEntry& entry) {
  const auto config = kernel_->config_snapshot();
  (void)ensure_named_workspaces(config->effective_workspaces_dir(), entry.manifest, entry.id);
  // Identity files need both the manifest's consent and a workspace to put them in. A failure is
  // logged and goes no further, so the settings change that led here still succeeds.
  if (entry.manifest.generate_identity_files && entry.manifest.workspace) {
    if (auto made = generate_identity_files(*entry.manifest.workspace, entry.manifest); !made) {
      core::log::event(Level::Warn, "Failed to write identity files: " + made.error().display(),
                       {{"radur_id", entry.id.to_string()}});
    }
  }
}

void CorvexaKernelApi::drop_canonical_session(const types::RadurId& radur, std::string_view reason) {
  if (const auto& memory = kernel_->memory_substrate()) (void)memory->delete_canonical_session(radur);
  core::log::event(Level::Debug, reason, {{"radur_id", radur.to_string()}});
}

std::expected<void, KernelError> CorvexaKernelApi::set_radur_tool_filters(const types::RadurId& radur,
                                                                          ToolFilterChange change) {
  // With no field set there is nothing to apply, so no row is saved and no version recorded.
  if (change.empty()) return {};
  const auto joined = [](const std::optional<std::vector<std::string>>& list) {
    return list ? fmt::format("{}", fmt::join(*list, ",")) : std::string("-");
  };
  core::log::event(Level::Info, "Radur tool filters updated",
                   {{"radur_id", radur.to_string()},
                    {"capabilities_tools", joined(change.capabilities_tools)},
                    {"allowlist", joined(change.allowlist)},
                    {"blocklist", joined(change.blocklist)},
                    {"disabled", change.disabled ? (*change.disabled ? "true" : "false") : "-"}});
  const auto entry = kernel_->radur_registry().get(radur);
  if (!entry) return std::unexpected(not_found(radur));
  // A reference into the snapshot that entry holds, valid to the end of the method. All four old
  // values are copied into the restore record, even those the change leaves out, so undoing does
  // not depend on which fields were set.
  const types::RadurManifest& before = entry->manifest;
  const ToolConfigUpdate previous{before.capabilities.tools, before.tool_allowlist, before.tool_blocklist,
                                  before.tools_disabled};
  auto& registry = kernel_->radur_registry();
  auto done = guarded_update(
      radur, [&] { return registry.update_tool_config(radur, change); },
      [&] { return registry.update_tool_config(radur, previous); });
  if (!done) return done;
  // The tool list feeds the capabilities, so they are derived again from the manifest as it now
  // stands. This waits for the save to succeed; a change that was rolled back leaves the old grant
  // in place.
  if (const auto now = kernel_->radur_registry().get(radur)) {
    kernel_->capabilities().grant(radur, manifest_to_capabilities(now->manifest));
  }
  (void)persist_manifest_to_disk(radur, kChangeSourceToolFilters);
  return {};
}

std::expected<void, KernelError> CorvexaKernelApi::set_radur_model_routing(
    const types::RadurId& radur, types::ModelMode mode, std::optional<types::RadurRouterOverride> router_override) {
  const auto entry = kernel_->radur_registry().get(radur);
  if (!entry) return std::unexpected(not_found(radur));
  const auto before_mode = entry->manifest.model.mode;
  const auto before_override = entry->manifest.model.router_override;
  auto& registry = kernel_->radur_registry();
  // Mode and override are set and restored as a pair, so a failed save cannot leave a new mode
  // beside an old override. Both are passed without a move since the log line still reads them.
  auto done = guarded_update(
      radur, [&] { return registry.update_model_routing(radur, mode, router_override); },
      [&] { return registry.update_model_routing(radur, before_mode, before_override); });
  if (!done) return done;
  (void)persist_manifest_to_disk(radur, kChangeSourceRouting);
  core::log::event(Level::Info, "Radur model routing updated",
                   {{"radur_id", radur.to_string()},
                    {"mode", types::display_name(mode)},
                    {"router_override", router_override ? core::serde::to_json(*router_override) : "null"}});
  return {};
}

std::expected<void, KernelError> CorvexaKernelApi::set_radur_channels(const types::RadurId& radur,
                                                                      std::vector<std::string> channels) {
  const auto entry = kernel_->radur_registry().get(radur);
  if (!entry) return std::unexpected(not_found(radur));
  // Copied for the restore; the log text below is likewise made before the new list is moved away.
  const auto before = entry->manifest.channels;
  const std::string listed = fmt::format("{}", fmt::join(channels, ","));
  auto& registry = kernel_->radur_registry();
  auto done = guarded_update(
      radur, [&] { return registry.update_channels(radur, std::move(channels)); },
      [&] { return registry.update_channels(radur, before); });
  if (!done) return done;
  (void)persist_manifest_to_disk(radur, kChangeSourceChannels);
  core::log::event(Level::Info, "Radur channel allowlist updated",
                   {{"radur_id", radur.to_string()}, {"channels", listed}});
  return {};
}

std::expected<void, KernelError> CorvexaKernelApi::set_radur_skills(const types::RadurId& radur,
                                                                    std::vector<std::string> skills) {
  // No skill registry runs in this daemon: there is no loaded skill and no
  // skill folder to check a name against, so the list is kept as given and
  // takes effect once skills are served.
  const auto entry = kernel_->radur_registry().get(radur);
  if (!entry) return std::unexpected(not_found(radur));
  const auto before_skills = entry->manifest.skills;
  // Setting a list also clears the disabled flag, through the "false" in the update. The old flag
  // therefore has to be kept with the old list, or a failed save would leave skills enabled on an
  // agent that had them turned off.
  const bool before_disabled = entry->manifest.skills_disabled;
  const std::string listed = fmt::format("{}", fmt::join(skills, ","));
  auto& registry = kernel_->radur_registry();
  auto done = guarded_update(
      radur, [&] { return registry.update_skills(radur, std::move(skills), false); },
      [&] { return registry.update_skills(radur, before_skills, before_disabled); });
  if (!done) return done;
  (void)persist_manifest_to_disk(radur, kChangeSourceSkills);
  core::log::event(Level::Info, "Radur skills updated", {{"radur_id", radur.to_string()}, {"skills", listed}});
  return {};
}

std::expected<void, KernelError> CorvexaKernelApi::set_radur_workspaces(const types::RadurId& radur,
                                                                        NamedWorkspaces workspaces) {
  const auto entry = kernel_->radur_registry().get(radur);
  if (!entry) return std::unexpected(not_found(radur));
  const NamedWorkspaces before = entry->manifest.workspaces;
  auto& registry = kernel_->radur_registry();
  auto done = guarded_update(
      radur, [&] { return registry.update_workspaces(radur, std::move(workspaces)); },
      [&] { return registry.update_workspaces(radur, before); });
  if (!done) return done;
  // Runs once the list is saved, so no folders are made for a change that was rolled back. The
  // entry is read again because the one above still has the old list.
  if (const auto now = registry.get(radur)) create_named_workspaces(*now);
  (void)persist_manifest_to_disk(radur, kChangeSourceWorkspaces);
  core::log::event(Level::Info, "Radur named workspaces updated", {{"radur_id", radur.to_string()}});
  return {};
}

// Both directions share these steps: change the live entry, stop turns on a suspend, save the row,
// edit the file, record the version. Only a missing agent fails the call; a failed save or file
// write leaves the new state in force.
std::expected<void, KernelError> CorvexaKernelApi::set_enabled_state(const types::RadurId& radur, bool enabled) {
  const auto entry = kernel_->radur_registry().get(radur);
  if (!entry) return std::unexpected(not_found(radur));
  // The manifest in memory carries the flag too, so a later whole-file
  // write of the manifest keeps the agent's choice.
  const bool updated = kernel_->radur_registry().update(radur, [enabled](types::RadurEntry& e) {
    // State, manifest flag and activity time change inside one registry update, so the state and
    // the flag are set together. Resuming sets Running whatever the state was before.
    e.state = enabled ? types::RadurState::Running : types::RadurState::Suspended;
    e.manifest.enabled = enabled;
    e.last_active = core::now_utc();
  });
  if (!updated) return std::unexpected(not_found(radur));
  // Comes after the state change, so a message arriving once the turns are stopped already finds
  // the agent suspended.
  if (!enabled) (void)kernel_->stop_radur_turns(radur);
  // The stored row carries the choice too: an agent whose manifest was
  // never written to a file is restored from it.
  (void)save_radur_record(radur);
  const auto now = kernel_->radur_registry().get(radur);
  if (!now) return {};
  // An empty result means there is no text to record. Otherwise the snapshot goes into the history
  // even when the file write failed, and the source word tells which: a suspend gives "suspend"
  // when written and "suspend-persist-failed" when not.
  if (auto written = persist_radur_enabled(*now, *kernel_->config_snapshot(), enabled)) {
    const std::string_view source = enabled ? (written->written ? "resume" : "resume-persist-failed")
                                            : (written->written ? "suspend" : "suspend-persist-failed");
    record_manifest_version(*now, written->snapshot, source);
  }
  core::log::event(Level::Info, enabled ? "Radur resumed" : "Radur suspended", {{"radur_id", radur.to_string()}});
  return {};
}

std::expected<void, KernelError> CorvexaKernelApi::suspend_radur(const types::RadurId& radur) {
  return set_enabled_state(radur, false);
}

std::expected<void, KernelError> CorvexaKernelApi::resume_radur(const types::RadurId& radur) {
  return set_enabled_state(radur, true);
}

}  // namespace corvexa::kernel
