#pragma once

// The catalogue of agent templates in one templates directory (the home's
// "workspaces/agents"): a template is a folder "<directory>/<name>/" holding a
// "radur.toml" manifest, under a safe name. Every call reads the disk again;
// nothing is cached, written or logged. Any thread.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "types/manifest/radur_manifest.h"

namespace corvexa::kernel {

// True for a non-empty name of ASCII letters, digits, '-' and '_' only.
bool is_safe_template_name(std::string_view name);

// The names of the templates in `directory`, sorted by bytes and without
// repeats: folders with a "radur.toml" whose name is valid UTF-8 and safe.
// Empty when the directory cannot be listed. Blocking (lists the folder).
std::vector<std::string> all_template_names(const std::filesystem::path& directory);

// The manifest of template `name` in `directory`, or the text saying why
// not: an unsafe name, a missing file, a file that cannot be read (or is
// larger than kRadurTemplateMaxBytes) or that is not a manifest. Blocking
// (reads the file).
std::expected<types::RadurManifest, std::string> load_template_manifest_at(const std::filesystem::path& directory,
                                                                          std::string_view name);

}  // namespace corvexa::kernel
