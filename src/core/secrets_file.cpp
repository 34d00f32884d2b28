#include "core/secrets_file.h"

#include <mutex>
#include <system_error>

#include "core/fs.h"
#include "core/fs_capped.h"
#include "core/text.h"

namespace corvexa::core {

namespace fs = std::filesystem;

namespace {

std::mutex& secrets_lock() {
  static std::mutex lock;
  return lock;
}

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The file's lines without those of `key`; none when the file is absent.
std::expected<std::vector<std::string>, std::string> lines_without(const fs::path& file, std::string_view key) {
  std::error_code ec;
  if (!fs::exists(file, ec)) return std::vector<std::string>{};
  auto text = read_file_capped(file, kMaxSecretsFileBytes);
  if (!text) return std::unexpected(text.error().display());
  const std::string prefix = std::string(key) + "=";
  std::vector<std::string> kept;
  for (auto& line : split_lines(*text)) {
    if (!line.starts_with(prefix)) kept.push_back(std::move(line));
  }
  return kept;
}

std::expected<void, std::string> write_lines(const fs::path& file, const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  if (text.empty()) text = "\n";
  if (auto written = atomic_write(file, text, FileMode::Secret); !written) {
    return std::unexpected(written.error().display());
  }
  return {};
}

}  // namespace

std::expected<void, std::string> write_secret_env(const fs::path& file, std::string_view key, std::string_view value) {
  const auto has_break = [](std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; };
  if (has_break(key)) return std::unexpected("secret key must not contain newline characters");
  if (has_break(value)) return std::unexpected("secret value must not contain newline characters");
  if (value.find('\0') != std::string_view::npos) return std::unexpected("secret value must not contain a NUL byte");
  if (trim_white_space(value) != value) return std::unexpected("secret value must not have leading or trailing whitespace");
  if (value.starts_with('"') || value.starts_with('\'')) {
    return std::unexpected("secret value must not start with a quote character");
  }
  std::lock_guard lock(secrets_lock());
  std::error_code ec;
  if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
  if (ec) return std::unexpected(ec.message());
  auto lines = lines_without(file, key);
  if (!lines) return std::unexpected(lines.error());
  lines->push_back(std::string(key) + "=" + std::string(value));
  return write_lines(file, *lines);
}

std::expected<void, std::string> remove_secret_env(const fs::path& file, std::string_view key) {
  std::lock_guard lock(secrets_lock());
  std::error_code ec;
  if (!fs::exists(file, ec)) return {};
  auto lines = lines_without(file, key);
  if (!lines) return std::unexpected(lines.error());
  return write_lines(file, *lines);
}

std::vector<std::pair<std::string, std::string>> read_secret_env(const fs::path& file) {
  std::lock_guard lock(secrets_lock());
  std::vector<std::pair<std::string, std::string>> out;
  auto text = read_file_capped(file, kMaxSecretsFileBytes);
  if (!text) return out;
  for (const auto& line : split_lines(*text)) {
    const std::string_view trimmed = trim_white_space(line);
    if (trimmed.empty() || trimmed.starts_with('#')) continue;
    const auto eq = line.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    out.emplace_back(line.substr(0, eq), line.substr(eq + 1));
  }
  return out;
}

}  // namespace corvexa::core
