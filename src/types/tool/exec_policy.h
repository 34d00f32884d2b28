#pragma once

// The command execution policy: whether agents may run outside commands at
// all, which commands pass the allow-list gate or are refused in every mode,
// and the time, silence and output limits of a command. The daemon-wide
// `[exec_policy]` section of config.toml is one; each agent manifest may hold
// its own. Enforcement lives with the tool dispatcher and command validation.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/serde/describe.h"
#include "core/serde/error.h"

namespace corvexa::types {

// How freely commands may run.
enum class ExecSecurityMode : std::uint8_t { Deny, Allowlist, Full };

// Written "deny", "allowlist", "full". Readers take nine spellings, exactly
// and with case: "allow" means full, "none" means deny. Errors list the
// spellings in the order below.
constexpr auto serde_describe(serde::Tag<ExecSecurityMode>) {
  using M = ExecSecurityMode;
  return serde::enumeration<M>("ExecSecurityMode", {{M::Deny, "deny"}, {M::Allowlist, "allowlist"}, {M::Full, "full"}})
      .accepting({{M::Deny, "deny"},
                  {M::Deny, "disabled"},
                  {M::Deny, "none"},
                  {M::Allowlist, "allowlist"},
                  {M::Allowlist, "restricted"},
                  {M::Full, "all"},
                  {M::Full, "allow"},
                  {M::Full, "full"},
                  {M::Full, "unrestricted"}});
}

// The schema descriptions of the modes, in declaration order.
inline constexpr std::string_view kExecSecurityModeDescriptions[] = {
    "Block all shell execution.",
    "Only allow commands in safe_bins or allowed_commands.",
    "Allow all commands (unsafe, dev only).",
};

// "Deny", "Allowlist" or "Full": the name in diagnostic logs.
std::string_view display_name(ExecSecurityMode mode);

// The mode a text names, matched exactly against the nine spellings; fails
// with "unknown variant `{text}`, expected one of `deny`, `disabled`, ...".
std::expected<ExecSecurityMode, serde::Error> parse_exec_security_mode(std::string_view text);

// The 18 stdin-only utilities that pass the allow-list gate by default.
std::vector<std::string> default_safe_bins();

// The policy record. A plain value; copies are independent. Lists keep what
// was given (order, duplicates, blanks); numbers are never clamped here.
struct ExecPolicy {
  ExecSecurityMode mode = ExecSecurityMode::Allowlist;
  std::vector<std::string> safe_bins = default_safe_bins();
  bool safe_bins_skip_approval = false;
  bool full_mode_skips_approval = true;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  std::vector<std::string> allowed_env_vars;
  std::uint64_t timeout_secs = 30;
  std::size_t max_output_bytes = 16384;
  std::uint64_t no_output_timeout_secs = 30;

