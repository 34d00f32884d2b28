/*
 * Decides whether a command line may run under an exec policy, and gives the reason when it may
 * not. The deny list is tried first, on loosely cut pieces of the text, and then the policy mode
 * settles deny and full. Otherwise the line is inspected for a shell wrapper with an inline
 * script, shell metacharacters are refused unless such a script was taken apart, and the command
 * names found outside and inside it must be on an allowlist. The functions share no mutable state;
 * several return views into the caller's text, which must outlive them.
 */
#include "runtime/tools/shell/exec_gate.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "core/log.h"
#include "core/text.h"
#include "core/text_cut.h"

namespace corvexa::runtime::tools::shell {
namespace {

using Kind = ShellWrapperInspection::Kind;

// Command words after which the deny list looks at every later word, since
// the real command hides among their arguments.
constexpr std::array<std::string_view, 35> kDenyWrappers = {
    "sh",      "bash",    "zsh",   "dash",  "ksh",   "fish",   "csh",     "tcsh",    "cmd",
    "powershell", "pwsh", "env",   "sudo",  "doas",  "su",     "nohup",   "nice",    "ionice",
    "timeout", "time",    "stdbuf", "xargs", "exec", "command", "builtin", "eval",  "watch",
    "setsid",  "flock",   "chrt",  "taskset", "caffeinate", "start", "call", "!"};
// Skipped at the start of a piece, so that `then rm x` is judged by `rm` and not by `then`.
constexpr std::array<std::string_view, 9> kShellKeywords = {"if", "then", "else", "elif", "do",
                                                            "while", "until", "fi", "done"};
constexpr std::array<std::string_view, 4> kExecutableSuffixes = {".exe", ".cmd", ".bat", ".com"};
// Characters at which the deny list cuts a line into pieces.
constexpr std::string_view kDenyPieceBreaks = ";|&\n\r`(){}";
// Two-character separators stand before their one-character prefix because earliest() keeps the
// first entry on a tie: `a || b` is cut by one `||` and not by two `|`.
constexpr std::array<std::string_view, 4> kSegmentSeparators = {"&&", "||", "|", ";"};
constexpr std::array<std::string_view, 7> kScriptSeparators = {"&&", "||", "|", ";", "&", "(", ")"};

// The comparison is exact and the tables are in lower case, so callers lower the name first.
template <std::size_t N>
bool listed(const std::array<std::string_view, N>& table, std::string_view name) {
  return std::find(table.begin(), table.end(), name) != table.end();
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// Quotes and backslashes stay in the words, and a quoted text with blanks is split. The words are
// views into `text`.
std::vector<std::string_view> white_space_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

// POSIX shell words (quotes and backslash escapes removed). An unbalanced
// quote ends the list silently, dropping the word it opened.
std::vector<std::string> shell_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  // Tracked apart from the word's text, so that `''` still counts as a word, an empty one.
  bool in_word = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (is_space(c)) {
      if (in_word) words.push_back(std::move(word));
      // A moved-from string has an unspecified value, so it is cleared before the next word is
      // built in it.
      word.clear();
      in_word = false;
    } else if (c == '\\') {
      if (i + 1 >= text.size()) return words;
      word.push_back(text[++i]);
      in_word = true;
    } else if (c == '\'') {
      const std::size_t end = text.find('\'', i + 1);
      if (end == std::string_view::npos) return words;
      word.append(text.substr(i + 1, end - i - 1));
      in_word = true;
      // Resumes on the closing quote, which the loop's own increment then steps over.
      i = end;
    } else if (c == '"') {
      std::size_t j = i + 1;
      for (; j < text.size() && text[j] != '"'; ++j) {
        // Inside double quotes a backslash escapes only these four characters; before another one
        // it is kept, so `"a\n"` gives a, backslash, n.
        if (text[j] == '\\' && j + 1 < text.size() && std::string_view("$`\"\\").find(text[j + 1]) != std::string_view::npos) {
          ++j;
        }
        word.push_back(text[j]);
      }
      if (j >= text.size()) return words;
      in_word = true;
      i = j;
    } else {
      word.push_back(c);
      in_word = true;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

// Strips runs of either quote from both ends without pairing them, so a half-open word such as
// `"rm` becomes `rm`.
std::string_view trim_quotes(std::string_view text) {
  while (!text.empty() && (text.front() == '\'' || text.front() == '"')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '\'' || text.back() == '"')) text.remove_suffix(1);
  return text;
}

// The earliest separator of `table` in `text` at or after `from`: its
// position and length; at equal positions the earlier table entry wins.
template <std::size_t N>
std::pair<std::size_t, std::size_t> earliest(std::string_view text, const std::array<std::string_view, N>& table) {
  // Starting from npos lets the first match win and leaves {npos, 0} when nothing is found;
  // callers then take the whole rest as the last segment.
  std::size_t best = std::string_view::npos;
  std::size_t length = 0;
  for (std::string_view separator : table) {
    const std::size_t at = text.find(separator);
    if (at < best) {
      best = at;
      length = separator.size();
    }
  }
  return {best, length};
}

// The names of `token` found in the denied set, the first one only.
std::optional<std::string> denied_name(std::string_view token, const std::vector<std::string>& denied) {
  // The match is exact, so `denied` must hold names that denylist_names made, as
  // check_denied_commands arranges.
  for (std::string& name : denylist_names(token)) {
    if (std::find(denied.begin(), denied.end(), name) != denied.end()) return std::move(name);
  }
  return std::nullopt;
}

// Finds the command word by skipping empty words, assignments and shell keywords, then tests it.
// Later words are tested only if the command word is a wrapper. With `rm` denied, `A=1 sudo -u bob
// rm x` skips `A=1`, sees the wrapper `sudo` and hits `rm`, while `echo rm` gives no hit because
// `echo` is no wrapper.
template <typename Token>
std::optional<std::string> piece_match(const std::vector<Token>& tokens, const std::vector<std::string>& denied) {
  std::size_t at = 0;
  for (; at < tokens.size(); ++at) {
    const std::string_view token = tokens[at];
    const std::string_view bare = trim_quotes(token);
    if (bare.empty() || is_env_assignment(bare) || listed(kShellKeywords, core::ascii_lower(bare))) continue;
    break;
  }
  // The piece held nothing but skipped words, so there is no command to judge.
  if (at == tokens.size()) return std::nullopt;
  if (auto hit = denied_name(tokens[at], denied)) return hit;
  const auto names = denylist_names(tokens[at]);
  if (std::none_of(names.begin(), names.end(), [](const std::string& n) { return listed(kDenyWrappers, n); })) {
    return std::nullopt;
  }
  for (std::size_t i = at + 1; i < tokens.size(); ++i) {
    const std::string_view token = tokens[i];
    if (trim_quotes(token).empty()) continue;
    if (auto hit = denied_name(token, denied)) return hit;
  }
  return std::nullopt;
}

// The command an `nohup` prefix runs, none, or the reason it is opaque.
std::expected<std::optional<std::string_view>, std::string> nohup_command(std::span<const std::string_view> rest) {
  if (rest.empty()) return std::unexpected(std::string("nohup wrapper has no command"));
  const std::string_view word = rest.front();
  if (word == "--") {
    if (rest.size() < 2) return std::unexpected(std::string("nohup wrapper has no command after '--'"));
    return strip_executable_path(rest[1]);
  }
  // These print a text and run no command, which is different from an error.
  if (word == "--help" || word == "--version") return std::nullopt;
  if (word.starts_with('-')) return std::unexpected(fmt::format("nohup wrapper uses unsupported option '{}'", word));
  return strip_executable_path(word);
}

// The command an `env` prefix runs, none, or the reason it is opaque.
std::expected<std::optional<std::string_view>, std::string> env_command(std::span<const std::string_view> rest) {
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const std::string_view word = rest[i];
    if (word == "-" || word == "-i" || word == "-0" || word == "--null" || word == "--ignore-environment") continue;
    // The option's value is a whole command line that env splits itself, so white-space words
    // cannot name the command reliably. An attached form such as `-Sfoo` ends in the
    // unsupported-option refusal below.
    if (word == "-S" || word == "--split-string") {
      return std::unexpected(fmt::format("env wrapper uses opaque command option '{}'", word));
    }
    if (word == "-u" || word == "-C" || word == "-a" || word == "--unset" || word == "--chdir" || word == "--argv0") {
      if (i + 1 >= rest.size()) return std::unexpected(fmt::format("env wrapper option '{}' is missing its value", word));
      // Steps over the option's value, which would otherwise be taken for the command: `env -u
      // HOME ls` must give `ls`, not `HOME`.
      ++i;
      continue;
    }
    // Here the value is attached, as in `-uHOME` or `--chdir=/tmp`, so no further word is skipped.
    if (word.starts_with("--unset=") || word.starts_with("--chdir=") || word.starts_with("--argv0=") ||
        (word.size() > 2 && (word.starts_with("-u") || word.starts_with("-C"))) ||
        (word.size() >= 3 && word.starts_with("-a"))) {
      continue;
    }
    if (word == "--") {
      if (i + 1 >= rest.size()) return std::unexpected(std::string("env wrapper has no command after '--'"));
      return strip_executable_path(rest[i + 1]);
    }
    // An unknown option might take a value, which would make the next word ambiguous, so it is
    // refused and not guessed at.
    if (word.starts_with('-')) return std::unexpected(fmt::format("env wrapper uses unsupported option '{}'", word));
    if (is_env_assignment(word)) continue;
    return strip_executable_path(word);
  }
  // Only options and assignments were given, so env starts nothing.
  return std::nullopt;
}

// Compares whole names, case included. The names passed in have lost their directory, so a list
// entry that contains a slash matches none of them.
bool allowed(const types::ExecPolicy& policy, std::string_view command) {
  const auto in = [&](const std::vector<std::string>& list) {
    return std::find(list.begin(), list.end(), command) != list.end();
  };
  return in(policy.safe_bins) || in(policy.allowed_commands);
}

bool ascii_iequal(std::string_view a, std::string_view b) { return core::ascii_lower(a) == core::ascii_lower(b); }

// Whether `lowered` (an argument in lower case) starts `word` as a dash
// option: "-" then a prefix of `word`.
bool dash_prefix_of(std::string_view lowered, std::string_view word) {
  return lowered.size() >= 2 && lowered.front() == '-' && word.starts_with(lowered.substr(1));
}

// The index of the argument that starts a PowerShell inline script, or npos.
std::size_t powershell_script_flag(std::span<const std::string_view> args) {
  // The bound leaves out the last argument: a flag with nothing after it carries no script.
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    const std::string lowered = core::ascii_lower(args[i]);
    if (lowered == "-c") return i;
    // Accepts the shortened spellings from `-co` up to `-command`, which is 8 characters long:
    // `-comm` counts, `-config` does not.
    if (lowered.size() >= 3 && lowered.size() <= 8 && lowered.starts_with("-co") && dash_prefix_of(lowered, "command")) {
      return i;
    }
  }
  return std::string_view::npos;
}

ShellWrapperInspection blocked(std::string reason) {
  ShellWrapperInspection out;
  out.kind = Kind::Blocked;
  out.reason = std::move(reason);
  return out;
}

}  // namespace

