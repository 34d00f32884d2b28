/*
 * Expands the include list of a parsed configuration document into one merged document, and holds
 * the bounded file reading and the table helpers this needs. Resolving a document loads each entry
 * in turn, and loading an entry resolves that file's own list, so the two functions recurse
 * through each other. One visits record is passed by reference through the whole recursion: its
 * counters only grow, while its chain follows the current path down and back up. The first failure
 * ends the resolution and travels up as text. A caller prepares the visits and the base folder
 * from the configuration path and starts at depth 0.
 */
#include "kernel/config/config_includes.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "core/fs.h"
#include "core/log.h"
#include "core/utf8.h"
#include "core/toml/to_value.h"

namespace corvexa::kernel {

namespace fs = std::filesystem;
using serde::Map;
using serde::Value;

namespace {

// The text of one include file, read by descriptor beneath the canonical
// folder it was confined to, so a link planted after the check is refused
// rather than followed.
std::expected<std::string, std::string> read_include(const fs::path& base, const fs::path& file,
                                                     std::string_view entry, std::size_t budget) {
  const auto failed = [&](const core::FsError& error) {
    return std::unexpected(fmt::format("Failed to read config include '{}': {}", entry, error.display()));
  };
  auto fd = core::open_beneath(base, file.lexically_relative(base), O_RDONLY);
  if (!fd) return failed(fd.error());
  // The smaller of the two limits applies: after 15 MiB of includes, the next file may hold 1 MiB,
  // not 4.
  auto text = core::read_regular_file(*fd, fs::path(entry), std::min(kMaxConfigFileBytes, budget));
  if (!text) return failed(text.error());
  return std::move(*text);
}

// Reads, parses and resolves one include entry of a file at `depth` into the
// returned document, which holds no `include` key.
std::expected<Value, std::string> load_include(const std::string& entry, const fs::path& base_dir,
                                               IncludeVisits& visits, std::uint32_t depth) {
  if (include_is_not_plainly_relative(entry)) {
    return std::unexpected(fmt::format("Config include rejects non-relative path: {}", entry));
  }
  std::error_code ec;
  // One spelling per file is what both the containment check and the cycle check below rely on.
  const fs::path file = fs::canonical(base_dir / entry, ec);
  if (ec) return std::unexpected(fmt::format("Config include '{}' cannot be resolved: {}", entry, ec.message()));
  const fs::path base = fs::canonical(base_dir, ec);
  if (ec) return std::unexpected(fmt::format("Config dir cannot be canonicalized: {}", ec.message()));
  // Both paths are canonical, so a lexical comparison sees a link inside the
  // folder that points outside it.
  const fs::path inside = file.lexically_relative(base);
  // For the folder /etc/app, the file /etc/other.toml gives "../other.toml" and is refused, while
  // /etc/app/sub/x.toml gives "sub/x.toml" and passes.
  if (inside.empty() || *inside.begin() == "..") {
    return std::unexpected(fmt::format("Config include '{}' escapes config directory", entry));
  }
  // The insertion doubles as the cycle test, since it reports false for a path already on the
  // chain. A failure further down leaves the path there, so a new resolution needs fresh visits.
  if (!visits.chain.insert(file).second) {
    return std::unexpected(fmt::format("Circular config include detected: {}", entry));
  }
  // Tested before counting, so the 64th file is still read and the 65th is refused.
  if (visits.files_read == kMaxIncludeFiles) {
    return std::unexpected(fmt::format("Config include count exceeded maximum of {} (at '{}')", kMaxIncludeFiles, entry));
  }
  ++visits.files_read;
  core::log::event(core::log::Level::Info, "Loading config include", {{"include", entry}});

  // The subtraction cannot wrap, because each earlier read was itself held to what was left of the
  // total.
  auto text = read_include(base, file, entry, kMaxIncludeBytes - visits.bytes_read);
  if (!text) return std::unexpected(std::move(text.error()));
  visits.bytes_read += text->size();
  auto included = core::toml::parse_to_value(*text);
  if (!included) {
    return std::unexpected(
        fmt::format("Failed to parse config include '{}': {}", entry, parse_error_report(included.error(), *text)));
  }
  // The folder comes from the canonical path: an entry that links to sub/y.toml has its own
  // includes looked up, and confined, in sub.
  const fs::path own_dir = file.has_parent_path() ? file.parent_path() : base_dir;
  if (auto nested = resolve_config_includes(*included, own_dir, visits, depth + 1); !nested) {
    return std::unexpected(std::move(nested.error()));
  }
  // Off the chain once its own includes are done, so a sibling may include the same file again.
  visits.chain.erase(file);
  // The nested resolution leaves the key in place when the list names no string, so it is removed
  // here in every case.
  remove_table_key(*included, kIncludeKey);
  return std::move(*included);
}

}  // namespace

std::expected<std::string, core::FsError> read_config_file(const fs::path& path) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO. Reading then goes
  // through the descriptor, so the path is not looked up a second time.
  core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return std::unexpected(core::FsError("cannot read", path, {errno, std::system_category()}));
  return core::read_regular_file(fd, path, kMaxConfigFileBytes);
}

