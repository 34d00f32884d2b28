/*
 * Collects the texts a system prompt takes from a workspace folder, by two routes that start in
 * load_workspace_metadata. On the first, WorkspaceContext::detect finds the project kind and Git
 * flag and fills files_, and build_context_section then turns that cache into previews, refreshing
 * entries through get_file. On the second, read_identity_file reads the identity files in full,
 * with no cache. Both open files through open_inside, which holds them beneath the canonical root.
 * They differ on a file over the cap: the first route refuses it, the second cuts it.
 */
#include "runtime/context/workspace_context.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/core.h>

#include "core/fs.h"
#include "core/log.h"
#include "core/text.h"
#include "core/text_cut.h"
#include "core/utf8.h"
#include "runtime/context/bounded_read.h"

namespace corvexa::runtime::context {
namespace {

using core::log::Level;
namespace fs = std::filesystem;

// Marker files in the order they are tested; the first present decides.
struct Marker {
  std::string_view file;
  ProjectType type;
};
constexpr std::array<Marker, 8> kMarkers{{{"Cargo.toml", ProjectType::Rust},
                                          {"package.json", ProjectType::Node},
                                          {"pyproject.toml", ProjectType::Python},
                                          {"setup.py", ProjectType::Python},
                                          {"requirements.txt", ProjectType::Python},
                                          {"go.mod", ProjectType::Go},
                                          {"pom.xml", ProjectType::Java},
                                          {"build.gradle", ProjectType::Java}}};
constexpr std::array<std::string_view, 2> kDotNetExtensions{"csproj", "sln"};

constexpr std::array<std::string_view, 4> kContextFiles{"AGENTS.md", "SOUL.md", "IDENTITY.md", "HEARTBEAT.md"};

FileTime file_time(const struct stat& st) { return {st.st_mtim.tv_sec, st.st_mtim.tv_nsec}; }

// The whole of a regular file open on `fd`, as a CachedFileRead.
CachedFileRead read_open_file(const core::UniqueFd& fd, const fs::path& shown) {
  // Type, size and time are taken from the open descriptor, not from the path, so they describe
  // the very file that is read even if the path is replaced meanwhile.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return FileFailed{std::strerror(errno)};
  if (!S_ISREG(st.st_mode)) return FileFailed{"not a regular file"};
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > kContextFileCapBytes) {
    core::log::event(Level::Debug, "Skipping oversized context file", {{"path", shown}, {"size", size}});
    return FileTooLarge{};
  }
  // One byte more than allowed tells a file that grew while being read.
  auto bytes = read_at_most(fd.get(), kContextFileCapBytes + 1, static_cast<std::size_t>(size));
  if (!bytes) return FileFailed{bytes.error().message()};
  if (bytes->size() > kContextFileCapBytes) return FileFailed{"file grew while being read"};
  if (!core::utf8_valid(*bytes)) return FileFailed{"stream did not contain valid UTF-8"};
  // The time dates from before the read, so a write that changes it afterwards makes get_file read
  // the file again.
  return CachedFile{std::move(*bytes), file_time(st)};
}

// Compares whole components rather than characters, so "/ws2/a" does not count as lying under
// "/ws". A path that ends before the prefix does is outside too.
bool starts_with_components(const fs::path& path, const fs::path& prefix) {
  auto p = path.begin();
  for (auto q = prefix.begin(); q != prefix.end(); ++q, ++p) {
    if (p == path.end() || *p != *q) return false;
  }
  return true;
}

// Opens `candidate` only when, links resolved, it lies inside
// `canonical_root`; the open itself goes beneath the root by descriptor, so
// a link planted after the check is refused rather than followed.
std::variant<core::UniqueFd, FileMissing, FileFailed> open_inside(const fs::path& canonical_root,
                                                                  const fs::path& candidate) {
  std::error_code ec;
  const fs::path resolved = fs::canonical(candidate, ec);
  // Any failure to resolve counts as missing, not just an absent file; get_file then drops its
  // cached text instead of keeping it.
  if (ec) return FileMissing{};
  if (!starts_with_components(resolved, canonical_root)) return FileMissing{};
  const fs::path relative = resolved.lexically_relative(canonical_root);
  // O_NONBLOCK keeps the open from waiting for a writer when the name belongs to a FIFO.
  auto fd = core::open_beneath(canonical_root, relative, O_RDONLY | O_NONBLOCK);
  if (fd) return std::move(*fd);
  // The file can vanish between canonical() and the open; that is still a missing file, not a
  // failure.
  if (fd.error().code() == std::errc::no_such_file_or_directory) return FileMissing{};
  return FileFailed{fd.error().display()};
}

CachedFileRead read_inside(const std::optional<fs::path>& canonical_root, const fs::path& candidate) {
  if (!canonical_root) return FileMissing{};
  auto opened = open_inside(*canonical_root, candidate);
  if (auto* missing = std::get_if<FileMissing>(&opened)) return *missing;
  if (auto* failed = std::get_if<FileFailed>(&opened)) return *failed;
  return read_open_file(std::get<core::UniqueFd>(opened), candidate);
}

// Where a workspace file is looked for: inside ".identity" when that path
// can be examined (links followed), else at the root.
fs::path chosen_path(const fs::path& root, const std::string& name) {
  // Presence alone decides here. If the ".identity" copy is then refused, the copy at the root is
  // not tried, unlike in read_identity_file.
  const fs::path identity = root / kIdentityDirName / name;
  std::error_code ec;
  return fs::exists(identity, ec) ? identity : root / name;
}

std::string project_name(const fs::path& root) {
  fs::path name = root.filename();
  if (name.empty()) name = root.parent_path().filename();  // "/ws/" names "ws"
  // For "/" both file names are empty, which leads to the fixed name. File names may hold any
  // bytes, hence the UTF-8 repair below.
  if (name.empty() || name == "/") return "workspace";
  return core::utf8_repaired(name.string());
}

// True when `tail` is the start of one character that a cut split.
bool is_split_character(std::string_view tail) {
  // A UTF-8 character has at most four bytes, so an unfinished one has one to three. Example: E2
  // 82 passes, since E2 announces three bytes, two are there and 82 is a continuation byte.
  if (tail.empty() || tail.size() >= 4) return false;
  const auto lead = static_cast<unsigned char>(tail[0]);
  if (lead < 0xC2 || lead > 0xF4 || core::utf8_expected_length(lead) <= tail.size()) return false;
  for (std::size_t i = 1; i < tail.size(); ++i) {
    if (!core::is_utf8_continuation(tail[i])) return false;
  }
  return true;
}

std::string preview(const std::string& text) {
  if (text.size() <= kContextPreviewBytes) return text;
  // The dots come on top of kContextPreviewBytes and show that text was left out.
  return fmt::format("{}...", core::prefix_bytes(text, kContextPreviewBytes));
}

}  // namespace

