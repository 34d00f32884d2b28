/*
 * Turns HOOK.yaml files into child processes started on kernel events. At load, each file passes
 * size, UTF-8 and nesting checks before the YAML parser sees it, and the accepted hooks are filed
 * in a process-wide registry under their kernel. Firing looks that registry up, matches patterns,
 * takes an admission permit and moves a self-contained job onto a detached thread. That thread
 * waits for a concurrency permit, runs the child against a deadline and logs how it ended.
 * load_external_hooks must therefore run before fire_external_hook has anything to start.
 */
#include "kernel/events/external_hooks.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "core/env.h"
#include "core/fs_capped.h"
#include "core/log.h"
#include "core/semaphore.h"
#include "core/text.h"
#include "core/utf8.h"
#include "kernel/corvexa_kernel.h"
#include "runtime/tools/process/child_process.h"

namespace corvexa::kernel {

namespace {

using core::log::Level;
namespace process = runtime::tools::process;

// Both lookups, event to text and text to event, walk this table. An enum value without a row here
// would get an empty text and could not be found by name.
constexpr std::array<std::pair<ExternalHookEvent, std::string_view>, 7> kEventTexts{{
    {ExternalHookEvent::RadurStart, "radur:start"},
    {ExternalHookEvent::RadurEnd, "radur:end"},
    {ExternalHookEvent::RadurStep, "radur:step"},
    {ExternalHookEvent::SessionStart, "session:start"},
    {ExternalHookEvent::SessionEnd, "session:end"},
    {ExternalHookEvent::SessionReset, "session:reset"},
    {ExternalHookEvent::GatewayStartup, "gateway:startup"},
}};

constexpr std::string_view kHookFileName = "HOOK.yaml";
// Pause between two checks for the child's exit in run_hook, so the wait does not spin.
constexpr auto kReapPollSlice = std::chrono::milliseconds(10);

// The deepest nesting of flow collections ([...] and {...}) in `text`,
// outside quoted scalars and comments. yaml-cpp parses nesting by
// recursion, so a file of brackets could otherwise exhaust the stack.
std::size_t flow_nesting_depth(std::string_view text) {
  // Counts brackets with a small state machine: `a: [x, {b: [1]}]` gives 3, while `a: "[["` gives
  // 0.
  std::size_t depth = 0;
  std::size_t deepest = 0;
  char quote = 0;
  bool comment = false;
  // Starts as a newline so that a # in the very first position opens a comment, as it does after a
  // blank; in `a#b` it does not.
  char previous = '\n';
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (comment) {
      if (c == '\n') comment = false;
    } else if (quote == '"') {
      // A backslash hides the next character, so an escaped quote does not end the scalar.
      if (c == '\\') ++i;
      else if (c == '"') quote = 0;
    } else if (quote == '\'') {
      if (c == '\'') quote = 0;  // '' re-enters at once: still balanced
    } else if (c == '#' && (previous == ' ' || previous == '\t' || previous == '\n')) {
      comment = true;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      // The depth test in the condition ignores a stray closing bracket; without it the unsigned
      // counter would wrap to a huge value.
      --depth;
    }
    previous = c;
  }
  return deepest;
}

// The deepest block nesting of `text`, line by line: the open indentation
// levels plus the compact "- " and "? " indicators that start the line
// ("- - - x" nests three sequences on one line). Over-counts only block
// scalars whose lines step ever further in, which hooks do not need.
std::size_t block_nesting_depth(std::string_view text) {
  // Indentations of the open levels, strictly increasing from bottom to top. For the lines `a:`, `
  // b:` and `    - - x` it grows to 0, 2, 4, and the two dashes bring the result to 3 + 2 = 5.
  std::vector<std::size_t> indents;
  std::size_t deepest = 0;
  while (!text.empty()) {
    const auto newline = text.find('\n');
    const std::string_view line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    std::size_t i = 0;
    while (i < line.size() && line[i] == ' ') ++i;
    // Blank and comment lines open or close no level, whatever their indentation, so they must not
    // touch the stack.
    if (i == line.size() || line[i] == '#' || line[i] == '\r') continue;
    const std::size_t indent = i;
    std::size_t compact = 0;
    // A dash or question mark is an indicator just when a space or the line's end follows, so `-x`
    // and the document marker `---` add nothing.
    while (i < line.size() && (line[i] == '-' || line[i] == '?') && (i + 1 == line.size() || line[i + 1] == ' ')) {
      ++compact;
      ++i;
      while (i < line.size() && line[i] == ' ') ++i;
    }
    while (!indents.empty() && indents.back() >= indent) indents.pop_back();
    // Levels at the same or a deeper indentation were popped first, so a sibling line replaces its
    // predecessor and the stack does not grow with the number of lines.
    indents.push_back(indent);
    deepest = std::max(deepest, indents.size() + compact);
  }
  return deepest;
}

// Names the node's type for error messages. yaml-cpp does not type scalars, so numbers and
// booleans are also called "string".
std::string node_kind(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Null: return "null";
    case YAML::NodeType::Scalar: return "string";
    case YAML::NodeType::Sequence: return "sequence";
    case YAML::NodeType::Map: return "map";
    default: return "undefined";
  }
}

