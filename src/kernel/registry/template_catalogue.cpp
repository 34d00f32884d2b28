/*
 * Lists and loads agent templates straight from disk. One name rule serves both paths: the listing
 * leaves out folders that break it, and loading refuses such a name before building a path from
 * it. Loading then goes from a size-capped read to a TOML tree to a manifest, and the first step
 * that fails supplies the error text.
 */
#include "kernel/registry/template_catalogue.h"

#include <algorithm>
#include <system_error>

#include "core/fs_capped.h"
#include "core/serde/toml_codec.h"
#include "core/text.h"
#include "core/toml/to_value.h"
#include "kernel/registry/radur_template.h"
#include "types/manifest/forms/radur_manifest_forms.h"

namespace corvexa::kernel {

namespace fs = std::filesystem;

// Letters are compared as explicit ASCII ranges, so the locale has no say. With '/' and '.'
// excluded, a name stays a single path component: "web-search_2" passes, "../x" does not.
bool is_safe_template_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

std::vector<std::string> all_template_names(const fs::path& directory) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(directory, ec);
  if (ec) return names;
  // An error while advancing ends the listing, and the names gathered so far are still returned.
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    // Kept apart from `ec`, so an entry that cannot be examined is skipped without ending the
    // loop.
    std::error_code entry_ec;
    if (!it->is_directory(entry_ec) || entry_ec) continue;
    if (!fs::exists(it->path() / "radur.toml", entry_ec) || entry_ec) continue;
    std::string name = it->path().filename().string();
    if (!core::is_valid_utf8(name) || !is_safe_template_name(name)) continue;
    names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  // unique only removes neighbouring repeats, so the sort has to come first.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

std::expected<types::RadurManifest, std::string> load_template_manifest_at(const fs::path& directory,
                                                                          std::string_view name) {
  if (!is_safe_template_name(name)) return std::unexpected("invalid template name '" + std::string(name) + "'");
  const fs::path file = directory / std::string(name) / "radur.toml";
  std::error_code ec;
  // A failed existence check is reported as not found too.
  if (!fs::exists(file, ec) || ec) {
    return std::unexpected("template '" + std::string(name) + "' not found in " + directory.string() +
                           ". Run `corvexa init` to sync agents from the registry.");
  }
  auto text = core::read_file_capped(file, kRadurTemplateMaxBytes);
  if (!text) return std::unexpected("failed to read " + file.string() + ": " + text.error().display());
  auto tree = core::toml::parse_to_value(*text);
  if (!tree) {
    return std::unexpected("failed to parse " + file.string() + ": " +
                           serde::detail::toml_parse_error(*text, std::move(tree.error())).report);
  }
  auto manifest = types::manifest_from_toml_value(*tree);
  if (!manifest) return std::unexpected("failed to parse " + file.string() + ": " + manifest.error().display());
  return std::move(*manifest);
}

}  // namespace corvexa::kernel
