#pragma once

// Agent templates (agent types): a manifest kept on disk under a name, from
// which workers and specialists are built. A name is looked up in three
// places of the home directory, first found wins: "radur-types/<name>.toml",
// "workspaces/agents/<name>/radur.toml", "registry/agents/<name>/radur.toml".
// A broken file in an earlier place is reported, never skipped. Nothing is
// written or logged here; every function may run on any thread.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "types/manifest/radur_manifest.h"

namespace corvexa::kernel {

// Bytes of a template file read at most.
inline constexpr std::size_t kRadurTemplateMaxBytes = 1024 * 1024;

struct LoadedTemplate {
  types::RadurManifest manifest;
  std::filesystem::path path;  // the file it was read from
};

// Why a template could not be loaded; display() gives the user's text.
struct TemplateLoadError {
  enum class Kind { InvalidName, NotFound, Unreadable, Malformed, NameMismatch };
  Kind kind = Kind::NotFound;
  std::string text;
  std::string display() const { return text; }
};

// The three candidate files of `name`, in lookup order; touches no disk.
std::vector<std::filesystem::path> radur_template_candidates(const std::filesystem::path& home, std::string_view name);

// The template file at `path`, loaded as agent type `name`, with the checks
// of load_radur_template; NotFound when the file does not exist.
std::expected<LoadedTemplate, TemplateLoadError> load_radur_template_file(const std::filesystem::path& path,
                                                                         std::string_view name);

// The template `name`: its manifest, named `name` when the file declares no
// name. Refuses an empty name, a path separator, "." or "..", a NUL byte
// (InvalidName, no file read); a file that cannot be read or is larger than
// kRadurTemplateMaxBytes (Unreadable); bad TOML or manifest (Malformed); a
// declared name other than `name` (NameMismatch); no file at all (NotFound,
// listing the three paths).
std::expected<LoadedTemplate, TemplateLoadError> load_radur_template(const std::filesystem::path& home,
                                                                    std::string_view name);

}  // namespace corvexa::kernel
