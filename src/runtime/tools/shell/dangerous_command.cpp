/*
 * Decides whether a shell command matches a fixed list of risky patterns and names the one it hit.
 * The text is first flattened: NUL bytes dropped, letters lowered, quoting removed, IFS variables
 * turned into spaces and brace lists spread out, in that order. The patterns then run on the
 * flattened text in table order. This is text matching, not shell parsing, so quoted arguments
 * count as well: echo "rm -rf /" is reported.
 */
#include "runtime/tools/shell/dangerous_command.h"

#include <re2/re2.h>

#include <array>
#include <memory>
#include <vector>

#include "core/text.h"

namespace corvexa::runtime::tools::shell {
namespace {

struct DangerousPattern {
  // Returned to the caller and looked up in allowed_patterns, so changing this text changes which
  // allowances apply.
  std::string_view description;
  std::string_view pattern;
};

// Patterns meet lower-cased text: a literal capital would never match, and git branch -D is caught
// as -d. In RE2 a dot stops at a line break, so .* joins words of one line only. Keep the size
// equal to the number of entries; a larger one leaves empty patterns, which match every command.
constexpr std::array<DangerousPattern, 43> kDangerousPatterns = {{
    {"delete in root path", R"(\brm\s+(-[^\s]*\s+)*/)"},
    {"recursive delete", R"(\brm\s+-[^\s]*r)"},
    {"recursive delete (long flag)", R"(\brm\s+--recursive\b)"},
    {"world/other-writable permissions", R"(\bchmod\s+(-[^\s]*\s+)*(777|666|o\+[rwx]*w|a\+[rwx]*w)\b)"},
    {"recursive world/other-writable (long flag)", R"(\bchmod\s+--recursive\b.*(777|666|o\+[rwx]*w|a\+[rwx]*w))"},
    {"recursive chown to root", R"(\bchown\s+(-[^\s]*)?r\s+root)"},
    {"recursive chown to root (long flag)", R"(\bchown\s+--recursive\b.*root)"},
    {"format filesystem", R"(\bmkfs\b)"},
    {"disk copy", R"(\bdd\s+.*if=)"},
    {"write to block device", R"(>\s*/dev/(sd[a-z]|hd[a-z]|vd[a-z]|xvd[a-z]|nvme\d+n\d+))"},
    {"SQL DROP", R"(\bdrop\s+(table|database)\b)"},
    {"SQL DELETE without WHERE", R"(\bdelete\s+from\b)"},
    {"SQL TRUNCATE", R"(\btruncate\s+(table\s+)?\w)"},
    {"mutating SQL against the daemon database",
     R"(\bsqlite3\b.*\bcorvexa\.db\b.*\b(insert\s+into|replace\s+into|update\s+[^\s]+\s+set|delete\s+from|drop\s+(table|index|view|trigger)|alter\s+table)\b)"},
    {"redirect output over the daemon database", R"(>\s*[^\s>]*corvexa\.db([\s;&|)]|$))"},
    {"overwrite system config", R"(>\s*/etc/)"},
    {"copy/move file into /etc/", R"(\b(cp|mv|install)\b.*\s/etc/)"},
    {"in-place edit of system config", R"(\bsed\s+-[^\s]*i.*\s/etc/)"},
    {"in-place edit of system config (long flag)", R"(\bsed\s+--in-place\b.*\s/etc/)"},
    {"overwrite system file via tee", R"(\btee\b.*/etc/)"},
    {"stop/restart system service", R"(\bsystemctl\s+(-[^\s]+\s+)*(stop|restart|disable|mask)\b)"},
    {"stop/restart the Corvexa daemon",
     R"(\bcorvexa(\.exe)?\s+(-[^\s]+(\s+[^\s-][^\s]*)?\s+)*(gateway\s+)?(start|stop|restart)\b)"},
    {"kill all processes", R"(\bkill\s+-9\s+-1\b)"},
    {"force kill processes", R"(\bpkill\s+-9\b)"},
    {"kill process via pgrep expansion (self-termination)", R"(\bkill\b.*\$\(\s*pgrep\b)"},
    {"kill process via backtick pgrep expansion (self-termination)", R"(\bkill\b.*`\s*pgrep\b)"},
    {"fork bomb", R"(:\(\)\s*\{\s*:\s*\|\s*:\s*&\s*\}\s*;\s*:)"},
    {"shell command via -c/-lc flag", R"(\b(bash|sh|zsh|ksh)\s+-[^\s]*c(\s+|$))"},
    {"script execution via -e/-c flag", R"(\b(python[23]?|perl|ruby|node)\s+-[ec]\s+)"},
    {"pipe remote content to shell",
     R"(\b(curl|wget)\b.*\|\s*(((/[a-z0-9._-]+)*/)?env\s+)?((/[a-z0-9._-]+)*/)?(bash|sh|zsh|ksh)\b)"},
    {"decode base64 content and pipe it to a shell",
     R"(\bbase64\b[^\n;]*\s(-d|--decode)\b[^\n;]*\|\s*(((/[a-z0-9._-]+)*/)?env\s+)?((/[a-z0-9._-]+)*/)?(bash|sh|zsh|ksh)\b)"},
    {"execute remote script via process substitution", R"(\b(bash|sh|zsh|ksh)\s+<\s*<?\s*\(\s*(curl|wget)\b)"},
    {"script execution via heredoc", R"(\b(python[23]?|perl|ruby|node)\s+<<)"},
    {"chmod +x followed by immediate execution", R"(\bchmod\s+\+x\b.*[;&|]+\s*\./)"},
    {"xargs with rm", R"(\bxargs\s+.*\brm\b)"},
    {"find -exec rm", R"(\bfind\b.*-exec\s+(/\S*/)?rm\b)"},
    {"find -delete", R"(\bfind\b.*-delete\b)"},
    {"git reset --hard (destroys uncommitted changes)", R"(\bgit\s+reset\s+--hard\b)"},
    {"git force push (rewrites remote history)", R"(\bgit\s+push\b.*--force\b)"},
    {"git force push short flag (rewrites remote history)", R"(\bgit\s+push\b.*-f\b)"},
    {"git clean with force (deletes untracked files)", R"(\bgit\s+clean\s+-[^\s]*f)"},
    {"git branch delete", R"(\bgit\s+branch\s+(-[^\s]*d|--delete)\b)"},
    {"docker exec into container", R"(\bdocker[\s_]exec\b)"},
}};

// Compiled once for the process; shared read-only afterwards.
const std::vector<std::unique_ptr<RE2>>& compiled_patterns() {
  // Built on first use, once even with several threads, and never freed, so it stays usable while
  // the process exits. The order follows kDangerousPatterns, as check pairs the two by index.
  static const auto* compiled = [] {
    auto* out = new std::vector<std::unique_ptr<RE2>>();
    RE2::Options options;
    options.set_log_errors(false);
    options.set_never_capture(true);
    for (const DangerousPattern& entry : kDangerousPatterns) {
      auto re = std::make_unique<RE2>(entry.pattern, options);
      // A pattern that fails to compile stops the build instead of being skipped, which would also
      // shift the indexes.
      if (!re->ok()) throw std::logic_error("dangerous_command: invalid regex for: " + std::string(entry.description));
      out->push_back(std::move(re));
    }
    return out;
  }();
  return *compiled;
}

// Walks the text once, remembering which quote is open, and drops the quoting marks, so r\m and
// "r"m both give rm. A quote that is never closed runs to the end without an error.
std::string strip_quoting(std::string_view text) {
  std::string out;
  char state = 0;  // 0 plain, '\'' or '"'
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (state == '\'') {
      if (c == '\'') state = 0; else out.push_back(c);
    } else if (state == '"') {
      if (c == '"') {
        state = 0;
      } else if (c == '\\' && i + 1 < text.size()) {
        const char next = text[i + 1];
        // Inside double quotes a backslash escapes only these characters; before others it stays,
        // so "a\tb" keeps both the backslash and the t.
        if (std::string_view("\"$\\`\n").find(next) != std::string_view::npos) {
          out.push_back(next);
        } else {
          out.push_back(c);
          out.push_back(next);
        }
        ++i;
      } else {
        out.push_back(c);
      }
    } else if (c == '"' || c == '\'') {
      state = c;
    } else if (c == '\\') {
      if (i + 1 < text.size()) out.push_back(text[++i]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Expects lower-cased text. Both rm${ifs}-rf and rm$ifs-rf become rm -rf, with a space where the
// shell would split.
std::string undo_ifs(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const std::string_view rest = text.substr(i);
    // The character after the name must close the expansion or start an operator, so ${ifs:0:1} is
    // replaced and ${ifsx} is left alone.
    if (rest.starts_with("${ifs") && rest.size() > 5 && std::string_view("}#%+,-/:=?^").find(rest[5]) != std::string_view::npos) {
      const std::size_t close = rest.find('}', 5);
      if (close != std::string_view::npos) {
        out.push_back(' ');
        i += close + 1;
        continue;
      }
    }
    if (rest.starts_with("$ifs") && (rest.size() == 4 || !is_word_char(rest[4]))) {
      out.push_back(' ');
      i += 4;
      continue;
    }
    out.push_back(text[i++]);
  }
  return out;
}

// Turns {rm,-rf,/tmp} into rm -rf /tmp. Text before the brace isn't repeated for each item: a{b,c}
// gives ab c.
std::string expand_brace_lists(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t open = text.find('{', i);
    if (open == std::string_view::npos) break;
    const std::size_t close = text.find('}', open + 1);
    if (close == std::string_view::npos) break;
    out.append(text.substr(i, open - i));
    const std::string_view inner = text.substr(open + 1, close - open - 1);
    // Blanks, a nested opening brace or a missing comma mean this is no plain list, so a group
    // such as { ls; } is copied unchanged.
    const bool simple = !inner.empty() && inner.find(',') != std::string_view::npos &&
                        inner.find_first_of("{} \t\n\r\v\f") == std::string_view::npos;
    if (simple) {
      for (char c : inner) out.push_back(c == ',' ? ' ' : c);
    } else {
      out.append(text.substr(open, close - open + 1));
    }
    i = close + 1;
  }
  out.append(text.substr(std::min(i, text.size())));
  return out;
}

}  // namespace

std::string normalize_dangerous_command(std::string_view command) {
  std::string text;
  text.reserve(command.size());
  for (char c : command) {
    if (c != '\0') text.push_back(c);
  }
  // Lower-casing comes first because undo_ifs compares with lower-case "ifs"; quoting goes next
  // because the two later steps know nothing of quotes.
  return expand_brace_lists(undo_ifs(strip_quoting(core::to_lower(text))));
}

std::optional<std::string_view> DangerousCommandChecker::check(std::string_view command) const {
  if (!enabled) return std::nullopt;
  const std::string text = normalize_dangerous_command(command);
  const auto& patterns = compiled_patterns();
  for (std::size_t i = 0; i < kDangerousPatterns.size(); ++i) {
    if (!RE2::PartialMatch(text, *patterns[i])) continue;
    // An allowed match doesn't end the search. With "delete in root path" allowed, rm -r /tmp is
    // still reported as "recursive delete".
    if (allowed_patterns.contains(kDangerousPatterns[i].description)) continue;
    // The view points at a string literal, so it outlives the command text.
    return kDangerousPatterns[i].description;
  }
  return std::nullopt;
}

}  // namespace corvexa::runtime::tools::shell