std::string_view display_name(ProjectType type) {
  switch (type) {
    case ProjectType::Rust:
      return "Rust";
    case ProjectType::Node:
      return "Node.js";
    case ProjectType::Python:
      return "Python";
    case ProjectType::Go:
      return "Go";
    case ProjectType::Java:
      return "Java";
    case ProjectType::DotNet:
      return ".NET";
    case ProjectType::Unknown:
      break;
  }
  return "Unknown";
}

CachedFileRead read_cached_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    // Only ENOENT means missing; other errors, such as a denied permission, are reported as
    // failures so that a caller can tell them apart.
    if (errno == ENOENT) return FileMissing{};
    return FileFailed{std::strerror(errno)};
  }
  return read_open_file(core::UniqueFd(fd), path);
}

bool has_extension_in_dir(const fs::path& dir, std::string_view extension) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return false;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return false;
    const std::string name = it->path().filename().string();
    const std::size_t dot = name.rfind('.');
    // Entries are judged by name alone, so a folder called "x.sln" matches as well. For "a.b.sln"
    // the part compared is "sln".
    if (dot == std::string::npos || dot == 0) continue;  // ".sln" alone has no extension
    if (std::string_view(name).substr(dot + 1) == extension) return true;
  }
  return false;
}

WorkspaceContext WorkspaceContext::detect(fs::path root) {
  WorkspaceContext context;
  context.root_ = std::move(root);
  std::error_code ec;
  const fs::path canonical = fs::canonical(context.root_, ec);
  // When the root cannot be resolved this stays empty, and read_inside then reports every file as
  // missing.
  if (!ec) context.canonical_root_ = canonical;

  for (const Marker& marker : kMarkers) {
    if (fs::exists(context.root_ / marker.file, ec)) {
      context.project_type_ = marker.type;
      break;
    }
  }
  // .NET project files have no fixed name, so the folder has to be listed; this happens only when
  // no marker was found.
  if (context.project_type_ == ProjectType::Unknown) {
    for (std::string_view extension : kDotNetExtensions) {
      if (has_extension_in_dir(context.root_, extension)) {
        context.project_type_ = ProjectType::DotNet;
        break;
      }
    }
  }
  // symlink_status looks at the entry itself, so a ".git" that is a file or a dangling link counts
  // too.
  context.is_git_repo_ = fs::exists(fs::symlink_status(context.root_ / ".git", ec));

  for (std::string_view file : kContextFiles) {
    const std::string name(file);
    CachedFileRead read = read_inside(context.canonical_root_, chosen_path(context.root_, name));
    // A file that did not load gets no entry, and build_context_section goes by the entries, so
    // such a file is left out of the section.
    if (auto* loaded = std::get_if<CachedFile>(&read)) {
      core::log::event(Level::Debug, "Loaded workspace context file", {{"file", name}});
      context.files_.insert_or_assign(name, std::move(*loaded));
    }
  }
  return context;
}