// Takes any scalar as its text, so `name: 5` yields "5". A key with no value is a null node and is
// refused.
std::expected<std::string, std::string> read_string(const YAML::Node& node, std::string_view key) {
  if (!node.IsScalar()) {
    return std::unexpected(fmt::format("{}: invalid type: {}, expected a string", key, node_kind(node)));
  }
  return node.Scalar();
}

std::expected<std::vector<std::string>, std::string> read_strings(const YAML::Node& node, std::string_view key) {
  if (!node.IsSequence()) {
    return std::unexpected(fmt::format("{}: invalid type: {}, expected a sequence", key, node_kind(node)));
  }
  // Checked before the reserve, so the file's list length cannot drive the allocation past the
  // bound.
  if (node.size() > kHookListMaxItems) {
    return std::unexpected(fmt::format("{}: more than {} items", key, kHookListMaxItems));
  }
  std::vector<std::string> items;
  items.reserve(node.size());
  for (const auto& item : node) {
    auto text = read_string(item, key);
    // One item that is not a scalar fails the whole list; the error names the key, not the item's
    // position.
    if (!text) return std::unexpected(std::move(text.error()));
    items.push_back(std::move(*text));
  }
  return items;
}

std::expected<HookManifest, std::string> read_manifest(const YAML::Node& root) {
  if (!root.IsMap()) return std::unexpected(fmt::format("invalid type: {}, expected a map", node_kind(root)));
  HookManifest manifest;
  // Serves two checks: a repeated key is refused, and the required keys are looked up here after
  // the loop. Presence is recorded rather than content, so an empty `command` passes here and is
  // rejected later by load().
  std::set<std::string> seen;
  for (const auto& entry : root) {
    if (!entry.first.IsScalar()) continue;  // not one of our keys
    const std::string key = entry.first.Scalar();
    const bool known = key == "name" || key == "events" || key == "command" || key == "args" || key == "description";
    if (!known) continue;
    // Runs after the filter on known names, so repeating an unknown key is not an error.
    if (!seen.insert(key).second) return std::unexpected(fmt::format("duplicate field `{}`", key));
    const YAML::Node& value = entry.second;
    if (key == "events" || key == "args") {
      auto items = read_strings(value, key);
      if (!items) return std::unexpected(std::move(items.error()));
      // `args` is assigned only when the key exists. Left unset, it tells hook_command_line to
      // split `command` into words.
      if (key == "events") manifest.events = std::move(*items);
      else manifest.args = std::move(*items);
    } else {
      auto text = read_string(value, key);
      if (!text) return std::unexpected(std::move(text.error()));
      if (key == "name") manifest.name = std::move(*text);
      else if (key == "command") manifest.command = std::move(*text);
      else manifest.description = std::move(*text);
    }
  }
  for (const char* required : {"name", "events", "command"}) {
    if (!seen.contains(required)) return std::unexpected(fmt::format("missing field `{}`", required));
  }
  return manifest;
}

