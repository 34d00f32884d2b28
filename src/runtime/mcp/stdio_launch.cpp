#include "runtime/mcp/stdio_launch.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/env.h"
#include "core/serde/json_value.h"
#include "core/text.h"
#include "core/utf8.h"

namespace corvexa::runtime::mcp {
namespace fs = std::filesystem;
namespace {

// The largest package.json read while looking for a bundled server.
constexpr std::uintmax_t kMaxPackageJsonBytes = 1 << 20;
constexpr std::string_view kBundledServersVariable = "CORVEXA_MCP_SERVERS";

// Runtime folders under the user's home that a login shell would put on
// PATH, then system-wide ones, in the order they are tried.
constexpr std::string_view kHomeRuntimeDirs[] = {".local/bin",           ".cargo/bin",           ".bun/bin",
                                                 ".local/share/uv/tools/bin", ".nvm/current/bin", ".fnm/aliases/default/bin"};
constexpr std::string_view kSystemRuntimeDirs[] = {"/usr/local/bin", "/usr/local/sbin", "/snap/bin",
                                                   "/home/linuxbrew/.linuxbrew/bin"};

struct RuntimeHint {
  std::string_view names[5];
  std::string_view hint;
};
constexpr RuntimeHint kRuntimeHints[] = {
    {{"npx", "npm", "node"}, "install Node.js (https://nodejs.org) and ensure it is on the daemon's PATH"},
    {{"uv", "uvx"}, "install uv (https://docs.astral.sh/uv/) and ensure it is on the daemon's PATH"},
    {{"pip", "pip3", "pipx", "python", "python3"}, "install Python and ensure it is on the daemon's PATH"},
    {{"bun", "bunx"}, "install Bun (https://bun.sh) and ensure it is on the daemon's PATH"},
    {{"deno"}, "install Deno (https://deno.com) and ensure it is on the daemon's PATH"},
    {{"gem", "ruby", "bundle"}, "install Ruby and ensure it is on the daemon's PATH"},
    {{"java"}, "install a JDK and ensure 'java' is on the daemon's PATH"},
    {{"cargo"}, "install the Rust toolchain (https://rustup.rs) and ensure 'cargo' is on the daemon's PATH"},
    {{"dotnet"}, "install the .NET SDK (https://dotnet.microsoft.com) and ensure 'dotnet' is on the daemon's PATH"},
    {{"go"}, "install Go (https://go.dev) and ensure it is on the daemon's PATH"},
};
constexpr std::string_view kDefaultHint = "install the required runtime and ensure it is on the daemon's PATH";

std::string_view last_component(std::string_view command) {
  const auto slash = command.find_last_of("/\\");
  return slash == std::string_view::npos ? command : command.substr(slash + 1);
}

bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// `text` cut at every ':' (an empty text gives one empty entry).
std::vector<std::string_view> split_colons(std::string_view text) {
  std::vector<std::string_view> out;
  while (true) {
    const auto colon = text.find(':');
    out.push_back(text.substr(0, colon));
    if (colon == std::string_view::npos) return out;
    text.remove_prefix(colon + 1);
  }
}

// The daemon's variable `name` when it is set and valid UTF-8.
std::optional<std::string> daemon_variable(std::string_view name) {
  auto value = core::env_get(name);
  if (!value || !core::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

std::optional<std::string> home_for_tilde() {
  if (auto home = daemon_variable("HOME")) return home;
  return daemon_variable("USERPROFILE");
}

std::optional<std::string> user_home_dir() {
  if (auto home = daemon_variable("HOME"); home && !home->empty()) return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return std::string(entry->pw_dir);
  }
  return std::nullopt;
}

// The program's own variables hold its secrets (the vault key, its API key):
// no server is handed them, whatever its entry says.
bool is_program_variable(std::string_view name) {
  return name.starts_with(core::kEnvPrefixPrimary) || name.starts_with(core::kEnvPrefixLegacy);
}

std::string percent_encode_path(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : path) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) != 0 || std::strchr("/-._~!$&'()*+,;=:@", c) != nullptr) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 0xF]);
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> refuse_stdio_command(std::string_view command) {
  if (command.find("..") != std::string_view::npos) return "MCP command path contains '..': rejected";
  const std::string base = core::ascii_lower(last_component(command));
  if (std::ranges::find(kShellInterpreterNames, base) != std::end(kShellInterpreterNames)) {
    return "MCP server command '" + std::string(command) +
           "' is a shell interpreter \u2014 use a specific runtime (npx, node, python) instead";
  }
  return std::nullopt;
}

