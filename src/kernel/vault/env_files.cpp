/*
 * Fills the process environment from the vault and two env files in a home directory. The vault
 * key is looked for in the files first, because the vault cannot be opened without it. After that
 * a name is set just when it has no value yet, so the order of sources decides which one wins.
 */
#include "kernel/vault/env_files.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <set>

#include "core/env.h"
#include "core/fs_capped.h"
#include "core/text.h"
#include "kernel/vault/credential_vault.h"

namespace corvexa::kernel {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kVaultKeyNames[] = {"CORVEXA_VAULT_KEY", "RADUR_OSTREL_VAULT_KEY"};

// Unknown escapes keep their backslash, so \t stays two characters, and so does a lone backslash
// at the end.
std::string unescape_double_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out.push_back(text[i]);
      continue;
    }
    const char next = text[i + 1];
    switch (next) {
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      default:
        out.push_back('\\');
        out.push_back(next);
    }
    // Skips the character after the backslash, so an escaped backslash followed by n gives a
    // backslash and an n, not a newline.
    ++i;
  }
  return out;
}

// Sets `name` unless the environment holds a value for it (an empty one too).
void set_if_unset(const std::string& name, const std::string& value) {
  if (!core::env_get(name)) core::env_set(name, value);
}

// Takes the first listed key name in file order and stops.
void preseed_vault_key_from(const fs::path& file) {
  if (core::env_var_named("CORVEXA_VAULT_KEY")) return;
  for (const auto& [name, value] : read_env_file(file)) {
    if (std::ranges::find(kVaultKeyNames, name) == std::end(kVaultKeyNames)) continue;
    core::env_set(name, value);
    return;
  }
}

// A vault that fails to open is reported and skipped, so the env files still load.
void export_vault(const fs::path& path) {
  std::error_code code;
  if (!fs::exists(path, code)) return;
  CredentialVault vault(path);
  if (auto loaded = vault.reload(); !loaded) {
    std::fprintf(stderr,
                 "corvexa-dotenv: credential vault at %s could not be unlocked: %s; skipping vault-provided secrets\n",
                 path.c_str(), loaded.error().text().c_str());
    return;
  }
  for (const std::string& name : vault.list_keys()) {
    if (auto value = vault.get(name)) set_if_unset(name, *value);
  }
}

}  // namespace

// Splits at the first equals sign: A=b=c gives A and b=c. A zero byte rejects the line, since
// environment strings end there.
std::optional<std::pair<std::string, std::string>> parse_env_line(std::string_view line) {
  if (line.find('\0') != std::string_view::npos) return std::nullopt;
  const auto eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  const std::string_view name = core::trim_white_space(line.substr(0, eq));
  if (name.empty()) return std::nullopt;
  std::string_view value = core::trim_white_space(line.substr(eq + 1));
  // The length test keeps a single quote character from counting as both ends.
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
    return std::pair{std::string(name), std::string(value.substr(1, value.size() - 2))};
  }
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    return std::pair{std::string(name), unescape_double_quoted(value.substr(1, value.size() - 2))};
  }
  return std::pair{std::string(name), std::string(value)};
}

// An unreadable or non-UTF-8 file gives an empty list. Repeated names are kept in file order.
std::vector<std::pair<std::string, std::string>> read_env_file(const fs::path& file) {
  std::vector<std::pair<std::string, std::string>> out;
  auto text = core::read_file_capped(file, kMaxEnvFileBytes);
  if (!text || !core::is_valid_utf8(*text)) return out;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = core::trim_white_space(line);
    if (line.empty() || line.starts_with('#')) continue;
    if (auto pair = parse_env_line(line)) out.push_back(std::move(*pair));
  }
  return out;
}

// Precedence is environment, vault, .env, then secrets.env.
void load_environment_files(const fs::path& home) {
  static std::mutex mutex;
  static std::set<fs::path> loaded;
  std::lock_guard lock(mutex);
  // A home is marked before loading, so it is tried once per process even if something fails.
  if (!loaded.insert(home).second) return;
  preseed_vault_key_from(home / ".env");
  preseed_vault_key_from(home / "secrets.env");
  export_vault(home / "vault.enc");
  for (const char* file : {".env", "secrets.env"}) {
    for (const auto& [name, value] : read_env_file(home / file)) set_if_unset(name, value);
  }
}

}  // namespace corvexa::kernel
