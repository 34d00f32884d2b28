#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvexa::core {

// The environment as this program sees it: the process environment, which is
// only read after start (setenv races with getenv in a threaded program), under
// one process-wide overlay of values loaded or changed at run time (secrets
// files, proxies, tests). The overlay can also hide a process variable. All
// functions here may be called from any thread.

// The value of `name`: the overlay's entry when it has one (none when the entry
// records a removal), else the process environment's value.
std::optional<std::string> env_get(std::string_view name);

// Sets `name` to `value` in the overlay.
void env_set(std::string_view name, std::string_view value);

// Records in the overlay that `name` is removed, hiding any process value.
void env_unset(std::string_view name);

// Drops the overlay's entry for `name`, so the process value shows again.
void env_forget(std::string_view name);

// The variables every child process receives when set: enough to find
// programs, name the user, and pick a language and terminal. A name in the
// table ending with "_" stands for every name with that prefix ("LC_").
inline constexpr std::string_view kChildEnvAllowList[] = {
    "PATH", "HOME", "USER", "LOGNAME", "SHELL", "LANG", "LANGUAGE", "LC_", "TERM", "TZ", "TMPDIR",
};

// True for a name no child process ever receives, whoever asks: the
// program's own variables (the "RADUR_OSTREL_" and "CORVEXA_" prefixes, the
// vault key among them), names that hold secrets by their wording (KEY, TOKEN,
// SECRET, PASSWORD, PASSWD, CREDENTIAL, AUTH, COOKIE, SESSION in any ASCII
// case), the TLS key log, and loader variables that change what a child runs.
bool is_reserved_env_name(std::string_view name);

// The environment for a child process, from the merged view (overlay over
// process): each variable of kChildEnvAllowList, then each name of `extra`
// (a caller's pass-through list), when set; a reserved name is never
// included, even when `extra` names it. Nothing else of the parent's
// environment reaches the child.
std::map<std::string, std::string> child_environment(std::span<const std::string> extra = {});

// Every variable of the merged view (overlay over process), for the few
// children whose own rules decide what of the whole environment they drop
// (the command-line coding agents). Most callers want child_environment.
std::map<std::string, std::string> environment_snapshot();

// Reads the program's own variable `suffix` under its two prefixes, in order
// "RADUR_OSTREL_" then "CORVEXA_"; the suffix alone is never read. A variable
// is passed over when absent, not valid UTF-8, empty, or made only of Unicode
// White_Space; the first other value is answered exactly as stored, untrimmed.
std::optional<std::string> env_var(std::string_view suffix);

// As env_var, for a caller that holds a full name: a leading "CORVEXA_", else a
// leading "RADUR_OSTREL_" (both case-sensitive) is stripped to give the suffix;
// any other name is itself the suffix. So "CORVEXA_API_KEY" and
// "RADUR_OSTREL_API_KEY" both read RADUR_OSTREL_API_KEY, then CORVEXA_API_KEY.
std::optional<std::string> env_var_named(std::string_view full_name);

// The two prefixes, in the order they are tried.
inline constexpr std::string_view kEnvPrefixPrimary = "RADUR_OSTREL_";
inline constexpr std::string_view kEnvPrefixLegacy = "CORVEXA_";

}  // namespace corvexa::core
