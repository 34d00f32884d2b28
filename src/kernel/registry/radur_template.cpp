#include "kernel/registry/radur_template.h"

#include <system_error>

#include "core/fs_capped.h"
#include "core/serde/toml_codec.h"
#include "core/toml/to_value.h"
#include "types/manifest/forms/radur_manifest_forms.h"

namespace corvexa::kernel {

namespace {

using Kind = TemplateLoadError::Kind;

std::string_view invalid_name_reason(std::string_view name) {
  if (name.empty()) return "must not be empty";
  if (name.find_first_of("/\\") != std::string_view::npos) return "must not contain a path separator";
  if (name == "." || name == "..") return "must not be a relative path component";
  if (name.find('\0') != std::string_view::npos) return "must not contain a NUL byte";
  return {};
}

TemplateLoadError error(Kind kind, std::string text) { return {kind, std::move(text)}; }

}  // namespace

std::vector<std::filesystem::path> radur_template_candidates(const std::filesystem::path& home,
                                                             std::string_view name) {
  const std::string file(name);
  return {home / "radur-types" / (file + ".toml"), home / "workspaces" / "agents" / file / "radur.toml",
          home / "registry" / "agents" / file / "radur.toml"};
}

std::expected<LoadedTemplate, TemplateLoadError> load_radur_template_file(const std::filesystem::path& path,
                                                                         std::string_view name) {
  auto text = core::read_file_capped(path, kRadurTemplateMaxBytes);
  if (!text) {
    if (text.error().code() == std::errc::no_such_file_or_directory) {
      return std::unexpected(error(Kind::NotFound, "no template manifest at " + path.string()));
    }
    return std::unexpected(error(Kind::Unreadable, "template manifest " + path.string() +
                                                       " exists but could not be read: " + text.error().display()));
  }
  const auto malformed = [&path](const std::string& why) {
    return std::unexpected(error(Kind::Malformed, "template manifest " + path.string() + " is malformed: " + why));
  };
  auto tree = core::toml::parse_to_value(*text);
  if (!tree) return malformed(serde::detail::toml_parse_error(*text, std::move(tree.error())).report);
  auto manifest = types::manifest_from_toml_value(*tree);
  if (!manifest) return malformed(manifest.error().display());
  const auto* declared = tree->is_map() ? serde::find(tree->as_map(), "name") : nullptr;
  if (declared == nullptr) {
    manifest->name = std::string(name);
  } else {
    if (!declared->is_string()) return malformed("`name` is not a string");
    const std::string& declared_name = declared->as_string();
    if (declared_name != name) {
      return std::unexpected(error(Kind::NameMismatch,
                                   "template manifest " + path.string() + " declares name '" + declared_name +
                                       "' but was loaded as agent type '" + std::string(name) +
                                       "'; rename the directory or the manifest so they agree"));
    }
  }
  return LoadedTemplate{std::move(*manifest), path};
}

std::expected<LoadedTemplate, TemplateLoadError> load_radur_template(const std::filesystem::path& home,
                                                                    std::string_view name) {
  if (const auto reason = invalid_name_reason(name); !reason.empty()) {
    return std::unexpected(error(Kind::InvalidName, "radur type '" + std::string(name) +
                                                        "' is not a usable template name: " + std::string(reason)));
  }
  const auto candidates = radur_template_candidates(home, name);
  for (const auto& path : candidates) {
    auto loaded = load_radur_template_file(path, name);
    if (!loaded && loaded.error().kind == Kind::NotFound) continue;
    return loaded;
  }
  std::string searched;
  for (const auto& path : candidates) {
    if (!searched.empty()) searched += ", ";
    searched += path.string();
  }
  return std::unexpected(
      error(Kind::NotFound, "no template named '" + std::string(name) + "' (searched " + searched + ")"));
}

}  // namespace corvexa::kernel