// The process-wide limits, made on first use and never closed.
const std::shared_ptr<core::Semaphore>& admission() {
  static const auto semaphore = core::Semaphore::make(kHookAdmissionLimit);
  return semaphore;
}
// Taken on the hook's own thread, after admission. With all 64 runs admitted, at most 8 have a
// child process and the other 56 threads wait here.
const std::shared_ptr<core::Semaphore>& concurrency() {
  static const auto semaphore = core::Semaphore::make(kHookConcurrencyLimit);
  return semaphore;
}

// What a detached hook run owns: copies of everything it needs, and its
// admission permit.
struct HookJob {
  std::string name;
  HookCommandLine command;
  std::filesystem::path dir;
  std::string event;
  std::string data;
  // Kept in the job so that it is held while the run waits for a concurrency permit as well as
  // while the child runs.
  core::Semaphore::Permit admission;
};

std::optional<core::Semaphore::Permit> try_admit_hook() { return admission()->try_acquire(); }

std::optional<core::Semaphore::Permit> acquire_hook_permit() { return concurrency()->acquire(std::stop_token{}); }

// The daemon's environment as a hook sees it, with the event added. Names
// that look like secrets (keys, tokens, passwords) and loader variables are
// left out: a hook is the operator's program, but nothing obliges the
// daemon to hand it provider credentials.
std::map<std::string, std::string> hook_environment(const HookJob& job) {
  std::map<std::string, std::string> env;
  for (auto& [name, value] : core::environment_snapshot()) {
    if (!core::is_reserved_env_name(name)) env.emplace(name, std::move(value));
  }
  // Assigned after the copy, by index rather than emplace, so these values replace any HOOK_EVENT
  // or HOOK_EVENT_DATA the daemon itself inherited.
  env["HOOK_EVENT"] = job.event;
  env["HOOK_EVENT_DATA"] = job.data;
  return env;
}

// The signal is asked for first, because a child ended by a signal has no exit status of its own
// to report.
std::string status_text(const process::ChildProcess& child, int status) {
  if (const auto signal = child.term_signal()) return fmt::format("signal: {}", *signal);
  return fmt::format("exit status: {}", status);
}

// Runs one hook from permit to log line, blocking its own thread. The concurrency permit is a
// local, so every return path gives it up.
void run_hook(const HookJob& job) {
  const auto permit = acquire_hook_permit();
  if (!permit) {
    core::log::event(Level::Error, "HOOK_CONCURRENCY semaphore closed; refusing to run hook",
                     {{"hook_name", job.name}, {"event", job.event}});
    return;
  }
  core::log::event(Level::Debug, "Firing external hook", {{"hook", job.name}, {"event", job.event}});
  // The clock starts after the permit is granted: time spent queueing does not count against the
  // hook's 30 seconds.
  const auto deadline = std::chrono::steady_clock::now() + kHookTimeLimit;
  process::ChildLaunch launch;
  launch.program = job.command.program;
  launch.args = job.command.args;
  launch.cwd = job.dir;
  launch.env = hook_environment(job);
  // Standard input is given and closed at once: the hook reads an empty one.
  launch.with_stdin = true;
  // Keeps error output apart from standard output, since just the former goes into the failure
  // line.
  launch.separate_stderr = true;
  auto child = process::ChildProcess::spawn(launch);
  if (!child) {
    core::log::event(Level::Warn, "Failed to spawn external hook process",
                     {{"hook", job.name}, {"event", job.event}, {"error", child.error()}});
    return;
  }
  // Standard output is read only so that the hook never blocks on it.
  const auto exchange = process::exchange_with_child(*child, {}, deadline, 0, kHookStderrCap);
  std::optional<int> status;
  // The exchange can finish while the child still runs, for instance when it closes its outputs
  // early, so its exit is polled up to the same deadline. After a timed-out exchange the loop is
  // skipped and status stays empty.
  while (!exchange.timed_out && !(status = child->try_reap()) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kReapPollSlice);
  }
  // No status means the deadline passed. The child is killed and also reaped, so it does not stay
  // behind as a zombie.
  if (!status) {
    child->kill_and_reap();
    core::log::event(Level::Warn, "External hook timed out after 30s", {{"hook", job.name}, {"event", job.event}});
    return;
  }
  // A zero status is not enough for success: a child ended by a signal must reach the warning
  // below.
  if (*status == 0 && !child->term_signal()) {
    core::log::event(Level::Debug, "External hook completed successfully", {{"hook", job.name}, {"event", job.event}});
    return;
  }
  // The hook may write arbitrary bytes, and the cap can cut a character in half, so the text is
  // repaired before it is logged.
  core::log::event(Level::Warn, "External hook exited with non-zero status",
                   {{"hook", job.name},
                    {"event", job.event},
                    {"status", status_text(*child, *status)},
                    {"stderr", core::utf8_repaired(exchange.stderr_text)}});
}

