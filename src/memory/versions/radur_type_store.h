#pragma once

// The agent-type store: one TOML file per agent type, `radur-types/<name>.toml`
// under the home directory, created once by an exclusive claim and written
// atomically, and overwritten (with a version recorded) when a type is edited.
//
// Every entry point checks the type name with validate_radur_type_name before
// it builds a path, so a name that came from a URL or a tool ("../x") never
// leaves the store. Creates of one name are decided by the exclusive creation
// of the file: exactly one wins. Safe to call from several threads and
// processes at once; nothing is cached.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/manifest/radur_manifest.h"
#include "types/manifest/registry/radur_type.h"

namespace corvexa::memory {

using types::CreateRadurTypeError;

inline constexpr std::string_view kRadurTypesDirName = "radur-types";

// `dir`/"radur-types"/"{name}.toml"; InvalidName for a name that fails the rule.
std::expected<std::filesystem::path, CreateRadurTypeError> radur_type_path_in(const std::filesystem::path& dir,
                                                                            std::string_view name);

// `dir`/"workspaces"/"agents": the folder of live agents' workspaces.
std::filesystem::path workspace_agents_dir_in(const std::filesystem::path& dir);

// `dir`/"workspaces"/"agents"/{name}/"radur.toml"; InvalidName for a name
// that fails the rule. While it exists, {name} cannot become an agent type.
std::expected<std::filesystem::path, CreateRadurTypeError> workspace_radur_manifest_path_in(
    const std::filesystem::path& dir, std::string_view name);

// Where a resolved agent type came from: its own file (which the template
// routes may write) or a live agent's workspace manifest (read only).
enum class TemplateSource : std::uint8_t { RadurType, LiveRadur };

// "radur-type" or "radur".
std::string_view template_source_text(TemplateSource source);

// The TOML text of an agent type as stored, and where it was found.
struct ResolvedRadurType {
  std::string toml_text;
  TemplateSource source = TemplateSource::RadurType;
};

// Resolves `name` (checked by the caller) to its text, reading both the
// agent-type file and the live agent's workspace manifest: the agent-type
// file wins (a warning is logged when both exist); a live agent's manifest
// serves when the agent-type file is absent or unreadable (the latter
// logged). Absent when neither exists; otherwise the error text of the copy
// that decided. A file that is not UTF-8 counts as unreadable.
std::expected<std::optional<ResolvedRadurType>, std::string> read_radur_type_in(const std::filesystem::path& dir,
                                                                                std::string_view name);

// The registry checkout's copy of `name` (checked by the caller):
// `dir`/registry/radur-types/{name}/radur.toml, or under registry/agents (the
// older layout) when only that folder is a directory. Absent when neither
// folder is a directory or the chosen one lacks the file; otherwise the
// error text of a failed read.
std::expected<std::optional<std::string>, std::string> read_registry_radur_type(const std::filesystem::path& dir,
                                                                                std::string_view name);

// A manifest found under a name (a file stem or a workspace folder's name).
struct NamedManifest {
  std::string name;
  types::RadurManifest manifest;
};

// Every agent-type file under `dir`/radur-types in directory order: entries
// other than "*.toml" are passed over, names that fail the rule and
// manifests that do not read are logged and passed over, a file that
// vanished is passed over. A missing folder gives none; a folder, entry or
// file that cannot be read fails the whole listing with its text.
std::expected<std::vector<NamedManifest>, std::string> load_radur_type_files(const std::filesystem::path& dir);

// Every live agent's workspace manifest under `dir`/workspaces/agents, by
// the same rules: only real directories (not links) count, and one without
// "radur.toml" is passed over.
std::expected<std::vector<NamedManifest>, std::string> load_radur_templates(const std::filesystem::path& dir);

// A new agent type, as written.
struct CreatedRadurType {
  types::RadurManifest manifest;
  std::string name;
  std::string toml_text;  // exactly the file's content
};

// Creates the type `name` from `spec`: InvalidName; NameTakenByRadur when a
// live agent's manifest exists under the name (nothing written);
// AlreadyExists when the type exists (its file untouched); Io otherwise. A
// failed create leaves no file behind.
std::expected<CreatedRadurType, CreateRadurTypeError> create_radur_type_in(const std::filesystem::path& dir,
                                                                          std::string_view name,
                                                                          const types::RadurTypeSpec& spec);

// Writes the file of a new type only when none of that name exists: creates
// the store folder, claims the path with an exclusive create, then writes the
// text atomically (removing the claim when that fails).
std::expected<void, CreateRadurTypeError> claim_and_write(const std::filesystem::path& dir, std::string_view name,
                                                          std::string_view toml_text);

// Where an edit of a type came from; stored with its version.
enum class TemplateVersionSource : std::uint8_t { Toml, Create, Dashboard, RegistryRestore, Restore };

// "toml", "create", "dashboard", "registry-restore", "restore".
std::string_view template_version_source_text(TemplateVersionSource source);

// The template version store: keeps a snapshot of every written agent type.
// Implementations log their own failures; the caller does not fail on one.
// Threading: implementations accept concurrent calls.
class TemplateVersionRecorder {
 public:
  virtual ~TemplateVersionRecorder();
  virtual std::expected<void, std::string> record_template_version(std::string_view name, std::string_view toml_text,
                                                                   std::string_view source) = 0;
};

// Overwrites the type `name` with `manifest` (no claim: of two concurrent
// edits the later rename wins) and records a version through `versions`,
// whose failure does not fail the write. Answers the text written. Errors: "invalid agent type name"
// text of CreateRadurTypeError::InvalidName, "failed to render agent type
// '{name}': {error}", "failed to create {dir}: {error}", "failed to write agent
// type '{name}': {error}".
std::expected<std::string, std::string> persist_radur_type_versioned(TemplateVersionRecorder& versions,
                                                              const std::filesystem::path& dir, std::string_view name,
                                                              const types::RadurManifest& manifest,
                                                              TemplateVersionSource source);

}  // namespace corvexa::memory
