#include "kernel/config/config_provenance.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <system_error>

#include <fmt/core.h>

#include "core/digest.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/time.h"
#include "core/toml/to_value.h"
#include "core/utf8.h"
#include "kernel/config/config_includes.h"
#include "kernel/config/config_loader.h"

namespace corvexa::kernel {

namespace fs = std::filesystem;
using serde::Value;

namespace {

// `path` relative to `base` when it lies below it, else in full; bytes that
// are not UTF-8 replaced.
std::string shown_relative(const fs::path& path, const fs::path& base) {
  const fs::path relative = path.lexically_relative(base);
  const bool below = !relative.empty() && *relative.begin() != "..";
  return core::utf8_repaired((below ? relative : path).string());
}

std::optional<core::Timestamp> modified(const fs::path& path) {
  std::error_code ec;
  const fs::file_time_type time = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::file_clock::to_sys(time));
}

std::optional<std::string> checksum_of(const std::vector<fs::path>& sources, const fs::path& config,
                                       const fs::path& base) {
  if (sources.size() < 2) {
    auto bytes = read_config_file(config);
    if (!bytes) return std::nullopt;
    return "sha256:" + core::sha256_hex(*bytes);
  }
  // The manifest sha256sum prints for the files, hashed as a whole.
  std::string manifest;
  for (const fs::path& source : sources) {
    auto bytes = read_config_file(source);
    if (!bytes) continue;
    manifest += fmt::format("{}  {}\n", core::sha256_hex(*bytes), shown_relative(source, base));
  }
  return "sha256:" + core::sha256_hex(manifest);
}

}  // namespace

void collect_config_sources(const fs::path& path, std::size_t depth, std::set<fs::path>& seen,
                            std::vector<fs::path>& sources) {
  if (sources.size() >= kMaxConfigSources) return;
  std::error_code ec;
  fs::path file = fs::canonical(path, ec);
  if (ec) file = path;
  if (!seen.insert(file).second) return;
  if (!fs::is_regular_file(file, ec)) return;
  sources.push_back(file);
  if (depth > kMaxSourceDepth) return;
  auto text = read_config_file(file);
  if (!text) return;
  auto document = core::toml::parse_to_value(*text);
  if (!document) return;
  const fs::path dir = include_base_dir(file);
  for (const std::string& entry : include_entries(*document)) {
    if (include_is_not_plainly_relative(entry)) continue;
    collect_config_sources(dir / entry, depth + 1, seen, sources);
  }
}

ConfigProvenance config_provenance(const std::optional<fs::path>& given) {
  const fs::path path = given ? *given : default_config_path();
  const bool managed = config_mode();

  std::set<fs::path> seen;
  std::vector<fs::path> sources;
  collect_config_sources(path, 0, seen, sources);
  const fs::path base = sources.empty() ? fs::path(".") : include_base_dir(sources.front());

  ConfigProvenance provenance;
  provenance.mode = std::string(config_mode_name(managed));
  provenance.source = core::utf8_repaired(path.string());
  provenance.writable = !managed;
  provenance.checksum = checksum_of(sources, path, base);
  for (std::size_t i = 1; i < sources.size(); ++i) provenance.includes.push_back(shown_relative(sources[i], base));

  std::optional<core::Timestamp> latest;
  for (const fs::path& source : sources) {
    if (auto time = modified(source); time && (!latest || *time > *latest)) latest = time;
  }
  if (!latest) latest = modified(path);
  if (latest) provenance.modified_at = core::format_rfc3339_offset(*latest);
  return provenance;
}

Value load_raw_config_toml(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return Value::map();
  auto text = read_config_file(path);
  if (!text) {
    core::log::event(core::log::Level::Warn,
                     "failed to read raw config.toml for skill config injection; falling back to empty table",
                     {{"path", path}, {"error", text.error()}});
    return Value::map();
  }
  auto table = core::toml::parse_to_value(*text);
  if (!table) {
    core::log::event(core::log::Level::Warn,
                     "failed to parse raw config.toml for skill config injection; falling back to empty table",
                     {{"path", path}, {"error", parse_error_report(table.error(), *text)}});
    return Value::map();
  }
  return std::move(*table);
}

}  // namespace corvexa::kernel
