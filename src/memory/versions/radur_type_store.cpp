/*
 * Keeps agent types as TOML manifests, one file per type in a store folder, and also reads
 * manifests from the live workspaces and the registry. Creation renders the manifest, claims the
 * file name exclusively and then writes the text, while the versioned save overwrites and hands
 * the same text to a recorder. Reads tell found, absent and failed apart, which is what lets the
 * lookup by name fall back from the store to the workspace. The listings skip a manifest that does
 * not parse but stop at one that cannot be read. Nothing is held in memory between calls; the
 * state is the files under the folder passed in.
 */
#include "memory/versions/radur_type_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "core/fs.h"
#include "core/log.h"
#include "core/text.h"
#include "core/utf8.h"
#include "types/manifest/forms/radur_manifest_toml.h"

namespace corvexa::memory {
namespace fs = std::filesystem;

namespace {

// Both path builders and the registry read pass through this check before the name is joined to a
// folder, so no path is formed from a refused name.
std::expected<void, CreateRadurTypeError> check_name(std::string_view name) {
  if (!types::validate_radur_type_name(name)) return std::unexpected(CreateRadurTypeError::invalid_name());
  return {};
}

// Creates the store folder with its parents; the error text names it.
std::expected<fs::path, std::string> ensure_store_dir(const fs::path& dir) {
  const fs::path store = dir / kRadurTypesDirName;
  std::error_code ec;
  // An existing folder is no error here, so every write can call this without looking first.
  fs::create_directories(store, ec);
  if (ec) return std::unexpected(fmt::format("failed to create {}: {}", store.string(), ec.message()));
  return store;
}

std::expected<std::string, std::string> render(std::string_view name, const types::RadurManifest& manifest) {
  auto text = types::manifest_to_toml_text(manifest);
  if (!text) return std::unexpected(fmt::format("failed to render agent type '{}': {}", name, text.error().message));
  return std::move(*text);
}

// One copy of an agent type: its text, absent (not found), or the error.
using CopyRead = std::expected<std::optional<std::string>, std::string>;

// Takes the result of a path builder as it is, so a refused name comes out as a failed read and
// callers need no check of their own in between.
CopyRead read_copy(const std::expected<fs::path, CreateRadurTypeError>& path) {
  if (!path) return std::unexpected(path.error().display());
  auto text = core::read_file(*path);
  if (!text) {
    // Only a missing file counts as absent. Any other failure, such as denied permission, stays an
    // error, because callers treat absence as leave to fall back or skip.
    if (text.error().code() == std::errc::no_such_file_or_directory) return std::optional<std::string>();
    return std::unexpected(text.error().display());
  }
  if (!core::is_valid_utf8(*text)) return std::unexpected(fmt::format("'{}' is not valid UTF-8", path->string()));
  return std::optional<std::string>(std::move(*text));
}

std::string write_failure(std::string_view name, const core::FsError& error) {
  return fmt::format("failed to write agent type '{}': {}", name, error.code().message());
}

}  // namespace

// Only builds the path and does not touch the disk: "coder" gives "coder.toml" inside the store
// folder.
std::expected<fs::path, CreateRadurTypeError> radur_type_path_in(const fs::path& dir, std::string_view name) {
  if (auto ok = check_name(name); !ok) return std::unexpected(ok.error());
  return dir / kRadurTypesDirName / fmt::format("{}.toml", name);
}

fs::path workspace_agents_dir_in(const fs::path& dir) { return dir / "workspaces" / "agents"; }

// Each live agent has a folder of its own here, so "coder" gives
// "workspaces/agents/coder/radur.toml" under `dir`.
std::expected<fs::path, CreateRadurTypeError> workspace_radur_manifest_path_in(const fs::path& dir,
                                                                              std::string_view name) {
  if (auto ok = check_name(name); !ok) return std::unexpected(ok.error());
  return workspace_agents_dir_in(dir) / std::string(name) / "radur.toml";
}

std::expected<CreatedRadurType, CreateRadurTypeError> create_radur_type_in(const fs::path& dir, std::string_view name,
                                                                          const types::RadurTypeSpec& spec) {
  // Building the live path also checks the name, so a refused name returns before the manifest is
  // made.
  auto live = workspace_radur_manifest_path_in(dir, name);
  if (!live) return std::unexpected(live.error());
  std::error_code ec;
  // A live agent blocks the name even when the store has no such type. This check covers the
  // workspace only; a clash inside the store is found by the exclusive open in `claim_and_write`.
  if (fs::exists(*live, ec)) return std::unexpected(CreateRadurTypeError::name_taken_by_radur());
  types::RadurManifest manifest = spec.into_manifest(name);
  // Rendering comes before the claim, so a manifest that cannot be rendered leaves no file behind.
  auto text = render(name, manifest);
  if (!text) return std::unexpected(CreateRadurTypeError::io(std::move(text.error())));
  if (auto written = claim_and_write(dir, name, *text); !written) return std::unexpected(written.error());
  return CreatedRadurType{std::move(manifest), std::string(name), std::move(*text)};
}

std::expected<void, CreateRadurTypeError> claim_and_write(const fs::path& dir, std::string_view name,
                                                          std::string_view toml_text) {
  auto path = radur_type_path_in(dir, name);
  if (!path) return std::unexpected(path.error());
  if (auto store = ensure_store_dir(dir); !store) return std::unexpected(CreateRadurTypeError::io(store.error()));

  // O_EXCL makes the check and the creation one step: of two callers creating the same name, one
  // gets the file and the other EEXIST. A separate existence test would let both through. The
  // descriptor only serves the claim and is closed at once; the text is written by path
  // afterwards.
  const int fd = ::open(path->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return std::unexpected(CreateRadurTypeError::already_exists());
    return std::unexpected(CreateRadurTypeError::io(fmt::format(
        "failed to claim agent type '{}': {}", name, std::error_code(errno, std::generic_category()).message())));
  }
  ::close(fd);
  // The claimed file is still empty at this point. If the write fails it is removed, since a
  // leftover would make the next attempt report that the type already exists. A failure of the
  // removal is ignored so that the caller gets the write error.
  if (auto written = core::atomic_write(*path, toml_text); !written) {
    std::error_code ignored;
    fs::remove(*path, ignored);
    return std::unexpected(CreateRadurTypeError::io(write_failure(name, written.error())));
  }
  return {};
}

std::string_view template_source_text(TemplateSource source) {
  return source == TemplateSource::LiveRadur ? "radur" : "radur-type";
}

// The store copy wins over the live one. With the store absent or failed, a readable live copy is
// served. With no text from either, the store's error comes first, then the live one's, and none
// is returned only when both are truly absent.
std::expected<std::optional<ResolvedRadurType>, std::string> read_radur_type_in(const fs::path& dir,
                                                                                std::string_view name) {
  // Both copies are read up front, even if the first is found, so that a shared name can be
  // reported.
  const CopyRead own = read_copy(radur_type_path_in(dir, name));
  const CopyRead live = read_copy(workspace_radur_manifest_path_in(dir, name));
  const auto served = [](const std::string& text, TemplateSource source) {
    return std::optional<ResolvedRadurType>(ResolvedRadurType{text, source});
  };
  // The first test asks whether the read succeeded, the second whether a file was there. A live
  // copy that failed to read is not reported when the store copy is served.
  if (own && *own) {
    if (live && *live) {
      core::log::event(core::log::Level::Warn,
                       fmt::format("radur type '{}' and a live agent workspace share a name; serving the agent type, "
                                   "which is the copy this API can write",
                                   name),
                       {});
    }
    return served(**own, TemplateSource::RadurType);
  }
  if (live && *live) {
    // An absent store copy is the normal case and stays silent; only a failed read is logged, as
    // its error would otherwise be lost behind the served copy.
    if (!own) {
      core::log::event(core::log::Level::Warn,
                       "radur-type read failed for a reason other than absence; falling back to the workspace agent "
                       "manifest",
                       {{"name", std::string(name)}, {"error", own.error()}});
    }
    return served(**live, TemplateSource::LiveRadur);
  }
  if (!own) return std::unexpected(own.error());
  if (!live) return std::unexpected(live.error());
  return std::optional<ResolvedRadurType>();
}

std::expected<std::optional<std::string>, std::string> read_registry_radur_type(const fs::path& dir,
                                                                                std::string_view name) {
  if (auto checked = check_name(name); !checked) return std::unexpected(checked.error().display());
  // The folder is chosen on the folders alone: a newer layout without the
  // name does not fall back to the older one.
  const fs::path registry = dir / "registry";
  // Errors from the folder tests are not looked at: a folder that cannot be inspected counts as
  // not being there.
  std::error_code ec;
  fs::path folder;
  if (fs::is_directory(registry / "radur-types", ec)) {
    folder = registry / "radur-types";
  } else if (fs::is_directory(registry / "agents", ec)) {
    folder = registry / "agents";
  } else {
    // Having no registry folder at all is reported as an absent type, not as an error.
    return std::optional<std::string>();
  }
  return read_copy(folder / std::string(name) / "radur.toml");
}

namespace {

// The manifest of a listed file, or none when it did not read (logged as
// `what` and the path); an unreadable file fails with its text.
std::expected<std::optional<types::RadurManifest>, std::string> load_listed(const fs::path& path,
                                                                            std::string_view what,
                                                                            std::string_view read_failure) {
  const CopyRead text = read_copy(path);
  if (!text) return std::unexpected(fmt::format("{}{}: {}", read_failure, path.string(), text.error()));
  // Absence is not logged. It covers a file removed between listing and reading, and a workspace
  // folder that holds no manifest.
  if (!*text) return std::optional<types::RadurManifest>();
  auto manifest = types::manifest_from_toml_text(**text);
  if (!manifest) {
    core::log::event(core::log::Level::Warn, fmt::format("skipping {} {}: invalid manifest: {}", what, path.string(),
                                                         manifest.error().display()),
                     {});
    return std::optional<types::RadurManifest>();
  }
  return std::optional<types::RadurManifest>(std::move(*manifest));
}

}  // namespace

// Entries come in the order the file system gives them, which is unspecified, so a caller needing
// a fixed order must sort. One unreadable file fails the whole list, while a bad name or invalid
// manifest costs only its own entry.
std::expected<std::vector<NamedManifest>, std::string> load_radur_type_files(const fs::path& dir) {
  std::vector<NamedManifest> out;
  std::error_code ec;
  fs::directory_iterator it(dir / kRadurTypesDirName, ec);
  // A store folder that does not exist yet means no types, so the list is empty.
  if (ec == std::errc::no_such_file_or_directory) return out;
  if (ec) return std::unexpected("failed to list agent types: " + ec.message());
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return std::unexpected("failed to read an agent type entry: " + ec.message());
    const fs::path path = it->path();
    const std::string stem = path.stem().string();
    // "coder.toml" yields the stem "coder". A file named just ".toml" has no extension by the path
    // rules and is passed over. A stem that is not UTF-8 is dropped here, before it can reach the
    // log text.
    if (path.extension() != ".toml" || !core::is_valid_utf8(stem)) continue;
    if (!types::validate_radur_type_name(stem)) {
      core::log::event(core::log::Level::Warn,
                       fmt::format("skipping agent type file with unusable name: \"{}\"", stem), {});
      continue;
    }
    auto manifest = load_listed(path, "agent type", "failed to read agent type ");
    if (!manifest) return std::unexpected(std::move(manifest.error()));
    if (*manifest) out.push_back({stem, std::move(**manifest)});
  }
  // A failed increment can turn the iterator into the end iterator, which ends the loop before the
  // check inside it runs. Without this second look, a listing cut short would pass as complete.
  if (ec) return std::unexpected("failed to read an agent type entry: " + ec.message());
  return out;
}