std::string parse_error_report(const core::toml::Error& error, std::string_view text) {
  const std::string message = core::utf8_repaired(error.message);
  if (!error.span) return message;
  // The report's first line is "TOML parse error at line L, column C".
  const std::string full = error.display(text);
  // For a one-line report find answers npos, and substr then takes the whole of it.
  return full.substr(0, full.find('\n')) + ": " + message;
}

std::vector<std::string> include_entries(const Value& document) {
  std::vector<std::string> entries;
  if (!document.is_map()) return entries;
  const Value* include = serde::find(document.as_map(), kIncludeKey);
  if (!include || !include->is_array()) return entries;
  for (const Value& element : include->as_array()) {
    // Elements of another type are passed over without an error.
    if (element.is_string()) entries.push_back(element.as_string());
  }
  return entries;
}

IncludeVisits include_visits_from(const fs::path& config) {
  std::error_code ec;
  fs::path canonical = fs::canonical(config, ec);
  IncludeVisits visits;
  visits.chain.insert(ec ? config : std::move(canonical));
  return visits;
}

fs::path include_base_dir(const fs::path& config) {
  fs::path parent = config.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

bool include_is_not_plainly_relative(std::string_view path) {
  const fs::path p(path);
  if (p.has_root_path()) return true;
  // Whole components are compared, so a name such as "a..b.toml" is accepted.
  return std::any_of(p.begin(), p.end(), [](const fs::path& component) { return component == ".."; });
}

std::expected<void, std::string> resolve_config_includes(Value& document, const fs::path& base_dir,
                                                         IncludeVisits& visits, std::uint32_t depth) {
  // This comes before the look at the include list, so a file at depth 11 is refused even when it
  // includes nothing.
  if (depth > kMaxIncludeDepth) {
    return std::unexpected(fmt::format("Config include depth exceeded maximum of {}", kMaxIncludeDepth));
  }
  const std::vector<std::string> entries = include_entries(document);
  if (entries.empty()) return {};
  // An overlong list is refused before its first file is read; the running count in the visits
  // bounds the total over all lists.
  if (entries.size() > kMaxIncludeFiles) {
    return std::unexpected(fmt::format("Config include count exceeded maximum of {} (an include list holds {})",
                                       kMaxIncludeFiles, entries.size()));
  }

  // Includes gather in a separate table, so a failure halfway leaves the document untouched.
  // Merging in list order lets later entries win.
  Value merged = Value::map();
  for (const std::string& entry : entries) {
    auto included = load_include(entry, base_dir, visits, depth);
    if (!included) return std::unexpected(std::move(included.error()));
    deep_merge_toml(merged, std::move(*included));
  }
  // Nothing can fail from here on, so the document itself is merged last.
  Value own = std::move(document);
  remove_table_key(own, kIncludeKey);
  deep_merge_toml(merged, std::move(own));
  document = std::move(merged);
  return {};
}

// For example, a base of {a = {x = 1, y = 2}} with an overlay of {a = {y = 3}} becomes {a = {x =
// 1, y = 3}}.
void deep_merge_toml(Value& base, Value overlay) {
  if (!base.is_map() || !overlay.is_map()) {
    base = std::move(overlay);
    return;
  }
  Map& into = base.as_map();
  // Positions of the base's keys, so merging a large table stays linear.
  std::unordered_map<std::string, std::size_t> position;
  position.reserve(into.size());
  for (std::size_t i = 0; i < into.size(); ++i) {
    // With a repeated key the first position is kept, so the overlay merges into the first entry.
    if (into[i].first.is_string()) position.try_emplace(into[i].first.as_string(), i);
  }
  for (auto& [key, value] : overlay.as_map()) {
    if (key.is_string()) {
      if (auto found = position.find(key.as_string()); found != position.end()) {
        // Entries are reached by index because appending below may move them in memory, which
        // would invalidate stored pointers.
        deep_merge_toml(into[found->second].second, std::move(value));
        continue;
      }
      // The current size is the index the entry appended below will get, so it must be recorded
      // before the append.
      position.emplace(key.as_string(), into.size());
    }
    // Keys that are not strings are appended without a lookup, even when the base holds an equal
    // one.
    into.emplace_back(std::move(key), std::move(value));
  }
}

void remove_table_key(Value& table, std::string_view key) {
  if (!table.is_map()) return;
  std::erase_if(table.as_map(), [&](const auto& entry) { return entry.first.is_string() && entry.first.as_string() == key; });
}

}  // namespace corvexa::kernel
