#include "kernel/background/inbox_status.h"

#include <algorithm>
#include <array>
#include <system_error>

#include "core/text.h"
#include "types/config/kernel_config.h"
#include "types/identity/home.h"

namespace corvexa::kernel {

namespace {

constexpr std::array<std::string_view, 29> kTextExtensions = {
    "c",   "h",   "md",  "sh",  "py",  "rs",  "js",  "ts",   "rb",   "go",   "txt",  "yml",  "csv",  "xml",   "htm",
    "log", "cfg", "ini", "cpp", "hpp", "sql", "text", "json", "yaml", "toml", "html", "bash", "java", "prompt"};

}  // namespace

std::filesystem::path resolve_inbox_dir(const std::optional<std::string>& configured,
                                        const std::filesystem::path& home) {
  if (!configured) return home / "inbox";
  const std::string& text = *configured;
  if (text == "~") return types::user_home().value_or(std::filesystem::path(text));
  if (text.starts_with("~/")) {
    const auto user = types::user_home();
    return user ? *user / text.substr(2) : std::filesystem::path(text);
  }
  return text;
}

bool is_text_file(const std::filesystem::path& path) {
  const std::string extension = path.extension().string();
  if (extension.empty()) return true;
  const std::string lowered = core::ascii_lower(std::string_view(extension).substr(1));
  return std::find(kTextExtensions.begin(), kTextExtensions.end(), lowered) != kTextExtensions.end();
}

std::uint64_t count_text_files(const std::filesystem::path& dir) {
  std::error_code code;
  std::filesystem::directory_iterator it(dir, code);
  if (code) return 0;
  std::uint64_t count = 0;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(code)) {
    if (code) break;
    const auto& path = it->path();
    std::error_code kind_code;
    if (!std::filesystem::is_regular_file(path, kind_code) || kind_code) continue;
    const std::string name = path.filename().string();
    if (name.starts_with('.') || !is_text_file(path)) continue;
    ++count;
  }
  return count;
}

InboxSettings inbox_settings(const types::KernelConfig& config) {
  const auto& section = config.inbox;
  InboxSettings out;
  if (const auto* value = section.find("enabled"); value != nullptr && value->kind() == serde::Kind::Bool) {
    out.enabled = value->as_bool();
  }
  if (const auto* value = section.find("directory"); value != nullptr && value->is_string()) {
    out.directory = value->as_string();
  }
  if (const auto* value = section.find("poll_interval_secs"); value != nullptr && value->kind() == serde::Kind::UInt) {
    out.poll_interval_secs = value->as_uint();
  }
  if (const auto* value = section.find("default_radur"); value != nullptr && value->is_string()) {
    out.default_radur = value->as_string();
  }
  return out;
}

InboxStatus inbox_status(const types::KernelConfig& config, const std::filesystem::path& home) {
  const InboxSettings settings = inbox_settings(config);
  InboxStatus out;
  out.enabled = settings.enabled;
  out.poll_interval_secs = settings.poll_interval_secs;
  out.default_radur = settings.default_radur;
  const std::filesystem::path dir = resolve_inbox_dir(settings.directory, home);
  out.directory = dir.string();
  out.pending_count = count_text_files(dir);
  out.processed_count = count_text_files(dir / kInboxProcessedFolder);
  return out;
}

}  // namespace corvexa::kernel