std::set<std::string, std::less<>> allowed_variable_names(std::span<const std::string> env) {
  std::set<std::string, std::less<>> names(std::begin(kChildEnvPassthrough), std::end(kChildEnvPassthrough));
  for (const std::string& entry : env) names.insert(entry.substr(0, entry.find('=')));
  return names;
}

std::string expand_child_arg(std::string_view arg, const std::set<std::string, std::less<>>& allowed) {
  std::string out;
  std::size_t i = 0;
  while (i < arg.size()) {
    if (arg[i] != '$') {
      out.push_back(arg[i++]);
      continue;
    }
    ++i;
    const bool braced = i < arg.size() && arg[i] == '{';
    std::string_view name;
    if (braced) {
      ++i;
      const auto close = arg.find('}', i);
      name = arg.substr(i, close == std::string_view::npos ? std::string_view::npos : close - i);
      i = close == std::string_view::npos ? arg.size() : close + 1;
    } else {
      const std::size_t start = i;
      while (i < arg.size() && is_name_char(arg[i])) ++i;
      name = arg.substr(start, i - start);
    }
    if (name.empty()) {
      out += braced ? "${" : "$";
      continue;
    }
    std::optional<std::string> value;
    if (allowed.contains(name)) value = daemon_variable(name);
    if (value) {
      out += *value;
    } else {
      out += braced ? "${" + std::string(name) + "}" : "$" + std::string(name);
    }
  }
  if (out == "~") return home_for_tilde().value_or(out);
  if (out.starts_with("~/") || out.starts_with("~\\")) {
    std::optional<std::string> home = home_for_tilde();
    if (!home || home->empty()) return out;
    std::string base = *home;
    while (!base.empty() && (base.back() == '/' || base.back() == '\\')) base.pop_back();
    return base + "/" + out.substr(2);
  }
  return out;
}

std::string enriched_child_path(std::string_view daemon_path) {
  std::vector<std::string> candidates;
  if (auto home = user_home_dir()) {
    for (std::string_view dir : kHomeRuntimeDirs) candidates.push_back((fs::path(*home) / dir).string());
  }
  for (std::string_view dir : kSystemRuntimeDirs) candidates.emplace_back(dir);
  std::vector<std::string> taken;
  const auto take = [&](std::string entry) {
    if (entry.empty() || std::ranges::find(taken, entry) != taken.end()) return;
    taken.push_back(std::move(entry));
  };
  for (std::string& dir : candidates) {
    std::error_code ec;
    if (fs::is_directory(dir, ec)) take(core::utf8_repaired(dir));
  }
  for (std::string_view entry : split_colons(daemon_path)) take(std::string(entry));
  std::string out;
  for (const std::string& entry : taken) {
    if (!out.empty()) out.push_back(':');
    out += entry;
  }
  return out;
}

std::map<std::string, std::string> stdio_child_environment(std::span<const std::string> env) {
  std::map<std::string, std::string> out;
  for (std::string_view name : kChildEnvPassthrough) {
    if (auto value = daemon_variable(name)) out[std::string(name)] = std::move(*value);
  }
  out["PATH"] = enriched_child_path(daemon_variable("PATH").value_or(""));
  for (const std::string& entry : env) {
    const auto equals = entry.find('=');
    if (equals != std::string::npos) {
      out[entry.substr(0, equals)] = entry.substr(equals + 1);
      continue;
    }
    if (is_program_variable(entry)) continue;
    if (auto value = daemon_variable(entry)) out[entry] = std::move(*value);
  }
  return out;
}