std::optional<std::string> WorkspaceContext::get_file(const std::string& name) {
  const auto cached = files_.find(name);
  const auto cached_text = [&]() -> std::optional<std::string> {
    if (cached == files_.end()) return std::nullopt;
    return cached->second.content;
  };

  const fs::path identity = root_ / kIdentityDirName / name;
  std::error_code ec;
  const bool in_identity = fs::exists(identity, ec);
  // With this error it is unknown which of the two places applies. Falling through to the root
  // could swap in a different file's text, so the cached text stands.
  if (ec && ec != std::errc::no_such_file_or_directory) {
    core::log::event(Level::Debug, "Keeping cached workspace context after identity-path lookup failure",
                     {{"path", identity}, {"error", ec.message()}});
    return cached_text();
  }
  const fs::path path = in_identity ? identity : root_ / name;

  struct stat st {};
  // Times are compared for equality, not order, so a file replaced by an older one is read again
  // as well.
  if (cached != files_.end() && ::stat(path.c_str(), &st) == 0 && file_time(st) == cached->second.modified) {
    return cached->second.content;
  }
  CachedFileRead read = read_inside(canonical_root_, path);
  if (auto* loaded = std::get_if<CachedFile>(&read)) {
    // The copy must come first, because the next line moves the content into the cache.
    std::string text = loaded->content;
    files_.insert_or_assign(name, std::move(*loaded));
    return text;
  }
  // A failed read says nothing about the file being gone, so the last good text is kept and the
  // next call tries again.
  if (auto* failed = std::get_if<FileFailed>(&read)) {
    core::log::event(Level::Debug, "Keeping cached workspace context after refresh failure",
                     {{"path", path}, {"error", failed->error}});
    return cached_text();
  }
  // What remains is a missing or an oversized file. Its old text no longer holds, so the entry
  // goes.
  if (cached != files_.end()) files_.erase(cached);
  return std::nullopt;
}

std::string WorkspaceContext::build_context_section() {
  std::vector<std::string> parts;
  parts.push_back(
      fmt::format("## Workspace Context\n- Project: {} ({})", project_name(root_), display_name(project_type_)));
  if (is_git_repo_) parts.emplace_back("- Git repository: yes");
  // The names are copied first because get_file may erase an entry, which would invalidate an
  // iterator standing on it. The map's order makes the sections come out sorted by name.
  std::vector<std::string> names;
  for (const auto& [name, file] : files_) names.push_back(name);
  for (const std::string& name : names) {
    if (auto text = get_file(name)) parts.push_back(fmt::format("### {}\n{}", name, preview(*text)));
  }
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '\n';
    out += parts[i];
  }
  return out;
}

std::optional<std::string> read_identity_file(const fs::path& workspace, std::string_view name) {
  std::error_code ec;
  const fs::path canonical = fs::canonical(workspace, ec);
  if (ec) return std::nullopt;
  // Whatever rules out the first candidate, be it absence, a read error, bad UTF-8 or blank text,
  // moves on to the one at the root.
  for (const fs::path& candidate : {workspace / kIdentityDirName / name, workspace / name}) {
    auto opened = open_inside(canonical, candidate);
    auto* fd = std::get_if<core::UniqueFd>(&opened);
    if (!fd) continue;
    auto bytes = read_at_most(fd->get(), kContextFileCapBytes + 1, kContextFileCapBytes + 1);
    if (!bytes) continue;
    const bool cut = bytes->size() > kContextFileCapBytes;
    if (cut) bytes->resize(kContextFileCapBytes);
    const std::size_t valid = valid_utf8_prefix(*bytes);
    // Invalid bytes are tolerated only where the cap split a character. If the cap falls after two
    // bytes of a three-byte character, `valid` is the cap minus 2 and the resize drops both bytes.
    // The same tail at the end of an uncut file rejects it.
    if (valid != bytes->size() && !(cut && is_split_character(std::string_view(*bytes).substr(valid)))) continue;
    bytes->resize(valid);
    if (core::is_blank(*bytes)) continue;
    return std::move(*bytes);
  }
  return std::nullopt;
}

CachedWorkspaceMetadata load_workspace_metadata(const fs::path& workspace, bool include_heartbeat) {
  CachedWorkspaceMetadata metadata;
  WorkspaceContext context = WorkspaceContext::detect(workspace);
  metadata.workspace_context = context.build_context_section();
  metadata.soul_md = read_identity_file(workspace, "SOUL.md");
  metadata.user_md = read_identity_file(workspace, "USER.md");
  metadata.memory_md = read_identity_file(workspace, "MEMORY.md");
  metadata.agents_md = read_identity_file(workspace, "AGENTS.md");
  metadata.bootstrap_md = read_identity_file(workspace, "BOOTSTRAP.md");
  metadata.identity_md = read_identity_file(workspace, "IDENTITY.md");
  // The flag governs the full text only; the workspace section may still hold a preview of
  // HEARTBEAT.md.
  if (include_heartbeat) metadata.heartbeat_md = read_identity_file(workspace, "HEARTBEAT.md");
  metadata.tools_md = read_identity_file(workspace, "TOOLS.md");
  metadata.created_at = std::chrono::steady_clock::now();
  return metadata;
}

}  // namespace corvexa::runtime::context
