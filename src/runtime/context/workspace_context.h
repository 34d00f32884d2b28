#pragma once

// Workspace metadata for an agent's system prompt: the project's name and
// kind (from marker files), whether it is a Git repository, short previews of
// its context files, and the full text of its identity files. Every file is
// looked for first in the workspace's ".identity" folder, then at its root,
// and is read only when, with symbolic links resolved, it lies inside the
// workspace; every text is bounded (kContextFileCapBytes per file,
// kContextPreviewBytes per preview).
//
// Threading: the free functions may be called from any thread; one
// WorkspaceContext is used by one thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "runtime/context/radur_context.h"

namespace corvexa::runtime::context {

// Bytes of a context file shown in the workspace section.
inline constexpr std::size_t kContextPreviewBytes = 200;

enum class ProjectType : std::uint8_t { Rust, Node, Python, Go, Java, DotNet, Unknown };

// "Rust", "Node.js", "Python", "Go", "Java", ".NET", "Unknown".
std::string_view display_name(ProjectType type);

// A modification time as the file system reports it.
struct FileTime {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
  friend bool operator==(const FileTime&, const FileTime&) = default;
};

// One file's text with the modification time it was read at.
struct CachedFile {
  std::string content;
  FileTime modified;
};

// What read_cached_file found.
struct FileMissing {};
struct FileTooLarge {};
struct FileFailed {
  std::string error;
};
using CachedFileRead = std::variant<CachedFile, FileMissing, FileTooLarge, FileFailed>;

// Reads the file at `path` (links followed): missing, larger than
// kContextFileCapBytes (logged at debug level, not read), failed (an I/O
// error, not a regular file, or text that is not UTF-8), or loaded with the
// modification time of the same examination that checked its size. Callers
// apply their own containment rule first.
CachedFileRead read_cached_file(const std::filesystem::path& path);

// True when `dir` directly holds an entry whose extension (after the last
// "."; a name starting with "." and holding no other has none) equals
// `extension` byte for byte. False when the folder cannot be listed.
bool has_extension_in_dir(const std::filesystem::path& dir, std::string_view extension);

// The view of one workspace during one metadata build.
class WorkspaceContext {
 public:
  // Project kind, Git flag and the first load of the context files.
  static WorkspaceContext detect(std::filesystem::path root);

  // The "## Workspace Context" section, refreshing each cached file.
  std::string build_context_section();

  // The file's current text, re-read when its modification time changed;
  // nothing when it is gone, too large or outside the workspace.
  std::optional<std::string> get_file(const std::string& name);

  const std::filesystem::path& root() const { return root_; }
  ProjectType project_type() const { return project_type_; }
  bool is_git_repo() const { return is_git_repo_; }
  const std::map<std::string, CachedFile>& files() const { return files_; }

 private:
  std::filesystem::path root_;
  std::optional<std::filesystem::path> canonical_root_;
  ProjectType project_type_ = ProjectType::Unknown;
  bool is_git_repo_ = false;
  std::map<std::string, CachedFile> files_;
};

// The prompt texts of one workspace, kept by the kernel for a short while.
struct CachedWorkspaceMetadata {
  std::optional<std::string> workspace_context;
  std::optional<std::string> soul_md;
  std::optional<std::string> user_md;
  std::optional<std::string> memory_md;
  std::optional<std::string> agents_md;
  std::optional<std::string> bootstrap_md;
  std::optional<std::string> identity_md;
  std::optional<std::string> heartbeat_md;  // only when asked for
  std::optional<std::string> tools_md;
  std::chrono::steady_clock::time_point created_at;
};

// The text of an identity file: the first of "<workspace>/.identity/<name>"
// and "<workspace>/<name>" that lies inside the workspace (links resolved)
// and holds non-blank UTF-8, cut to kContextFileCapBytes. Nothing otherwise.
std::optional<std::string> read_identity_file(const std::filesystem::path& workspace, std::string_view name);

// The section and the identity files of `workspace`; never fails.
CachedWorkspaceMetadata load_workspace_metadata(const std::filesystem::path& workspace, bool include_heartbeat);

}  // namespace corvexa::runtime::context
