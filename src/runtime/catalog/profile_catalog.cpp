/*
 * Builds the profile catalogue from the builtin text and an optional file, and keeps the last
 * result in one process-wide slot. load_cached compares the file's path and modification time with
 * that slot; on a mismatch read_catalog starts from ProfileCatalog::builtin, lays the file's
 * profiles over it and sorts again. Both texts go through ProfileCatalog::parse, so their tags are
 * lowered alike. Callers get their own copies, so changing one doesn't touch the cache.
 */
#include "runtime/catalog/profile_catalog.h"

#include <fcntl.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "core/fs.h"
#include "core/log.h"
#include "core/serde/toml_codec.h"
#include "core/text.h"

namespace corvexa::runtime::catalog {
namespace {

using types::ModelProfile;

// The top-level table of a profiles text, needed only while parsing.
struct ProfilesFile {
  std::vector<ModelProfile> profiles;
};

constexpr auto serde_describe(serde::Tag<ProfilesFile>) {
  return serde::record<ProfilesFile>("ProfilesFile", serde::field("profiles", &ProfilesFile::profiles).defaulted());
}

// This text must stay parseable, as builtin() aborts the process on an error in it. The order of
// the tables here doesn't matter, since they are sorted by name after parsing.
constexpr std::string_view kBuiltinProfiles = R"(# Builtin model profiles of the profile router.
#
# To change them, write a model_profiles.toml in the home directory (or the
# file [model_router] profiles_path names) with [[profiles]] tables: a profile
# there replaces the builtin one of the same name, other names are added.

[[profiles]]
name = "quick"
provider = "anthropic"
model = "haiku"
cost_tier = "cheap"
priority = 1
max_complexity = 0.3
tags = ["check", "classify", "count", "echo", "extract", "format", "list", "ping", "summarize", "translate", "validate"]
description = "Fast, cheap model for classification, extraction and summarisation"

[[profiles]]
name = "coder"
provider = "anthropic"
model = "sonnet"
cost_tier = "medium"
priority = 10
max_complexity = 0.8
tags = ["build", "code", "debug", "deploy", "develop", "fix", "implement", "optimize", "refactor", "test"]
description = "Balanced model for code generation, debugging and implementation"

[[profiles]]
name = "researcher"
provider = "anthropic"
model = "sonnet"
cost_tier = "medium"
priority = 15
max_complexity = 0.9
tags = ["analyze", "browse", "document", "investigate", "report", "review", "search"]
description = "Long-context model for web research, document analysis and investigation"

[[profiles]]
name = "architect"
provider = "anthropic"
model = "opus"
cost_tier = "expensive"
priority = 20
max_complexity = 1.0
tags = ["architecture", "audit", "compliance", "design", "migrate", "pipeline", "plan", "research", "security"]
description = "High-capability model for deep reasoning, architecture and complex planning"
)";

void sort_by_name(std::vector<ModelProfile>& profiles) {
  std::ranges::stable_sort(profiles, {}, &ModelProfile::name);
}

// `modified` is empty when the time could not be read, as for a missing file. Two empty times
// compare equal, so that answer is reused too until a time can be read.
struct CacheEntry {
  std::filesystem::path path;
  std::optional<std::filesystem::file_time_type> modified;
  ProfileCatalog catalog;
};

std::shared_mutex cache_mutex;
// There is one slot, so calls alternating between two paths read the file each time.
std::optional<CacheEntry> cache;  // guarded by cache_mutex

std::optional<std::filesystem::file_time_type> modified_time(const std::filesystem::path& path) {
  std::error_code ec;
  const auto time = std::filesystem::last_write_time(path, ec);
  if (ec) return std::nullopt;
  return time;
}

// Starts from a full builtin copy, so each early return below already has a usable catalogue.
ProfileCatalog read_catalog(const std::filesystem::path& path) {
  ProfileCatalog catalog = ProfileCatalog::builtin();
  // O_NONBLOCK keeps the open from hanging when the path is a FIFO without a writer; O_CLOEXEC
  // keeps the descriptor out of programs started by exec.
  core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  // A missing file is the normal case and gives no warning; other open errors go on to the one
  // below.
  if (!fd.valid() && errno == ENOENT) return catalog;
  std::expected<std::string, core::FsError> text =
      fd.valid() ? core::read_regular_file(fd, path, kMaxProfilesFileBytes, {})
                 : std::unexpected(core::FsError("cannot open", path, std::error_code(errno, std::generic_category())));
  if (!text) {
    core::log::event(core::log::Level::Warn, kProfilesUnreadable,
                     {{"path", path.string()}, {"error", text.error().display()}});
    return catalog;
  }
  // Parsing is all or nothing: one error leaves out all of the file's profiles.
  auto file = ProfileCatalog::parse(*text);
  if (!file) {
    core::log::event(core::log::Level::Warn, kProfilesMalformed, {{"path", path.string()}, {"error", file.error()}});
    return catalog;
  }
  for (ModelProfile& profile : *file) {
    // The search also covers profiles added by earlier rounds, so of two file profiles with the
    // same name the later wins. A match is replaced whole: fields the file leaves out are not
    // filled from the builtin profile.
    auto same = std::ranges::find(catalog.profiles, profile.name, &ModelProfile::name);
    if (same != catalog.profiles.end()) {
      *same = std::move(profile);
    } else {
      catalog.profiles.push_back(std::move(profile));
    }
  }
  sort_by_name(catalog.profiles);
  return catalog;
}

}  // namespace