// Entry point of the detached thread; it owns the job. An exception leaving a thread's function
// would terminate the whole daemon, so standard exceptions become a warning here.
void fire_with_admission(HookJob job) {
  try {
    run_hook(job);
  } catch (const std::exception& error) {
    core::log::event(Level::Warn, "Failed to spawn external hook process",
                     {{"hook", job.name}, {"event", job.event}, {"error", error.what()}});
  }
}

// The hooks each live kernel read at boot. Kept beside the kernel rather
// than in it: a kernel is held by a shared pointer, and entries are matched
// by owner, so a kernel built later at the same address never sees another's
// hooks. Entries of kernels gone are dropped at the next load.
struct KernelHooks {
  // Weak, so the registry does not keep a kernel alive. It still holds the control block, which is
  // what same_owner compares.
  std::weak_ptr<const CorvexaKernel> kernel;
  std::shared_ptr<const ExternalHookSystem> hooks;
};
std::mutex g_kernel_hooks_mutex;
std::vector<KernelHooks> g_kernel_hooks;  // guarded by g_kernel_hooks_mutex

// Two pointers share an owner when neither orders before the other. This also works once the
// kernel has expired, where lock() would return null for both.
bool same_owner(const std::weak_ptr<const CorvexaKernel>& a, const std::weak_ptr<const CorvexaKernel>& b) {
  return !a.owner_before(b) && !b.owner_before(a);
}

// Returns a shared pointer rather than a reference, so the caller can fire after the lock is
// released, even if a load replaces the entry meanwhile.
std::shared_ptr<const ExternalHookSystem> hooks_of(const CorvexaKernel& kernel) {
  const std::weak_ptr<const CorvexaKernel> owner = kernel.weak_from_this();
  if (owner.expired()) return nullptr;
  std::lock_guard lock(g_kernel_hooks_mutex);
  for (const auto& held : g_kernel_hooks) {
    if (same_owner(held.kernel, owner)) return held.hooks;
  }
  return nullptr;
}

}  // namespace

std::string_view hook_event_text(ExternalHookEvent event) {
  for (const auto& [kind, text] : kEventTexts) {
    if (kind == event) return text;
  }
  return {};
}

std::optional<ExternalHookEvent> hook_event_from_text(std::string_view text) {
  for (const auto& [kind, name] : kEventTexts) {
    if (name == text) return kind;
  }
  return std::nullopt;
}

