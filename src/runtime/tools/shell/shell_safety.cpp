#include "runtime/tools/shell/shell_safety.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/text.h"
#include "core/utf8.h"

namespace corvexa::runtime::tools::shell {
namespace {

enum class Quote : std::uint8_t { Plain, Single, Double, Escaped, EscapedInDouble };

constexpr std::string_view kAnsiC = "ANSI-C quoting ($'...') contains shell-decoded escapes";
constexpr std::string_view kCommandSubstitution = "$(...) command-substitution";
constexpr std::string_view kCommandSubstitutionInDouble = "$(...) command-substitution inside double-quotes";
constexpr std::string_view kBacktick = "backtick subshell";

// The byte length of the White_Space code point at `at`, or 0.
std::size_t white_space_at(std::string_view text, std::size_t at) {
  const std::size_t length = core::utf8_sequence_length(text.data() + at, text.data() + text.size());
  if (length == 0) return 0;
  return core::is_blank(text.substr(at, length)) ? length : 0;
}

// The quoting state after taking `c` in state `state`.
Quote next_state(Quote state, char c) {
  switch (state) {
    case Quote::Plain:
      if (c == '\\') return Quote::Escaped;
      if (c == '\'') return Quote::Single;
      if (c == '"') return Quote::Double;
      return Quote::Plain;
    case Quote::Single:
      return c == '\'' ? Quote::Plain : Quote::Single;
    case Quote::Double:
      if (c == '\\') return Quote::EscapedInDouble;
      return c == '"' ? Quote::Plain : Quote::Double;
    case Quote::Escaped:
      return Quote::Plain;
    case Quote::EscapedInDouble:
      return Quote::Double;
  }
  return state;
}

// The simple commands of `command`, or the reason it cannot be analysed.
struct SplitCommands {
  std::vector<std::string> commands;
  std::optional<std::string_view> unanalysable;
};

SplitCommands split_simple_commands(std::string_view command) {
  SplitCommands out;
  std::string current;
  Quote state = Quote::Plain;
  for (std::size_t i = 0; i < command.size(); ++i) {
    const char c = command[i];
    const char next = i + 1 < command.size() ? command[i + 1] : '\0';
    if (state == Quote::Plain) {
      if (c == '\n' || c == ';' || c == '&' || c == '|') {
        if ((c == '&' || c == '|') && next == c) ++i;
        out.commands.push_back(std::move(current));
        current.clear();
        continue;
      }
      if (c == '$' && next == '\'') return {{}, kAnsiC};
      if (c == '$' && next == '(') return {{}, kCommandSubstitution};
      if (c == '`') return {{}, kBacktick};
    } else if (state == Quote::Double && c == '$' && next == '(') {
      return {{}, kCommandSubstitutionInDouble};
    }
    current.push_back(c);
    state = next_state(state, c);
  }
  out.commands.push_back(std::move(current));
  return out;
}

// For each byte of `segment`, whether it stands outside every quote and
// escape (judged before the byte itself is taken into account).
std::vector<bool> unquoted_positions(std::string_view segment) {
  std::vector<bool> unquoted(segment.size());
  Quote state = Quote::Plain;
  for (std::size_t i = 0; i < segment.size(); ++i) {
    unquoted[i] = state == Quote::Plain;
    state = next_state(state, segment[i]);
  }
  return unquoted;
}

// The words of `segment`: white space outside quotes separates them; quote
// characters and backslashes stay in the words.
std::vector<std::string> segment_words(std::string_view segment) {
  std::vector<std::string> words;
  std::string current;
  bool started = false;
  Quote state = Quote::Plain;
  for (std::size_t i = 0; i < segment.size();) {
    if (state == Quote::Plain) {
      if (const std::size_t blank = white_space_at(segment, i); blank > 0) {
        if (started) words.push_back(std::move(current));
        current.clear();
        started = false;
        i += blank;
        continue;
      }
    }
    current.push_back(segment[i]);
    started = true;
    state = next_state(state, segment[i]);
    ++i;
  }
  if (started) words.push_back(std::move(current));
  return words;
}

// The first word after `at`, leading white space skipped; empty when none.
std::string_view word_after(std::string_view text, std::size_t at) {
  while (at < text.size()) {
    const std::size_t blank = white_space_at(text, at);
    if (blank == 0) break;
    at += blank;
  }
  std::size_t end = at;
  while (end < text.size() && white_space_at(text, end) == 0) ++end;
  return text.substr(at, end - at);
}

std::optional<std::string> redirect_refusal(std::string_view segment, std::string_view ro_path) {
  const std::vector<bool> unquoted = unquoted_positions(segment);
  for (std::string_view op : kRedirectOperators) {
    for (std::size_t at = segment.find(op); at != std::string_view::npos; at = segment.find(op, at + op.size())) {
      if (!unquoted[at]) continue;
      if (op == ">(") return std::string("shell_exec blocked: process substitution '>(...)' is not allowed");
      if (is_ro_path(word_after(segment, at + op.size()), ro_path)) {
        return fmt::format("shell_exec blocked: shell redirect '{}' targets read-only workspace path '{}'", op,
                           ro_path);
      }
    }
  }
  return std::nullopt;
}

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

bool is_sed_in_place_flag(std::string_view word) {
  // "--in-place=SUFFIX" edits in place as much as the bare long form does.
  if (word.starts_with("-i") || word.starts_with("--in-place")) return true;
  return word.starts_with('-') && !word.starts_with("--") && word.find('i') != std::string_view::npos;
}

bool is_awk_in_place(const std::vector<std::string>& words) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    // gawk loads the in-place extension by any of its include spellings.
    if (word == "--inplace" || word == "-iinplace" || word == "--include=inplace") return true;
    if ((word == "-i" || word == "--include") && i + 1 < words.size() && words[i + 1] == "inplace") return true;
  }
  return false;
}