std::expected<std::vector<ModelProfile>, std::string> ProfileCatalog::parse(std::string_view text) {
  auto file = serde::from_toml<ProfilesFile>(text);
  if (!file) return std::unexpected(file.error().display());
  for (ModelProfile& profile : file->profiles) {
    // Elements of a set can't be changed in place, so a new set is built. Tags that differ only in
    // case, such as "Fix" and "fix", become one.
    std::set<std::string, std::less<>> lowered;
    for (const std::string& tag : profile.tags) lowered.insert(core::to_lower(tag));
    profile.tags = std::move(lowered);
  }
  return std::move(file->profiles);
}

ProfileCatalog ProfileCatalog::builtin() {
  // Parsed once, on the first call; the language makes this initialisation thread-safe. Later
  // calls copy the result.
  static const ProfileCatalog kBuiltin = [] {
    auto profiles = parse(kBuiltinProfiles);
    if (!profiles) {
      core::log::event(core::log::Level::Error, "builtin model_profiles.toml asset must parse",
                       {{"error", profiles.error()}});
      std::abort();
    }
    ProfileCatalog catalog{std::move(*profiles)};
    sort_by_name(catalog.profiles);
    return catalog;
  }();
  return kBuiltin;
}

ProfileCatalog ProfileCatalog::load_cached(const std::filesystem::path& home, std::string_view profiles_path) {
  const std::filesystem::path relative(profiles_path);
  const std::filesystem::path path = relative.is_absolute() ? relative : home / relative;
  // The time is taken before the text is read. If the file changes in between, the slot holds the
  // older time and the next call reads again; the other order could tie old text to the new time.
  const auto modified = modified_time(path);
  {
    // The shared lock ends with this block. Holding it while asking for the unique lock below
    // would deadlock.
    std::shared_lock lock(cache_mutex);
    if (cache && cache->path == path && cache->modified == modified) return cache->catalog;
  }
  // The file is read without a lock, so readers aren't held up. Two threads may both read it, and
  // the later store stays. Fallback results are stored as well, so a malformed file isn't parsed
  // again until its time changes.
  ProfileCatalog catalog = read_catalog(path);
  std::unique_lock lock(cache_mutex);
  cache = CacheEntry{path, modified, catalog};
  return catalog;
}

}  // namespace corvexa::runtime::catalog
