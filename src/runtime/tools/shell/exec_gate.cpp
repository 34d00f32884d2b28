#include "runtime/tools/shell/exec_gate.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

namespace corvexa::runtime::tools::shell {
namespace {

constexpr std::array<std::string_view, 9> kPrefixRunners = {"env",  "sudo",    "nohup", "timeout", "xargs",
                                                            "nice", "command", "exec",  "time"};
constexpr std::array<std::string_view, 9> kShellWrappers = {"sh",  "bash", "zsh",        "dash", "ksh",
                                                            "fish", "cmd", "powershell", "pwsh"};
constexpr std::array<std::string_view, 4> kWindowsSuffixes = {".exe", ".cmd", ".bat", ".com"};

bool contains(std::span<const std::string_view> table, std::string_view name) {
  return std::find(table.begin(), table.end(), name) != table.end();
}

bool listed(const std::vector<std::string>& list, std::string_view base) {
  return std::any_of(list.begin(), list.end(), [&](const std::string& entry) { return command_base_name(entry) == base; });
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Splits a command line into the segments of its chains, pipelines,
// subshells and substitutions; each segment is a list of words.
std::vector<std::vector<std::string>> segments_of(std::string_view command) {
  std::vector<std::vector<std::string>> segments(1);
  std::string word;
  char quote = 0;
  auto end_word = [&] {
    if (!word.empty()) segments.back().push_back(std::move(word));
    word.clear();
  };
  auto end_segment = [&] {
    end_word();
    if (!segments.back().empty()) segments.emplace_back();
  };
  for (std::size_t i = 0; i < command.size(); ++i) {
    const char c = command[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
      word.push_back(c);
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      word.push_back(c);
    } else if (c == '\\' && i + 1 < command.size()) {
      word.push_back(c);
      word.push_back(command[++i]);
    } else if (is_blank(c)) {
      end_word();
    } else if (c == ';' || c == '&' || c == '|' || c == '\n' || c == '(' || c == ')' || c == '`' || c == '{' ||
               c == '}') {
      end_segment();
    } else if (c == '$' && i + 1 < command.size() && command[i + 1] == '(') {
      end_segment();
      ++i;
    } else {
      word.push_back(c);
    }
  }
  end_segment();
  if (segments.back().empty()) segments.pop_back();
  return segments;
}

// The index of the word in command position: leading assignments and prefix
// runners (with their options and a duration for `timeout`) are skipped.
std::size_t command_position(const std::vector<std::string>& words) {
  std::size_t i = 0;
  while (i < words.size()) {
    const std::string& w = words[i];
    const std::string base = command_base_name(w);
    if (w.find('=') != std::string::npos && w.front() != '=' && base.find('/') == std::string::npos &&
        w.find('=') < w.find_first_of("'\"")) {
      ++i;  // VAR=value
    } else if (contains(kPrefixRunners, base)) {
      ++i;
      while (i < words.size() && (words[i].starts_with("-") || (base == "timeout" && std::isdigit(static_cast<unsigned char>(words[i][0]))))) ++i;
    } else {
      break;
    }
  }
  return i;
}

std::expected<void, std::string> refuse_denied(std::string_view name) {
  return std::unexpected("Command '" + std::string(name) + "' is denied by the exec policy (denied_commands).");
}

std::expected<void, std::string> check_denied(const types::ExecPolicy& policy,
                                              const std::vector<std::vector<std::string>>& segments) {
  if (policy.denied_commands.empty()) return {};
  for (const auto& words : segments) {
    const std::size_t at = command_position(words);
    if (at >= words.size()) continue;
    const std::string base = command_base_name(words[at]);
    if (listed(policy.denied_commands, base)) return refuse_denied(base);
    if (!contains(kShellWrappers, base)) continue;
    // A wrapper's arguments hide the real command: any denied word counts.
    for (std::size_t i = at + 1; i < words.size(); ++i) {
      std::string unquoted;
      for (char c : words[i]) {
        if (c != '\'' && c != '"') unquoted.push_back(c);
      }
      for (const auto& inner : segments_of(unquoted)) {
        for (const auto& w : inner) {
          const std::string name = command_base_name(w);
          if (listed(policy.denied_commands, name)) return refuse_denied(name);
        }
      }
    }
  }
  return {};
}

constexpr std::string_view kDenyModeText = "Command execution is disabled by the exec policy (mode = deny).";

// The allowlist gate for one base name: shell wrappers never pass (the real
// command would hide in their arguments).
std::expected<void, std::string> check_listed(const types::ExecPolicy& policy, const std::string& base) {
  if (!contains(kShellWrappers, base) && (listed(policy.safe_bins, base) || listed(policy.allowed_commands, base))) {
    return {};
  }
  return std::unexpected("Command '" + base + "' is not in the exec policy allowlist (safe_bins or allowed_commands).");
}

}  // namespace

std::string command_base_name(std::string_view word) {
  std::string out;
  for (char c : word) {
    if (c == '\'' || c == '"' || c == '\\') continue;
    out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  const auto slash = out.find_last_of("/\\");
  if (slash != std::string::npos && slash + 1 < out.size()) out.erase(0, slash + 1);
  for (std::string_view suffix : kWindowsSuffixes) {
    if (out.size() > suffix.size() && out.ends_with(suffix)) {
      out.resize(out.size() - suffix.size());
      break;
    }
  }
  return out;
}

std::optional<std::string> check_denied_commands(std::string_view command, const types::ExecPolicy& policy) {
  if (auto denied = check_denied(policy, segments_of(command)); !denied) return denied.error();
  return std::nullopt;
}

std::expected<void, std::string> validate_command_allowlist(std::string_view command,
                                                            const types::ExecPolicy& policy) {
  if (policy.mode == types::ExecSecurityMode::Deny) return std::unexpected(std::string(kDenyModeText));
  if (policy.mode == types::ExecSecurityMode::Full) return {};
  if (command.find("$(") != std::string_view::npos || command.find('`') != std::string_view::npos ||
      command.find('>') != std::string_view::npos || command.find('<') != std::string_view::npos) {
    return std::unexpected(std::string(
        "Command substitution and redirection are not allowed in allowlist mode of the exec policy."));
  }
  for (const auto& words : segments_of(command)) {
    const std::size_t at = command_position(words);
    if (at >= words.size()) continue;
    if (auto ok = check_listed(policy, command_base_name(words[at])); !ok) return ok;
  }
  return {};
}

std::expected<void, std::string> check_shell_command(const types::ExecPolicy& policy, std::string_view command) {
  if (policy.mode == types::ExecSecurityMode::Deny) return std::unexpected(std::string(kDenyModeText));
  if (auto denied = check_denied_commands(command, policy)) return std::unexpected(std::move(*denied));
  return validate_command_allowlist(command, policy);
}

std::vector<std::string> extract_all_commands(std::string_view command) {
  std::vector<std::string> out;
  for (const auto& words : segments_of(command)) {
    const std::size_t at = command_position(words);
    if (at < words.size()) out.push_back(command_base_name(words[at]));
  }
  return out;
}

std::optional<std::string> contains_shell_metacharacters(std::string_view command) {
  char quote = 0;
  for (std::size_t i = 0; i < command.size(); ++i) {
    const char c = command[i];
    const char next = i + 1 < command.size() ? command[i + 1] : '\0';
    if (quote == '\'') {
      if (c == '\'') quote = 0;
      continue;
    }
    if (c == '\\') {
      ++i;  // an escaped character is literal
      continue;
    }
    // Inside double quotes only expansions still act.
    if (c == '$' && next == '{') return "${} variable expansion";
    if (c == '$' && next == '(') return "$() command substitution";
    if (c == '`') return "backtick command substitution";
    if (quote == '"') {
      if (c == '"') quote = 0;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == ';' || c == '\n') {
      return "semicolon command chaining";
    } else if (c == '|') {
      return "pipe operator";
    } else if (c == '>' || c == '<') {
      return "I/O redirection";
    } else if (c == '{' || c == '}') {
      return "brace expansion";
    } else if (c == '&') {
      return "ampersand operator";
    }
  }
  return std::nullopt;
}

std::expected<void, std::string> check_program(const types::ExecPolicy& policy, std::string_view program,
                                               std::span<const std::string> args) {
  if (policy.mode == types::ExecSecurityMode::Deny) return std::unexpected(std::string(kDenyModeText));
  std::vector<std::string> words{std::string(program)};
  words.insert(words.end(), args.begin(), args.end());
  if (auto denied = check_denied(policy, {words}); !denied) return denied;
  if (policy.mode == types::ExecSecurityMode::Full) return {};
  return check_listed(policy, command_base_name(program));
}

}  // namespace corvexa::runtime::tools::shell