std::expected<std::vector<NamedManifest>, std::string> load_radur_templates(const fs::path& dir) {
  std::vector<NamedManifest> out;
  std::error_code ec;
  fs::directory_iterator it(workspace_agents_dir_in(dir), ec);
  if (ec == std::errc::no_such_file_or_directory) return out;
  if (ec) return std::unexpected("failed to list agent templates: " + ec.message());
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return std::unexpected("failed to read an agent template entry: " + ec.message());
    // Looks at the entry itself without following links, so a symbolic link to a folder is skipped
    // as not being a directory.
    const fs::file_status status = it->symlink_status(ec);
    if (ec) return std::unexpected("failed to inspect an agent template entry: " + ec.message());
    if (!fs::is_directory(status)) continue;
    // The manifest is read before the name is checked, so a folder with an unusable name can still
    // fail the listing if its manifest is unreadable, and is warned about only when its manifest
    // loads.
    auto manifest =
        load_listed(it->path() / "radur.toml", "agent template", "failed to read agent template manifest ");
    if (!manifest) return std::unexpected(std::move(manifest.error()));
    if (!*manifest) continue;
    std::string name;
    // Unlike the store listing, which drops a name that is not UTF-8, this one repairs it first
    // and then judges the repaired form, which is also the name returned.
    core::append_utf8_repaired(name, it->path().filename().string());
    if (!types::validate_radur_type_name(name)) {
      core::log::event(core::log::Level::Warn,
                       fmt::format("skipping agent template directory with unusable name: \"{}\"", name), {});
      continue;
    }
    out.push_back({name, std::move(**manifest)});
  }
  if (ec) return std::unexpected("failed to read an agent template entry: " + ec.message());
  return out;
}

