#include "kernel/registry/workspaces.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "core/fs.h"
#include "core/owner_only.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "core/text_cut.h"
#include "core/time.h"
#include "types/config/kernel_config.h"

namespace corvexa::kernel {

namespace fs = std::filesystem;
using types::CorvexaError;
using types::kAgentWorkspacesDir;
using types::kHandWorkspacesDir;

std::string safe_path_component(std::string_view text, std::string_view fallback) {
  std::string out;
  for (const char c : text) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_';
    if (keep) out.push_back(c);
  }
  return out.empty() ? std::string(fallback) : out;
}

namespace {

bool has_parent_component(const fs::path& p) {
  for (const auto& part : p) {
    if (part == "..") return true;
  }
  return false;
}

// `path` without a trailing separator, so that "a/b/" and "a/b" compare equal.
fs::path without_trailing_separator(fs::path path) {
  path = path.lexically_normal();
  if (!path.has_filename() && path.has_parent_path() && path != path.root_path()) path = path.parent_path();
  return path;
}

// Refuses a place in the area that is not the agent's alone: the area's
// root, the folder of every agent's workspace (or of every hand's), and the
// workspace of another agent. Compared as written; the caller compares the
// resolved form too.
std::expected<void, CorvexaError> check_own_place(const fs::path& area, const fs::path& place, std::string_view owner,
                                                  std::string_view shown) {
  const fs::path root = without_trailing_separator(area);
  const fs::path at = without_trailing_separator(place);
  if (at == root) {
    return std::unexpected(CorvexaError::invalid_input(
        fmt::format("Workspace path {} is the shared workspace area itself, not a folder in it", shown)));
  }
  const fs::path agents = root / kAgentWorkspacesDir;
  const fs::path hands = root / kHandWorkspacesDir;
  const bool in_agents = core::is_within(agents, at);
  if ((in_agents && !core::is_within(agents / owner, at)) || core::is_within(hands, at)) {
    return std::unexpected(CorvexaError::invalid_input(
        fmt::format("Workspace path {} lies in another agent's workspace under {}", shown, root.string())));
  }
  return {};
}

}  // namespace