// A cp/mv destination option: the destination it names and which form
// named it; none when `words[i]` is not one.
struct Destination {
  std::string_view text;
  std::string_view form;  // "-t" or "--target-directory"
  std::size_t consumed = 1;
};

std::optional<Destination> destination_option(const std::vector<std::string>& words, std::size_t i) {
  const std::string_view word = words[i];
  if (word == "-t" || word == "--target-directory") {
    if (i + 1 >= words.size()) return Destination{{}, {}, 0};
    return Destination{words[i + 1], "-t", 2};
  }
  if (word.starts_with("--target-directory=")) {
    return Destination{word.substr(std::string_view("--target-directory=").size()), "--target-directory", 1};
  }
  // A cluster of short options such as "-rt DIR" or "-tDIR" names the
  // destination as well.
  if (word.size() > 1 && word.starts_with('-') && !word.starts_with("--")) {
    const std::size_t t = word.find('t');
    if (t == std::string_view::npos) return std::nullopt;
    if (t + 1 < word.size()) return Destination{word.substr(t + 1), "-t", 1};
    if (i + 1 >= words.size()) return Destination{{}, {}, 0};
    return Destination{words[i + 1], "-t", 2};
  }
  return std::nullopt;
}

std::optional<std::string> copy_move_refusal(const std::string& verb, const std::vector<std::string>& words,
                                             std::string_view ro_path) {
  bool found = false;
  for (std::size_t i = 1; i < words.size();) {
    auto option = destination_option(words, i);
    if (!option) {
      ++i;
      continue;
    }
    if (option->consumed == 0) break;  // "-t" with nothing after it
    found = true;
    if (is_ro_path(option->text, ro_path)) {
      if (option->form == "--target-directory") {
        return fmt::format(
            "shell_exec blocked: '{}' --target-directory destination '{}' is inside read-only workspace path '{}'",
            verb, option->text, ro_path);
      }
      return fmt::format("shell_exec blocked: '{}' -t destination '{}' is inside read-only workspace path '{}'", verb,
                         option->text, ro_path);
    }
    i += option->consumed;
  }
  std::vector<std::string_view> operands;
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (!words[i].starts_with('-')) operands.push_back(words[i]);
  }
  if (!found && !operands.empty() && is_ro_path(operands.back(), ro_path)) {
    return fmt::format("shell_exec blocked: '{}' destination '{}' is inside read-only workspace path '{}'", verb,
                       operands.back(), ro_path);
  }
  if (verb == "mv") {
    // Moving a file out of a read-only workspace removes it there.
    for (std::string_view operand : operands) {
      if (is_ro_path(operand, ro_path)) {
        return fmt::format("shell_exec blocked: 'mv' source '{}' is inside read-only workspace path '{}'", operand,
                           ro_path);
      }
    }
  }
  return std::nullopt;
}

}  // namespace

