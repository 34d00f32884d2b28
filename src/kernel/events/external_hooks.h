#pragma once

// The operator's external hook commands: each folder under the home's
// `hooks` folder holding a HOOK.yaml names a hook, the events it wants and a
// program to run. The definitions are read once at boot; when the kernel
// fires an event, every matching hook's program is started detached, with
// the event's name and a JSON description of it in its environment. Firing
// never waits and never fails: every outcome is only logged, and nothing a
// hook prints flows back into the kernel.
//
// Threading: an ExternalHookSystem is immutable after load(); fire() may be
// called from any thread at once. Hook runs share two process-wide
// semaphores (admission and concurrency), created on first use.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace corvexa::kernel {

class CorvexaKernel;

// The kernel events a hook may subscribe to, in their documented order.
enum class ExternalHookEvent { RadurStart, RadurEnd, RadurStep, SessionStart, SessionEnd, SessionReset, GatewayStartup };

// "radur:start", "radur:end", "radur:step", "session:start",
// "session:end", "session:reset", "gateway:startup".
std::string_view hook_event_text(ExternalHookEvent event);
// The event whose text is exactly `text`; none for any other text.
std::optional<ExternalHookEvent> hook_event_from_text(std::string_view text);

// Hook runs in flight (admitted, waiting or running) at most; an event that
// finds them all taken drops that hook's run with a warning.
inline constexpr std::size_t kHookAdmissionLimit = 64;
// Hook child processes running at the same time at most; the others wait in
// order of arrival.
inline constexpr std::size_t kHookConcurrencyLimit = 8;
// One hook run, from start to the collection of its output.
inline constexpr std::chrono::seconds kHookTimeLimit{30};

// Bounds on what is read of the hooks folder: a HOOK.yaml larger than this is
// refused unread, deeper nesting (flow brackets, or block indentation and
// "- " indicators) than this is refused before it reaches the YAML parser,
// which nests by recursion, longer lists than this are a parse error, and folders past
// this many entries are not looked at.
inline constexpr std::size_t kHookFileMaxBytes = 64 * 1024;
inline constexpr std::size_t kHookYamlMaxDepth = 16;
inline constexpr std::size_t kHookListMaxItems = 256;
inline constexpr std::size_t kHookDirMaxEntries = 1024;
// Bytes of a hook's standard error kept for the failure log line.
inline constexpr std::size_t kHookStderrCap = 16 * 1024;

// One HOOK.yaml. `args`, when present (even empty), makes `command` the
// program taken whole.
struct HookManifest {
  std::string name;
  std::vector<std::string> events;
  std::string command;
  std::optional<std::vector<std::string>> args;
  std::string description;
};

// Reads the text of a HOOK.yaml: one YAML document whose top level is a
// mapping; unknown keys are ignored. The error says what is wrong ("missing
// field `command`", "duplicate field `name`", "invalid type: ...", a YAML
// syntax error, a nesting or list bound passed).
std::expected<HookManifest, std::string> parse_hook_manifest(std::string_view text);

// Whether the event pattern `pattern` matches the event text `event`: "*"
// matches all; an exact text matches itself; "<prefix>:*" matches every event
// whose text up to its first colon is <prefix>. Case-sensitive; anything
// else matches nothing.
bool hook_pattern_matches(std::string_view pattern, std::string_view event);

// The program and arguments a hook runs: with `args`, `command` exactly and
// `args`; without, `command` split at runs of white space (no quoting),
// and `command` whole when it has no word at all.
struct HookCommandLine {
  std::string program;
  std::vector<std::string> args;
};
HookCommandLine hook_command_line(const HookManifest& manifest);

// One accepted hook and its folder (its programs' working directory).
struct LoadedHook {
  HookManifest manifest;
  std::filesystem::path dir;
};

class ExternalHookSystem {
 public:
  // Reads every `<hooks_dir>/<folder>/HOOK.yaml`, folders in ascending path
  // order. Never fails: a missing folder is normal (debug line), and each
  // unreadable, unparsable, event-less or command-less hook is skipped with
  // a warning.
  static ExternalHookSystem load(const std::filesystem::path& hooks_dir);

  // Non-blocking. Starts, detached, each loaded hook with a pattern matching
  // `event` (at most once per hook), in load order, with HOOK_EVENT and
  // HOOK_EVENT_DATA (`data` as compact JSON) in its environment. A hook whose
  // run finds the admission limit taken is dropped with a warning.
  void fire(ExternalHookEvent event, const Json& data) const;

  const std::vector<LoadedHook>& hooks() const { return hooks_; }

 private:
  std::vector<LoadedHook> hooks_;
};

// Non-blocking; never fails. Fires `event` through the hooks `kernel` loaded
// at boot (none before that).
void fire_external_hook(CorvexaKernel& kernel, ExternalHookEvent event, const Json& data);

// Reads the home's `hooks` folder for `kernel` (held by a shared pointer);
// boot calls it once. Blocking (file reads).
void load_external_hooks(CorvexaKernel& kernel);

}  // namespace corvexa::kernel