// Cuts at the last slash and then at the last backslash, so `/usr/bin/ls` gives `ls` and
// `C:\bin\x.exe` gives `x.exe`. A word that ends in a separator gives an empty view.
std::string_view strip_executable_path(std::string_view word) {
  if (const std::size_t slash = word.rfind('/'); slash != std::string_view::npos) word.remove_prefix(slash + 1);
  if (const std::size_t back = word.rfind('\\'); back != std::string_view::npos) word.remove_prefix(back + 1);
  return word;
}

// Returns a view into `segment`, empty for a blank one. Quotes are not removed, so `"ls"` keeps
// them and does not equal the list entry `ls`.
std::string_view extract_base_command(std::string_view segment) {
  const std::string_view trimmed = trim(segment);
  std::size_t end = 0;
  while (end < trimmed.size() && !is_space(trimmed[end])) ++end;
  return strip_executable_path(trimmed.substr(0, end));
}

// Removes one pair only, and only if both ends carry the same quote; the size test keeps a lone
// quote from being counted as both ends.
std::string_view strip_outer_quotes(std::string_view text) {
  text = trim(text);
  if (text.size() >= 2 && (text.front() == '\'' || text.front() == '"') && text.front() == text.back()) {
    return text.substr(1, text.size() - 2);
  }
  return text;
}