bool is_ro_path(std::string_view token, std::string_view ro_path) {
  const auto is_quote = [](char c) { return c == '\'' || c == '"'; };
  while (!token.empty() && is_quote(token.front())) token.remove_prefix(1);
  while (!token.empty() && is_quote(token.back())) token.remove_suffix(1);
  if (token.size() >= 2 && token.starts_with("./")) token.remove_prefix(2);
  while (token.ends_with('/')) token.remove_suffix(1);
  while (ro_path.ends_with('/')) ro_path.remove_suffix(1);
  if (token == ro_path) return true;
  return token.size() > ro_path.size() && token.starts_with(ro_path) && token[ro_path.size()] == '/';
}

std::optional<std::string> classify_shell_exec_ro_safety_segment(std::string_view segment, std::string_view ro_path) {
  if (auto redirect = redirect_refusal(segment, ro_path)) return redirect;
  const std::vector<std::string> words = segment_words(segment);
  if (words.empty()) return std::nullopt;
  const std::string& first = words.front();
  const std::size_t slash = first.rfind('/');
  const std::string verb = slash == std::string::npos ? first : first.substr(slash + 1);
  if (listed(kReadOnlyVerbs, verb)) return std::nullopt;
  if (verb == "rm") return fmt::format("shell_exec blocked: 'rm' targets read-only workspace path '{}'", ro_path);
  if (verb == "sed") {
    if (std::any_of(words.begin(), words.end(), [](const std::string& w) { return is_sed_in_place_flag(w); })) {
      return fmt::format("shell_exec blocked: 'sed -i' (in-place edit) targets read-only workspace path '{}'",
                         ro_path);
    }
    return std::nullopt;
  }
  if (verb == "awk") {
    if (is_awk_in_place(words)) {
      return fmt::format("shell_exec blocked: 'awk -i inplace' (in-place edit) targets read-only workspace path '{}'",
                         ro_path);
    }
    return std::nullopt;
  }
  if (verb == "find") {
    for (std::size_t i = 1; i < words.size(); ++i) {
      for (std::string_view primary : kFindWritePrimaries) {
        if (words[i].starts_with(primary)) {
          return fmt::format(
              "shell_exec blocked: 'find' with a write-enabling primary (e.g. -delete, -exec) targets read-only "
              "workspace path '{}'",
              ro_path);
        }
      }
    }
    return std::nullopt;
  }
  if (verb == "mkdir" || verb == "touch") {
    return fmt::format("shell_exec blocked: '{}' targets read-only workspace path '{}'", verb, ro_path);
  }
  if (listed(kEditorVerbs, verb)) {
    return fmt::format("shell_exec blocked: editor '{}' targets read-only workspace path '{}'", verb, ro_path);
  }
  if (verb == "cp" || verb == "mv") return copy_move_refusal(verb, words, ro_path);
  if (verb == "tee") {
    for (std::size_t i = 1; i < words.size(); ++i) {
      if (!words[i].starts_with('-') && is_ro_path(words[i], ro_path)) {
        return fmt::format("shell_exec blocked: 'tee' would write to read-only workspace path '{}'", ro_path);
      }
    }
    return std::nullopt;
  }
  return fmt::format(
      "shell_exec blocked: unrecognised command verb '{}' — RO path '{}' may be a write target. Only known read-only "
      "verbs are permitted to reference read-only workspace paths.",
      verb, ro_path);
}

std::optional<std::string> classify_shell_exec_ro_safety(std::string_view command, std::string_view ro_path) {
  SplitCommands split = split_simple_commands(command);
  if (split.unanalysable) {
    return fmt::format("shell_exec blocked: {} is not analyzable — RO path '{}' may be targeted by an embedded "
                       "sub-command",
                       *split.unanalysable, ro_path);
  }
  if (split.commands.size() < 2) return classify_shell_exec_ro_safety_segment(command, ro_path);
  for (const std::string& simple : split.commands) {
    const std::string_view trimmed = core::trim_white_space(simple);
    if (trimmed.empty() || trimmed.find(ro_path) == std::string_view::npos) continue;
    if (auto refusal = classify_shell_exec_ro_safety_segment(trimmed, ro_path)) return refusal;
  }
  return std::nullopt;
}

}  // namespace corvexa::runtime::tools::shell