std::string format_spawn_error(std::string_view command, int error_number) {
  std::string display = std::string(last_component(command));
  if (const auto dot = display.rfind('.'); dot != std::string::npos && display.size() - dot == 4) {
    const std::string ending = core::ascii_lower(std::string_view(display).substr(dot + 1));
    if (ending == "cmd" || ending == "bat" || ending == "exe") display.resize(dot);
  }
  const std::string lowered = core::ascii_lower(display);
  const std::string quoted = "'" + std::string(command) + "'";
  if (error_number == ENOENT) {
    std::string_view hint = kDefaultHint;
    for (const RuntimeHint& row : kRuntimeHints) {
      if (std::ranges::find(row.names, lowered) != std::end(row.names)) hint = row.hint;
    }
    return "MCP server command " + quoted + " not found in PATH \u2014 " + std::string(hint) +
           ". Note: a daemon launched by systemd or Docker often runs with a stripped-down PATH that excludes "
           "nvm/asdf/per-user installs; add 'Environment=PATH=...' to the unit (or set PATH on the daemon's "
           "process) if the runtime is installed under a non-default prefix.";
  }
  if (error_number == EACCES || error_number == EPERM) {
    return "MCP server command " + quoted +
           " is not executable \u2014 check file permissions (chmod +x) and that the path is not on a noexec mount";
  }
  return "Failed to spawn MCP server " + quoted + ": " + std::strerror(error_number);
}

void rewrite_npx_to_bundled(std::string& command, std::vector<std::string>& args) {
  std::string program(last_component(command));
  for (std::string_view ending : {".cmd", ".bat", ".exe"}) {
    if (program.ends_with(ending)) program.resize(program.size() - ending.size());
  }
  if (core::ascii_lower(program) != "npx") return;
  const std::optional<std::string> shipped = core::env_get(kBundledServersVariable);
  if (!shipped || shipped->empty()) return;
  const auto package_arg = std::ranges::find_if(args, [](const std::string& a) { return a.empty() || a[0] != '-'; });
  if (package_arg == args.end()) return;
  const auto at = package_arg->find('@', 1);
  const std::string package = package_arg->substr(0, at);
  const fs::path dir = fs::path(*shipped) / "node_modules" / package;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return;
  const fs::path manifest = dir / "package.json";
  if (fs::file_size(manifest, ec) > kMaxPackageJsonBytes || ec) return;
  std::ifstream in(manifest, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  auto document = core::serde::parse_json_value(text.str());
  if (!document || !document->is_object()) return;
  std::string entry;
  if (const auto bin = document->find("bin"); bin != document->end()) {
    if (bin->is_string()) {
      entry = bin->get<std::string>();
    } else if (bin->is_object()) {
      for (const auto& [name, value] : bin->items()) {
        if (value.is_string()) {
          entry = value.get<std::string>();
          break;
        }
      }
    }
  }
  if (entry.empty()) return;
  const fs::path script = dir / entry;
  if (!fs::is_regular_file(script, ec)) return;
  std::vector<std::string> rewritten{core::utf8_repaired(script.string())};
  rewritten.insert(rewritten.end(), std::next(package_arg), args.end());
  command = "node";
  args = std::move(rewritten);
}

std::optional<fs::path> find_on_path(std::string_view program, std::string_view path) {
  if (program.find('/') != std::string_view::npos) return fs::path(program);
  for (std::string_view dir : split_colons(path)) {
    if (dir.empty()) continue;
    const fs::path candidate = fs::path(dir) / program;
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

std::vector<McpRoot> roots_of(std::span<const std::string> roots) {
  std::vector<McpRoot> out;
  for (const std::string& root : roots) {
    McpRoot item;
    if (root.starts_with("file://")) {
      item.uri = root;
    } else if (root.starts_with('/')) {
      item.uri = "file://" + percent_encode_path(root);
    } else {
      std::string text = root;
      std::replace(text.begin(), text.end(), '\\', '/');
      item.uri = "file:///" + text;
    }
    const std::string name = fs::path(root).filename().string();
    if (!name.empty() && core::is_valid_utf8(name)) item.name = name;
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace corvexa::runtime::mcp