std::expected<HookManifest, std::string> parse_hook_manifest(std::string_view text) {
  if (text.size() > kHookFileMaxBytes) {
    return std::unexpected(fmt::format("file is larger than {} bytes", kHookFileMaxBytes));
  }
  // Must come before LoadAll, which does the recursing. Each measure is compared separately: depth
  // 16 passes and 17 is refused.
  if (flow_nesting_depth(text) > kHookYamlMaxDepth || block_nesting_depth(text) > kHookYamlMaxDepth) {
    return std::unexpected(fmt::format("nesting deeper than {} levels", kHookYamlMaxDepth));
  }
  try {
    // LoadAll rather than Load, because Load would read the first document and silently ignore a
    // second one.
    const std::vector<YAML::Node> documents = YAML::LoadAll(std::string(text));
    if (documents.size() > 1) return std::unexpected(std::string("more than one YAML document"));
    // Text without a document becomes a null node, which read_manifest reports as "invalid type:
    // null, expected a map". The call sits inside the try because node access can throw too.
    return read_manifest(documents.empty() ? YAML::Node() : documents.front());
  } catch (const YAML::Exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

bool hook_pattern_matches(std::string_view pattern, std::string_view event) {
  if (pattern == "*" || pattern == event) return true;
  if (pattern.size() < 2 || !pattern.ends_with(":*")) return false;
  // Drops the ":*". `session:*` leaves "session", which equals the part of "session:end" before
  // its colon; `ses:*` leaves "ses" and does not match.
  const std::string_view prefix = pattern.substr(0, pattern.size() - 2);
  const auto colon = event.find(':');
  return colon != std::string_view::npos && event.substr(0, colon) == prefix;
}

HookCommandLine hook_command_line(const HookManifest& manifest) {
  // Tests presence, not content: `args: []` still keeps a program path containing spaces in one
  // piece.
  if (manifest.args) return {manifest.command, *manifest.args};
  const auto words = core::split_white_space(manifest.command);
  if (words.empty()) return {manifest.command, {}};
  // `notify.sh --to ops` becomes the program notify.sh with arguments --to and ops. Quotes are
  // ordinary characters, so `"a b"` splits into `"a` and `b"`.
  HookCommandLine line{std::string(words.front()), {}};
  for (std::size_t i = 1; i < words.size(); ++i) line.args.emplace_back(words[i]);
  return line;
}

ExternalHookSystem ExternalHookSystem::load(const std::filesystem::path& hooks_dir) {
  ExternalHookSystem system;
  std::error_code ec;
  if (!std::filesystem::exists(hooks_dir, ec)) {
    core::log::event(Level::Debug, "External hooks directory does not exist, skipping",
                     {{"path", hooks_dir.string()}});
    return system;
  }
  std::filesystem::directory_iterator listing(hooks_dir, ec);
  if (ec) {
    core::log::event(Level::Warn, "Failed to read hooks directory",
                     {{"path", hooks_dir.string()}, {"error", ec.message()}});
    return system;
  }
  std::vector<std::filesystem::path> dirs;
  std::size_t seen = 0;
  // Plain files count towards the limit as well as folders. Iteration uses the error-code form, so
  // a failure midway ends the listing and keeps the folders found so far.
  for (auto it = listing; it != std::filesystem::directory_iterator() && seen < kHookDirMaxEntries; it.increment(ec)) {
    if (ec) break;
    ++seen;
    std::error_code kind_ec;
    if (it->is_directory(kind_ec) && !kind_ec) dirs.push_back(it->path());
  }
  // Directory listings come in no defined order; sorting fixes the load order and with it the
  // order in which fire() starts hooks.
  std::sort(dirs.begin(), dirs.end());
  for (const auto& dir : dirs) {
    const auto file = dir / kHookFileName;
    std::error_code exists_ec;
    // A folder without a HOOK.yaml is passed over without a log line.
    if (!std::filesystem::exists(file, exists_ec)) continue;
    auto text = core::read_file_capped(file, kHookFileMaxBytes);
    if (!text) {
      core::log::event(Level::Warn, "Failed to read HOOK.yaml",
                       {{"path", file.string()}, {"error", text.error().display()}});
      continue;
    }
    if (!core::utf8_valid(*text)) {
      core::log::event(Level::Warn, "Failed to read HOOK.yaml",
                       {{"path", file.string()}, {"error", "stream did not contain valid UTF-8"}});
      continue;
    }
    auto manifest = parse_hook_manifest(*text);
    if (!manifest) {
      core::log::event(Level::Warn, "Failed to parse HOOK.yaml — skipping",
                       {{"path", file.string()}, {"error", manifest.error()}});
      continue;
    }
    // The parser requires the key but accepts an empty list. Event names are not checked against
    // the known ones; a misspelled one simply matches nothing.
    if (manifest->events.empty()) {
      core::log::event(Level::Warn, "HOOK.yaml declares no events — skipping",
                       {{"hook", manifest->name}, {"path", file.string()}});
      continue;
    }
    if (manifest->command.empty()) {
      core::log::event(Level::Warn, "HOOK.yaml has empty command — skipping",
                       {{"hook", manifest->name}, {"path", file.string()}});
      continue;
    }
    core::log::event(Level::Info, "Loaded external hook",
                     {{"hook", manifest->name},
                      {"events", dump_json(Json(manifest->events))},
                      {"command", manifest->command}});
    // Last step, because it moves the manifest that the log line above still reads.
    system.hooks_.push_back({std::move(*manifest), dir});
  }
  return system;
}

void ExternalHookSystem::fire(ExternalHookEvent event, const Json& data) const {
  // Returns before the payload is serialized, so events cost little when no hook is loaded.
  if (hooks_.empty()) return;
  const std::string event_text(hook_event_text(event));
  const std::string data_text = dump_json(data);
  for (const auto& hook : hooks_) {
    const auto& patterns = hook.manifest.events;
    // any_of stops at the first match, so a hook listing both `*` and `radur:end` runs once for
    // that event.
    const bool matches = std::any_of(patterns.begin(), patterns.end(),
                                     [&](const std::string& pattern) { return hook_pattern_matches(pattern, event_text); });
    if (!matches) continue;
    // Taken before the thread is created, which bounds the threads as well as the processes. A
    // full backlog drops this hook's run, and the loop still tries the next one.
    auto permit = try_admit_hook();
    if (!permit) {
      core::log::event(Level::Warn, fmt::format("external hook backlog full ({}); dropping event", kHookAdmissionLimit),
                       {{"hook", hook.manifest.name}, {"event", event_text}});
      continue;
    }
    // Copies the strings and moves the permit: the detached run may outlast both this call and the
    // hook system.
    HookJob job{hook.manifest.name, hook_command_line(hook.manifest), hook.dir, event_text, data_text,
                std::move(*permit)};
    // std::thread throws system_error when no thread can be started; caught here, it costs this
    // one run and the remaining hooks are still tried.
    try {
      // Each run lives on a thread of its own, never joined: the caller
      // never waits, and a run outlives nothing it borrowed.
      std::thread(fire_with_admission, std::move(job)).detach();
    } catch (const std::system_error&) {
      core::log::event(Level::Warn, "Failed to create runtime for external hook",
                       {{"hook", hook.manifest.name}, {"event", event_text}});
    }
  }
}

void fire_external_hook(CorvexaKernel& kernel, ExternalHookEvent event, const Json& data) {
  // Hook runs end in any order; the log keeps the order the events came in.
  core::log::event(Level::Debug, "External hook event", {{"event", hook_event_text(event)}, {"data", dump_json(data)}});
  if (const auto hooks = hooks_of(kernel)) hooks->fire(event, data);
}

void load_external_hooks(CorvexaKernel& kernel) {
  // Files are read before the lock is taken, so slow disk access does not hold up other kernels
  // that are firing.
  auto hooks = std::make_shared<const ExternalHookSystem>(ExternalHookSystem::load(kernel.home_dir() / "hooks"));
  std::weak_ptr<const CorvexaKernel> owner = std::as_const(kernel).weak_from_this();
  if (owner.expired()) return;  // a kernel outside a shared pointer fires nothing
  std::lock_guard lock(g_kernel_hooks_mutex);
  // Also removes this kernel's own earlier entry, so loading again replaces its hooks instead of
  // leaving a stale set that hooks_of would find first.
  std::erase_if(g_kernel_hooks, [&](const KernelHooks& held) {
    return held.kernel.expired() || same_owner(held.kernel, owner);
  });
  g_kernel_hooks.push_back({std::move(owner), std::move(hooks)});
}

}  // namespace corvexa::kernel
