#pragma once

// Whether a shell command line that names one read-only workspace path may
// run, judged from the text alone. The line is split into simple commands;
// each one that names the path must begin with a verb known only to read,
// or with a verb whose writing forms (redirects, "sed -i", "find -delete",
// a cp/mv destination, ...) are recognised and absent. Anything the analysis
// cannot see through (command or process substitution, backquotes, ANSI-C
// quoting, unknown verbs) is refused. The answer is the refusal text the
// model reads, or nothing. Stateless; any thread may call these.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace corvexa::runtime::tools::shell {

inline constexpr std::array<std::string_view, 18> kReadOnlyVerbs = {
    "cat", "less", "more", "head", "tail", "grep", "egrep", "fgrep", "rg",
    "wc",  "diff", "cmp",  "file", "stat", "du",   "ls",    "zcat",  "zless"};
inline constexpr std::array<std::string_view, 7> kEditorVerbs = {"vi",    "vim",  "nvim", "nano",
                                                                 "emacs", "code", "gedit"};
// Searched in this order: the longer forms first, so ">>" is named before ">".
inline constexpr std::array<std::string_view, 12> kRedirectOperators = {"&>>", "2>>", ">>", ">|",  ">&", "&>",
                                                                        "2>",  "1>",  ">",  "<<<", "<<", ">("};
inline constexpr std::array<std::string_view, 9> kFindWritePrimaries = {
    "-delete", "-exec", "-execdir", "-ok", "-okdir", "-fprint", "-fprintf", "-fls", "-fprint0"};

// The refusal of `command` (the raw command line) for `ro_path`, or none.
std::optional<std::string> classify_shell_exec_ro_safety(std::string_view command, std::string_view ro_path);

// The refusal of one simple command for `ro_path`, or none.
std::optional<std::string> classify_shell_exec_ro_safety_segment(std::string_view segment, std::string_view ro_path);

// Whether the word `token` names `ro_path` or something below it: quotes at
// both ends, one leading "./" and trailing "/" are ignored; bytes compared
// as they are, nothing resolved on disk.
bool is_ro_path(std::string_view token, std::string_view ro_path);

}  // namespace corvexa::runtime::tools::shell