std::string_view template_version_source_text(TemplateVersionSource source) {
  switch (source) {
    case TemplateVersionSource::Toml:
      return "toml";
    case TemplateVersionSource::Create:
      return "create";
    case TemplateVersionSource::Dashboard:
      return "dashboard";
    case TemplateVersionSource::RegistryRestore:
      return "registry-restore";
    case TemplateVersionSource::Restore:
      return "restore";
  }
  // Reached only by a value outside the listed enumerators. The switch has no default, so
  // compilers can warn when a new enumerator lacks a case.
  return "toml";
}

TemplateVersionRecorder::~TemplateVersionRecorder() = default;

// Makes no claim on the name, so an existing type is replaced. The name check and rendering
// precede any disk access, and the version is recorded only after the write succeeded, so a failed
// save records none. Returns the text that was written.
std::expected<std::string, std::string> persist_radur_type_versioned(TemplateVersionRecorder& versions, const fs::path& dir,
                                                              std::string_view name,
                                                              const types::RadurManifest& manifest,
                                                              TemplateVersionSource source) {
  auto path = radur_type_path_in(dir, name);
  if (!path) return std::unexpected(path.error().display());
  auto text = render(name, manifest);
  if (!text) return std::unexpected(std::move(text.error()));
  if (auto store = ensure_store_dir(dir); !store) return std::unexpected(std::move(store.error()));
  if (auto written = core::atomic_write(*path, *text); !written) {
    return std::unexpected(write_failure(name, written.error()));
  }
  // The version store logs its own failure; the type is written all the same.
  (void)versions.record_template_version(name, *text, template_version_source_text(source));
  return std::move(*text);
}

}  // namespace corvexa::memory
