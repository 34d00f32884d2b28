#include "memory/versions/radur_type_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "core/fs.h"
#include "types/manifest/forms/radur_manifest_toml.h"

namespace corvexa::memory {
namespace fs = std::filesystem;

namespace {

std::expected<void, CreateRadurTypeError> check_name(std::string_view name) {
  if (!types::validate_radur_type_name(name)) return std::unexpected(CreateRadurTypeError::invalid_name());
  return {};
}

// Creates the store folder with its parents; the error text names it.
std::expected<fs::path, std::string> ensure_store_dir(const fs::path& dir) {
  const fs::path store = dir / kRadurTypesDirName;
  std::error_code ec;
  fs::create_directories(store, ec);
  if (ec) return std::unexpected(fmt::format("failed to create {}: {}", store.string(), ec.message()));
  return store;
}

std::expected<std::string, std::string> render(std::string_view name, const types::RadurManifest& manifest) {
  auto text = types::manifest_to_toml_text(manifest);
  if (!text) return std::unexpected(fmt::format("failed to render agent type '{}': {}", name, text.error().message));
  return std::move(*text);
}

std::string write_failure(std::string_view name, const core::FsError& error) {
  return fmt::format("failed to write agent type '{}': {}", name, error.code().message());
}

}  // namespace

std::expected<fs::path, CreateRadurTypeError> radur_type_path_in(const fs::path& dir, std::string_view name) {
  if (auto ok = check_name(name); !ok) return std::unexpected(ok.error());
  return dir / kRadurTypesDirName / fmt::format("{}.toml", name);
}

fs::path workspace_agents_dir_in(const fs::path& dir) { return dir / "workspaces" / "agents"; }

std::expected<fs::path, CreateRadurTypeError> workspace_radur_manifest_path_in(const fs::path& dir,
                                                                              std::string_view name) {
  if (auto ok = check_name(name); !ok) return std::unexpected(ok.error());
  return workspace_agents_dir_in(dir) / std::string(name) / "radur.toml";
}

std::expected<CreatedRadurType, CreateRadurTypeError> create_radur_type_in(const fs::path& dir, std::string_view name,
                                                                          const types::RadurTypeSpec& spec) {
  auto live = workspace_radur_manifest_path_in(dir, name);
  if (!live) return std::unexpected(live.error());
  std::error_code ec;
  if (fs::exists(*live, ec)) return std::unexpected(CreateRadurTypeError::name_taken_by_radur());
  types::RadurManifest manifest = spec.into_manifest(name);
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

  const int fd = ::open(path->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return std::unexpected(CreateRadurTypeError::already_exists());
    return std::unexpected(CreateRadurTypeError::io(fmt::format(
        "failed to claim agent type '{}': {}", name, std::error_code(errno, std::generic_category()).message())));
  }
  ::close(fd);
  if (auto written = core::atomic_write(*path, toml_text); !written) {
    std::error_code ignored;
    fs::remove(*path, ignored);
    return std::unexpected(CreateRadurTypeError::io(write_failure(name, written.error())));
  }
  return {};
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
  return "toml";
}

TemplateVersionRecorder::~TemplateVersionRecorder() = default;

std::expected<void, std::string> persist_radur_type_versioned(TemplateVersionRecorder& versions, const fs::path& dir,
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
  return {};
}

}  // namespace corvexa::memory