bool is_env_assignment(std::string_view word) {
  const std::size_t eq = word.find('=');
  // Without a character before the equals sign there is no variable name, and the range checked
  // below would start past its end.
  if (eq == std::string_view::npos || eq == 0) return false;
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!letter(word[0])) return false;
  return std::all_of(word.begin() + 1, word.begin() + static_cast<std::ptrdiff_t>(eq),
                     [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

// Gives up to two lower-case names, because a backslash can be a path separator or an escape. For
// `r\m` the first reading gives `m` and the second `rm`. Text from the first `$` on is dropped, so
// `rm$IFS` still gives `rm`, and `$x` gives no name.
std::vector<std::string> denylist_names(std::string_view word) {
  std::string text;
  for (char c : word.substr(0, word.find('$'))) {
    if (c != '\'' && c != '"') text.push_back(c);
  }
  std::string unescaped;
  for (char c : text) {
    if (c != '\\') unescaped.push_back(c);
  }
  const std::size_t slash = unescaped.rfind('/');
  const std::string second = slash == std::string::npos ? unescaped : unescaped.substr(slash + 1);
  std::vector<std::string> names;
  for (std::string_view candidate : {strip_executable_path(text), std::string_view(second)}) {
    std::string name = core::ascii_lower(candidate);
    for (std::string_view suffix : kExecutableSuffixes) {
      if (name.ends_with(suffix)) {
        name.resize(name.size() - suffix.size());
        // One suffix is removed at most: `a.exe.exe` becomes `a.exe`.
        break;
      }
    }
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  }
  return names;
}

std::optional<std::string> check_denied_commands(std::string_view command, const types::ExecPolicy& policy) {
  // The caller refuses everything in this mode anyway, and returning none lets it give the mode as
  // the reason.
  if (policy.mode == types::ExecSecurityMode::Deny) return std::nullopt;
  std::vector<std::string> denied;
  for (const std::string& entry : policy.denied_commands) {
    // Entries go through the same normalisation as the command's words, so an entry `/bin/RM.exe`
    // also stops a plain `rm`.
    for (std::string& name : denylist_names(trim(entry))) {
      if (std::find(denied.begin(), denied.end(), name) == denied.end()) denied.push_back(std::move(name));
    }
  }
  if (denied.empty()) return std::nullopt;
  std::size_t start = 0;
  while (start <= command.size()) {
    // The cut ignores quoting: `echo "a;rm b"` falls into `echo "a` and `rm b"`, and a denied `rm`
    // is reported.
    const std::size_t cut = command.find_first_of(kDenyPieceBreaks, start);
    const std::string_view piece = command.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start);
    // The two ways of splitting catch different spellings. Plain words still see `"rm b`, whose
    // open quote makes shell_words drop the word; shell words see `"my dir/rm" x`, whose quoted
    // path plain words tear apart.
    auto hit = piece_match(white_space_words(piece), denied);
    if (!hit) hit = piece_match(shell_words(piece), denied);
    if (hit) return fmt::format("Command '{}' is denied by exec_policy.denied_commands", *hit);
    if (cut == std::string_view::npos) break;
    start = cut + 1;
  }
  return std::nullopt;
}

std::optional<std::string> contains_shell_metacharacters(std::string_view command) {
  // These first tests look at the raw text, so the constructs are refused even inside single
  // quotes. The classes further down apply outside quotes only.
  if (command.find_first_of("\n\r") != std::string_view::npos) return "embedded newline";
  if (command.find('\0') != std::string_view::npos) return "null byte";
  if (command.find('`') != std::string_view::npos) return "backtick command substitution";
  if (command.find("$(") != std::string_view::npos) return "$() command substitution";
  if (command.find("${") != std::string_view::npos) return "${} variable expansion";
  // A copy of the line in which each quoted stretch is replaced by one blank, so that `echo "a;b"`
  // passes the class tests below.
  std::string bare;
  bare.reserve(command.size());
  for (std::size_t i = 0; i < command.size(); ++i) {
    const char c = command[i];
    if (c == '"') {
      for (++i; i < command.size() && command[i] != '"'; ++i) {
        if (command[i] == '\\') ++i;
      }
      bare.push_back(' ');
    } else if (c == '\'') {
      // For an unclosed quote find() gives npos, and the loop's increment would wrap that to 0 and
      // start over without end; the clamp ends the scan instead.
      i = std::min(command.find('\'', i + 1), command.size());
      bare.push_back(' ');
    } else if (c == '\\') {
      bare.push_back(c);
      // Copying the escaped character here keeps `\"` from opening a quoted stretch. It is still
      // tested below, so `a\;b` is refused.
      if (i + 1 < command.size()) bare.push_back(command[++i]);
    } else {
      bare.push_back(c);
    }
  }
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kClasses = {{
      {";", "semicolon command chaining"},
      {"|", "pipe operator"},
      {"><", "I/O redirection"},
      {"{}", "brace expansion"},
      {"&", "ampersand operator"},
  }};
  // The table order decides the name reported, not the position in the text: `a > b; c` is
  // reported as semicolon chaining.
  for (const auto& [characters, name] : kClasses) {
    if (bare.find_first_of(characters) != std::string::npos) return std::string(name);
  }
  return std::nullopt;
}

// Collects the command name of each segment, and for `nohup` and `env` also the command they
// start: `env A=1 ls` gives `env` and `ls`, so both need to be allowed. The views point into
// `command`.
std::expected<std::vector<std::string_view>, std::string> extract_all_commands_checked(std::string_view command) {
  std::vector<std::string_view> out;
  std::string_view rest = command;
  while (!rest.empty()) {
    // Separators count inside quotes too. `echo "a;b"` gives the names `echo` and `b"`, and the
    // second is then looked up like a command.
    const auto [at, length] = earliest(rest, kSegmentSeparators);
    const std::string_view segment = rest.substr(0, at);
    if (const std::string_view base = extract_base_command(segment); !base.empty()) out.push_back(base);
    const std::vector<std::string_view> words = white_space_words(segment);
    if (!words.empty()) {
      const std::string_view first = strip_executable_path(words.front());
      const std::span<const std::string_view> after(words.begin() + 1, words.end());
      std::expected<std::optional<std::string_view>, std::string> inner = std::nullopt;
      if (first == "nohup") inner = nohup_command(after);
      else if (first == "env") inner = env_command(after);
      if (!inner) return std::unexpected(std::move(inner.error()));
      if (*inner && !(*inner)->empty()) out.push_back(**inner);
    }
    // Must come before the removal below, since npos is no valid length to remove.
    if (at == std::string_view::npos) break;
    rest.remove_prefix(at + length);
  }
  return out;
}

// An opaque `nohup` or `env` prefix gives an empty list, just as a blank line does; callers that
// must tell these apart need the checked form.
std::vector<std::string> extract_all_commands(std::string_view command) {
  auto checked = extract_all_commands_checked(command);
  if (!checked) return {};
  return {checked->begin(), checked->end()};
}

// Cuts the script into segments and gathers their command names. One segment that is itself a
// shell with an inline script, or whose command cannot be determined, blocks the whole script.
ShellWrapperInspection inspect_inner_script(std::string_view script, std::size_t depth) {
  ShellWrapperInspection out;
  out.kind = Kind::Inner;
  std::string_view rest = script;
  while (true) {
    const auto [at, length] = earliest(rest, kScriptSeparators);
    const std::string_view segment = trim(rest.substr(0, at));
    if (!segment.empty()) {
      ShellWrapperInspection nested = inspect_shell_wrapper_inner(segment, depth);
      if (nested.kind == Kind::Inner) {
        return blocked(fmt::format("nested shell wrapper invocation '{}'", extract_base_command(segment)));
      }
      if (nested.kind == Kind::Blocked) return blocked(fmt::format("nested shell wrapper with {}", nested.reason));
      auto commands = extract_all_commands_checked(segment);
      if (!commands) return blocked(fmt::format("prefix wrapper with {}", commands.error()));
      out.commands.insert(out.commands.end(), commands->begin(), commands->end());
    }
    if (at == std::string_view::npos) break;
    rest.remove_prefix(at + length);
  }
  return out;
}

ShellWrapperInspection inspect_shell_wrapper_inner(std::string_view command, std::size_t depth) {
  // This function and inspect_inner_script call each other, one level deeper for each inline
  // script, so this limit bounds the recursion.
  if (depth >= kMaxShellWrapperDepth) {
    return blocked(fmt::format("shell wrapper nesting deeper than {} levels", kMaxShellWrapperDepth));
  }
  const std::string_view line = trim(command);
  std::string shell = core::ascii_lower(extract_base_command(line));
  if (shell.ends_with(".exe")) shell.resize(shell.size() - 4);
  static constexpr std::array<std::string_view, 6> kShells = {"powershell", "pwsh", "cmd", "bash", "sh", "zsh"};
  if (!listed(kShells, shell)) return {};
  std::vector<std::string_view> args = white_space_words(line);
  // The line has at least one word here, because a blank line has no shell name and returned
  // above.
  args.erase(args.begin());
  std::size_t flag = std::string_view::npos;
  if (shell == "powershell" || shell == "pwsh") {
    for (std::string_view arg : args) {
      const std::string lowered = core::ascii_lower(arg);
      if (lowered.size() < 3 || !lowered.starts_with("-en")) continue;
      if ((lowered.size() <= 15 && dash_prefix_of(lowered, "encodedcommand")) ||
          (lowered.size() <= 17 && dash_prefix_of(lowered, "encodedarguments"))) {
        return blocked(fmt::format("encoded payload flag '{}'", arg));
      }
    }
    flag = powershell_script_flag(args);
  } else {
    static constexpr std::array<std::string_view, 1> kCmdFlags = {"/c"};
    static constexpr std::array<std::string_view, 2> kPosixFlags = {"-c", "--command"};
    // The two arrays differ in length and so in type; the spans give the conditional one common
    // type.
    const std::span<const std::string_view> flags = shell == "cmd" ? std::span<const std::string_view>(kCmdFlags)
                                                                   : std::span<const std::string_view>(kPosixFlags);
    for (std::string_view candidate : flags) {
      // The first spelling is sought through the whole line before the second one. A flag in last
      // place is ignored, since no script follows it.
      for (std::size_t i = 0; i + 1 < args.size() && flag == std::string_view::npos; ++i) {
        if (ascii_iequal(args[i], candidate)) flag = i;
      }
      if (flag != std::string_view::npos) break;
    }
  }
  // A shell without a script is reported as its own kind, and validate_command_allowlist then
  // treats the line like an ordinary command.
  if (flag == std::string_view::npos) {
    ShellWrapperInspection out;
    out.kind = Kind::NoInlineScript;
    return out;
  }
  std::string script;
  // Puts the script together again from all words after the flag, with single blanks between them.
  // For `bash -c 'ls; pwd'` this gives `'ls; pwd'`, and without its quotes the script yields `ls`
  // and `pwd`.
  for (std::size_t i = flag + 1; i < args.size(); ++i) {
    if (i > flag + 1) script.push_back(' ');
    script.append(args[i]);
  }
  return inspect_inner_script(strip_outer_quotes(script), depth + 1);
}

std::expected<void, std::string> validate_command_allowlist(std::string_view command,
                                                            const types::ExecPolicy& policy) {
  // Comes before the mode tests, so the deny list also holds in full mode.
  if (auto denied = check_denied_commands(command, policy)) return std::unexpected(std::move(*denied));
  if (policy.mode == types::ExecSecurityMode::Deny) {
    return std::unexpected(std::string("Shell execution is disabled (exec_policy.mode = deny)"));
  }
  if (policy.mode == types::ExecSecurityMode::Full) {
    core::log::event(core::log::Level::Warn, "Shell exec in full mode — no restrictions",
                     {{"command", core::prefix_bytes(command, kFullModeLogBytes)}});
    return {};
  }
  const ShellWrapperInspection wrapper = inspect_shell_wrapper_inner(command, 0);
  if (wrapper.kind == Kind::Blocked) {
    return std::unexpected(fmt::format(
        "Command blocked: shell wrapper invoked with {}; base64-encoded or external-script payloads cannot be "
        "validated against the allowlist.",
        wrapper.reason));
  }
  if (wrapper.kind != Kind::Inner) {
    if (auto construct = contains_shell_metacharacters(command)) {
      return std::unexpected(
          fmt::format("Command blocked: contains {}. Shell metacharacters are not allowed in Allowlist mode.", *construct));
    }
  }
  // The outer line is checked as well as the script. `bash -c "ls && cat x"` gives `bash` and
  // `cat` here and `ls` and `cat` from the wrapper, so all three names must be listed.
  auto commands = extract_all_commands_checked(command);
  if (!commands) return std::unexpected(fmt::format("Command blocked: {}.", commands.error()));
  for (std::string_view base : *commands) {
    if (!allowed(policy, base)) {
      return std::unexpected(fmt::format(
          "Command '{}' is not in the exec allowlist. Add it to exec_policy.allowed_commands or exec_policy.safe_bins.",
          base));
    }
  }
  for (const std::string& inner : wrapper.commands) {
    if (!allowed(policy, inner)) {
      return std::unexpected(fmt::format("Command '{}' (inside shell wrapper) is not in the exec allowlist. Add it to "
                                         "exec_policy.allowed_commands or exec_policy.safe_bins.",
                                         inner));
    }
  }
  return {};
}

// Removes a whole run of trailing full stops, so `denied..` becomes `denied`; a text of full stops
// alone becomes empty.
std::string refusal_clause(std::string reason) {
  while (reason.ends_with('.')) reason.pop_back();
  return reason;
}

// Joins program and arguments with blanks and adds no quoting, so an argument is judged as shell
// text: in allowlist mode `echo` with the argument `a;b` is refused for the semicolon.
std::expected<void, std::string> check_program(const types::ExecPolicy& policy, std::string_view program,
                                               std::span<const std::string> args) {
  std::string line(program);
  for (const std::string& arg : args) {
    line.push_back(' ');
    line.append(arg);
  }
  return validate_command_allowlist(line, policy);
}

}  // namespace corvexa::runtime::tools::shell