  friend bool operator==(const ExecPolicy&, const ExecPolicy&) = default;
};

namespace exec_policy_docs {
inline constexpr std::string_view kRecord = "Shell/exec security policy.";
inline constexpr std::string_view kMode = "Shell/exec security mode.";
inline constexpr std::string_view kModeField =
    "Security mode: \"deny\" blocks all, \"allowlist\" only allows listed, \"full\" allows all (unsafe, dev only).";
inline constexpr std::string_view kSafeBins = "Commands that bypass allowlist (stdin-only utilities).";
inline constexpr std::string_view kSafeBinsSkipApproval =
    "Opt-in: in `allowlist` mode, let a `shell_exec` whose every base command is a declared `safe_bin` also skip "
    "the human-approval prompt. Default `false` preserves today's posture \u2014 `safe_bins` membership only "
    "satisfies the allowlist gate, and an approved-but-required tool still prompts. When `true`, a command like "
    "`env` (every chained base in `safe_bins`) executes without prompting, while any non-safe base (e.g. `env; "
    "curl \u2026`) still routes through approval.\n\n"
    "Security trade-off when enabling: you are replacing the per-command approval prompt with the argument-blind "
    "allowlist + dangerous-command denylist. So a read-capable `safe_bin` (`cat`, `tail`, `head`) can read "
    "arbitrary files into the agent's context with no prompt \u2014 only put a binary in `safe_bins` if you accept "
    "that for *any* arguments. Never put a shell wrapper (`sh`, `bash`, `zsh`) in `safe_bins`: it would let the "
    "outer base pass while the real command hides in `-c \"\u2026\"`. (The skip is gated to a strict subset of the "
    "execution allowlist \u2014 metacharacters and wrappers are still rejected \u2014 but the approval prompt is "
    "gone.)";
inline constexpr std::string_view kFullModeSkipsApproval =
    "Whether `mode = \"full\"` also waives the global `approval.require_approval` list for `shell_exec`.\n\n"
    "Default `true` preserves the historical coupling, and the default is deliberately NOT flipped (#6594). Two "
    "facts make a flipped default a breaking change for ordinary installs: `ApprovalPolicy::default()` puts "
    "`shell_exec` in `require_approval`, and `Kernel::spawn` promotes any standalone agent whose "
    "`capabilities.tools` contains `shell_exec` or `*` and which declares no `exec_policy` to `mode = \"full\"`. So "
    "on a default install this waiver is the only reason ordinary agents run shell commands unattended, and "
    "flipping it would make every install prompt on every command.\n\n"
    "Set `false` to hold both positions at once \u2014 unrestricted commands that still prompt. `Full` then waives "
    "only allowlist *validation*, and `require_approval` is honoured exactly as it is for any other mode. This "
    "overrides a coupling that was deliberate rather than accidental: `Full` skipping the approval queue was "
    "documented behaviour, and `false` narrows `Full` to what its name describes \u2014 a command-validation mode "
    "\u2014 leaving who-must-confirm to `[approval]`.\n\n"
    "Independent of this flag in both positions: a per-user RBAC `NeedsApproval` still forces the approval queue, "
    "and the dangerous-command denylist still screens every command under `full`.";
inline constexpr std::string_view kAllowedCommands = "Global command allowlist (when mode = allowlist).";
inline constexpr std::string_view kDeniedCommands =
    "Commands that are refused in every mode, e.g. `[\"git\"]` to let an agent run anything except git (#8536).\n\n"
    "Applies to `shell_exec` and `process_start` under both `allowlist` and `full`, and wins over `safe_bins` and "
    "`allowed_commands`. Entries are bare executable names; matching ignores ASCII case, a leading directory "
    "(`/usr/bin/git`), quoting (`\"git\"`, `g\\it`) and a Windows `.exe` / `.cmd` / `.bat` / `.com` suffix. A "
    "command is refused when a denied name sits in command position in any segment of a chain, pipeline, subshell "
    "or command substitution, when it follows a prefix runner such as `env`, `sudo`, `nohup`, `timeout` or "
    "`xargs`, or when it appears anywhere in the arguments of a shell wrapper (`bash -c \"\u2026\"`, `cmd /c "
    "\u2026`).\n\n"
    "This guards against an agent reaching for the command, not against an agent determined to evade it: a script "
    "file, an interpreter (`python -c`), `find -exec`, an alias, or a command name assembled in a variable is not "
    "inspected. When that matters, use `mode = \"allowlist\"`, or remove the binary from the daemon's `PATH`.";
inline constexpr std::string_view kAllowedEnvVars =
    "Environment variables explicitly allowed to pass through to `shell_exec`.";
inline constexpr std::string_view kTimeoutSecs = "Max execution timeout in seconds. Default: 30.";
inline constexpr std::string_view kMaxOutputBytes = "Max output size in bytes. Default: 16KB.";
inline constexpr std::string_view kNoOutputTimeoutSecs =
    "No-output idle timeout in seconds. When > 0, kills processes that produce no stdout/stderr output for this "
    "duration. Default: 30.";
}  // namespace exec_policy_docs

// A table (or the positional array of up to ten values); every key left out
// takes the default policy's value. `denied_commands` and `allowed_env_vars`
// are written only when not empty.
constexpr auto serde_describe(serde::Tag<ExecPolicy>) {
  using serde::field;
  namespace d = exec_policy_docs;
  return serde::record<ExecPolicy>(
             "ExecPolicy",
             field("mode", &ExecPolicy::mode).describe(d::kModeField),
             field("safe_bins", &ExecPolicy::safe_bins).describe(d::kSafeBins),
             field("safe_bins_skip_approval", &ExecPolicy::safe_bins_skip_approval).describe(d::kSafeBinsSkipApproval),
             field("full_mode_skips_approval", &ExecPolicy::full_mode_skips_approval)
                 .describe(d::kFullModeSkipsApproval),
             field("allowed_commands", &ExecPolicy::allowed_commands).describe(d::kAllowedCommands),
             field("denied_commands", &ExecPolicy::denied_commands).omit_if_empty().describe(d::kDeniedCommands),
             field("allowed_env_vars", &ExecPolicy::allowed_env_vars).omit_if_empty().describe(d::kAllowedEnvVars),
             field("timeout_secs", &ExecPolicy::timeout_secs).describe(d::kTimeoutSecs),
             field("max_output_bytes", &ExecPolicy::max_output_bytes).expect_as("usize").describe(d::kMaxOutputBytes),
             field("no_output_timeout_secs", &ExecPolicy::no_output_timeout_secs).describe(d::kNoOutputTimeoutSecs))
      .defaults_from_record()
      .describe(d::kRecord);
}

// The one-word form of a manifest's policy: the text lower-cased (full
// Unicode, no trimming) and looked up among "deny", "none", "disabled",
// "allowlist", "restricted", "full", "allow", "all", "unrestricted"; the
// result is the default policy with only its mode set. Fails with
// "unknown variant `{lowered}`, expected one of `deny`, `none`, ...".
std::expected<ExecPolicy, serde::Error> parse_exec_policy_shorthand(std::string_view text);

}  // namespace corvexa::types