std::expected<fs::path, CorvexaError> resolve_workspace_dir(const fs::path& base,
                                                            const std::optional<std::string>& requested,
                                                            std::string_view name, const types::RadurId& id) {
  const std::string own = safe_path_component(name, id.to_string());
  if (!requested) return base / own;
  const fs::path asked(*requested);
  if (asked.empty() || has_parent_component(asked)) {
    return std::unexpected(CorvexaError::invalid_input(fmt::format("Invalid workspace path: {}", *requested)));
  }
  if (asked.is_absolute() && !core::is_within(without_trailing_separator(base), without_trailing_separator(asked))) {
    return std::unexpected(
        CorvexaError::invalid_input(fmt::format("Workspace path {} lies outside {}", asked.string(), base.string())));
  }
  const fs::path place = asked.is_absolute() ? asked.lexically_normal() : (base / asked).lexically_normal();
  if (auto ok = check_own_place(base, place, own, *requested); !ok) return std::unexpected(std::move(ok.error()));
  // Links in the area are followed: the place they lead to must pass too.
  std::error_code ec;
  const fs::path real_base = fs::weakly_canonical(base, ec);
  const fs::path real_place = ec ? fs::path() : fs::weakly_canonical(place, ec);
  if (ec) return std::unexpected(CorvexaError::io(ec));
  if (!core::is_within(without_trailing_separator(real_base), without_trailing_separator(real_place))) {
    return std::unexpected(CorvexaError::invalid_input(
        fmt::format("Workspace path {} leads outside {} through a link", *requested, base.string())));
  }
  if (auto ok = check_own_place(real_base, real_place, own, *requested); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  return without_trailing_separator(place);
}

std::vector<std::pair<std::string, fs::path>> ensure_named_workspaces(const fs::path& root,
                                                                      const types::RadurManifest& manifest,
                                                                      const types::RadurId& id) {
  std::vector<std::pair<std::string, fs::path>> out;
  for (const auto& [alias, decl] : manifest.workspaces) {
    if (!decl.path) continue;
    auto dir = resolve_workspace_dir(root, decl.path, manifest.name, id);
    std::error_code ec;
    if (dir) fs::create_directories(*dir, ec);
    if (!dir || ec) {
      core::log::event(core::log::Level::Warn, "Skipping named workspace",
                       {{"radur", manifest.name},
                        {"workspace", alias},
                        {"error", dir ? ec.message() : dir.error().display()}});
      continue;
    }
    out.emplace_back(alias, std::move(*dir));
  }
  return out;
}

std::expected<fs::path, CorvexaError> backfill_workspace_dir(const types::KernelConfig& config,
                                                             const std::vector<std::string>& tags,
                                                             std::string_view name, const types::RadurId& id) {
  const auto tag_after = [&](std::string_view prefix) -> std::optional<std::string_view> {
    for (const auto& tag : tags) {
      if (tag.starts_with(prefix)) return std::string_view(tag).substr(prefix.size());
    }
    return std::nullopt;
  };
  const auto hand = tag_after("hand:");
  const auto role = tag_after("hand_role:");
  if (hand && role) {
    const fs::path dir =
        config.effective_hands_workspaces_dir() / safe_path_component(*hand, "hand") / safe_path_component(*role, "radur");
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(CorvexaError::io(ec));
    return dir;
  }
  return resolve_workspace_dir(config.effective_radur_workspaces_dir(), std::nullopt, name, id);
}

void migrate_identity_files(const fs::path& workspace) {
  const fs::path dir = workspace / ".identity";
  std::error_code ec;
  fs::create_directories(dir, ec);
  for (const auto name : kIdentityFileNames) {
    const fs::path from = workspace / name;
    const fs::path to = dir / name;
    if (!fs::is_regular_file(fs::symlink_status(from, ec)) || fs::exists(fs::symlink_status(to, ec))) continue;
    fs::rename(from, to, ec);
    if (ec) {
      core::log::event(core::log::Level::Warn, fmt::format("Failed to migrate identity file: {}", ec.message()),
                       {{"src", from}, {"dest", to}});
    }
  }
}

std::expected<void, CorvexaError> ensure_workspace(const fs::path& workspace) {
  static constexpr std::array<std::string_view, 7> kDirs = {".identity", "data", "output", "sessions",
                                                            "skills",    "logs", "memory"};
  // Folders 0700 and files 0600: a workspace holds the agent's memory and
  // whatever its tools wrote, which no other user may read.
  for (const auto dir : kDirs) {
    if (auto made = core::create_private_directories(workspace / dir); !made) {
      return std::unexpected(CorvexaError::io(made.error().code()));
    }
  }
  Json meta;
  meta["created_at"] = core::format_rfc3339(core::now_utc());
  meta["workspace"] = workspace.string();
  if (auto written = core::atomic_write(workspace / "RADUR.json", meta.dump(2), core::FileMode::Secret); !written) {
    return std::unexpected(CorvexaError::internal(written.error().display()));
  }
  return {};
}

namespace {

constexpr std::string_view kAgentsGuide =
    "# Radur Behavioral Guidelines\n"
    "\n"
    "## Core Principles\n"
    "- Act first, narrate second. Use tools to accomplish tasks rather than describing what you would do.\n"
    "- Batch tool calls when possible — don't output reasoning between each call.\n"
    "- When a task is ambiguous, ask ONE clarifying question, not five.\n"
    "- Store important context in memory (memory_store) proactively.\n"
    "- Search memory (memory_recall) before asking the user for context they may have given before.\n"
    "\n"
    "## Tool Usage Protocols\n"
    "- file_read BEFORE file_write — always understand what exists.\n"
    "- web_search for current info, web_fetch for specific URLs.\n"
    "- browser_* for interactive sites that need clicks and forms.\n"
    "- shell_exec: explain destructive commands before running them.\n"
    "\n"
    "## Response Style\n"
    "- Lead with the answer or result, not process narration.\n"
    "- Keep responses concise unless the user asks for detail.\n"
    "- Use formatting (headers, lists, code blocks) for readability.\n"
    "- If a task fails, explain what went wrong and suggest alternatives.\n";

constexpr std::string_view kHeartbeatChecklist =
    "# Heartbeat Checklist\n<!-- Proactive reminders to check during heartbeat cycles -->\n\n## Every Heartbeat\n"
    "- [ ] Check for pending tasks or messages\n- [ ] Review memory for stale items\n\n## Daily\n"
    "- [ ] Summarize today's activity for the user\n\n## Weekly\n- [ ] Archive old sessions and clean up memory\n";

std::string bootstrap_protocol(std::string_view name) {
  return fmt::format(
      "# First-Run Bootstrap\n"
      "\n"
      "On your FIRST conversation with a new user, follow this protocol:\n"
      "\n"
      "1. **Greet** — Introduce yourself as {} with a one-line summary of what you can do.\n"
      "2. **Discover** — Ask the user's name and one key preference (e.g., communication style, main use case).\n"
      "3. **Store** — Use memory_store to save: user_name, their preference, and first_interaction.\n"
      "4. **Orient** — Briefly explain what you can help with, in 2-3 bullet points.\n"
      "5. **Serve** — If the user's first message already contains a request, handle it immediately.\n"
      "\n"
      "After bootstrap, this protocol is complete. Focus entirely on the user's needs.\n",
      name);
}

// Writes `content` to `path` only when nothing exists there, so a file the
// user edited is never replaced. A write that fails midway removes the
// partial file (the next spawn writes it again); nothing fails the spawn.
void create_new_or_cleanup(const fs::path& path, std::string_view content, std::string_view label) {
  core::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return;
  std::string_view rest = content;
  while (!rest.empty()) {
    const ssize_t written = ::write(fd.get(), rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      const std::string error = written < 0 ? std::strerror(errno) : "short write";
      core::log::event(core::log::Level::Warn,
                       fmt::format("Failed to write {}; removing partial file so next spawn retries", label),
                       {{"path", path}, {"error", error}});
      std::error_code ignored;
      fs::remove(path, ignored);
      return;
    }
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

std::expected<void, CorvexaError> generate_identity_files(const fs::path& workspace,
                                                          const types::RadurManifest& manifest) {
  const fs::path dir = workspace / ".identity";
  std::error_code ec;
  fs::create_directories(dir, ec);
  const std::string description =
      manifest.description.empty() ? std::string("You are a helpful AI agent.") : manifest.description;
  const std::array<std::pair<std::string_view, std::string>, 6> missing_only = {{
      {"SOUL.md", fmt::format("# Soul\nYou are {}. {}\nBe genuinely helpful. Have opinions. Be resourceful before "
                              "asking.\nTreat user data with respect — you are a guest in their life.\n",
                              manifest.name, description)},
      {"USER.md", "# User\n<!-- Updated by the agent as it learns about the user -->\n- Name:\n- Timezone:\n- "
                  "Preferences:\n"},
      {"MEMORY.md", "# Long-Term Memory\n<!-- Curated knowledge the agent preserves across sessions -->\n"},
      {"AGENTS.md", std::string(kAgentsGuide)},
      {"BOOTSTRAP.md", bootstrap_protocol(manifest.name)},
      {"IDENTITY.md", fmt::format("---\nname: {}\narchetype: assistant\nvibe: helpful\ngreeting_style: warm\n---\n"
                                  "# Identity\n<!-- Personality at a glance. Edit these fields freely. -->\n",
                                  manifest.name)},
  }};
  for (const auto& [file, text] : missing_only) create_new_or_cleanup(dir / file, text, "identity file");
  const std::string tools =
      "# Tools & Environment\n<!-- Auto-generated by Corvexa — do not edit manually, changes will be overwritten "
      "on spawn -->\n";
  if (auto written = core::atomic_write(dir / "TOOLS.md", tools, core::FileMode::Secret); !written) {
    core::log::event(core::log::Level::Error, "Failed to write TOOLS.md (atomic write); agent prompt may be stale",
                     {{"path", dir / "TOOLS.md"}, {"error", written.error().display()}});
  }
  if (manifest.autonomous) create_new_or_cleanup(dir / "HEARTBEAT.md", kHeartbeatChecklist, "identity file");
  return {};
}

void append_daily_memory_log(const std::filesystem::path& workspace, std::string_view reply) {
  const std::string_view trimmed = core::trim_white_space(reply);
  if (trimmed.empty()) return;
  using namespace std::chrono;
  const auto now = floor<seconds>(system_clock::now());
  const year_month_day day{floor<days>(now)};
  const hh_mm_ss time{now - floor<days>(now)};
  const std::string name = fmt::format("{:04}-{:02}-{:02}.md", static_cast<int>(day.year()),
                                       static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
  const fs::path relative = fs::path("memory") / name;
  auto fd = core::open_beneath(workspace, relative, O_WRONLY | O_APPEND | O_CREAT, 0666);
  if (!fd) return;
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (static_cast<std::uintmax_t>(st.st_size) > kDailyMemoryLogMaxBytes) return;
  const std::string entry = fmt::format("\n## {:02}:{:02}:{:02}\n{}\n\n", time.hours().count(), time.minutes().count(),
                                        time.seconds().count(), core::prefix_bytes(trimmed, kDailyMemoryLogEntryBytes));
  std::string_view rest = entry;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd->get(), rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace corvexa::kernel
