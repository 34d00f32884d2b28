#include "core/fs.h"
#include "core/fs_capped.h"
#include "core/fs_staged.h"
#include "core/log.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fmt/core.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <iterator>
#include <optional>
#include <random>
#include <utility>

namespace corvexa::core {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

std::error_code write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// A name for the temporary sibling that no other writer picks: hidden, short
// whatever the target's name (so a target name near the file system's limit
// still works), with the process id, a counter and random bits.
std::string temporary_name() {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937_64 random{std::random_device{}()};
  return fmt::format(".tmp-{}-{}-{:016x}", ::getpid(), counter.fetch_add(1, std::memory_order_relaxed),
                     random());
}

// Set by tests to make the next folder flush fail with this error.
std::atomic<int> g_folder_flush_failure{0};

// Flushes the folder holding a renamed file so the rename itself survives a
// crash. File systems that cannot flush a folder answer EINVAL, which is
// accepted: there is nothing more to do on them.
std::error_code sync_folder(int folder_fd) {
  if (const int forced = g_folder_flush_failure.exchange(0); forced != 0) {
    return {forced, std::system_category()};
  }
  if (::fsync(folder_fd) != 0 && errno != EINVAL) return last_error();
  return {};
}

FsError refusal(const fs::path& path, std::string reason) {
  return FsError("refusing", path, std::make_error_code(std::errc::permission_denied),
                 std::move(reason));
}

constexpr std::string_view kLeavesFolder = "it leads outside its folder";
constexpr std::string_view kDanglingLink = "it passes through a symbolic link that points nowhere";
constexpr std::string_view kNoRoot = "no root folder was given";
constexpr std::string_view kRelativeRoot = "the root folder is not an absolute path";
// Folders made on the way to a private one; the umask may narrow it.
constexpr mode_t kOrdinaryFolderMode = 0755;
constexpr std::string_view kAbsolute = "an absolute path is not allowed here";
constexpr std::string_view kThroughLink = "it passes through a symbolic link";

// The checks shared by confine_path and open_beneath: answers the lexically
// normal form of `relative` ("" for the root itself), or the refusal.
std::expected<fs::path, FsError> normal_relative(const fs::path& root, const fs::path& relative) {
  if (root.empty()) return std::unexpected(refusal(relative, std::string(kNoRoot)));
  if (relative.has_root_path()) return std::unexpected(refusal(relative, std::string(kAbsolute)));
  fs::path normal = relative.lexically_normal();
  if (!normal.empty() && *normal.begin() == "..") {
    return std::unexpected(refusal(relative, std::string(kLeavesFolder)));
  }
  if (normal == ".") normal.clear();
  // "a/b/" names the folder "a/b".
  if (!normal.empty() && !normal.has_filename()) normal = normal.parent_path();
  return normal;
}

UniqueFd open_root(const fs::path& root) {
  return UniqueFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// The error of a failed open below the root: a symbolic link met on the way
// is a refusal, anything else the system's own error.
FsError open_failure(const fs::path& relative, int error) {
  if (error == ELOOP || error == EXDEV) return refusal(relative, std::string(kThroughLink));
  return FsError("cannot open", relative, {error, std::system_category()});
}

std::atomic<bool> g_openat2_missing{false};  // set once the kernel answered ENOSYS

std::optional<std::expected<UniqueFd, FsError>> open_by_openat2(int root_fd, const fs::path& normal,
                                                                const fs::path& relative, int flags,
                                                                mode_t mode) {
  if (g_openat2_missing.load(std::memory_order_relaxed)) return std::nullopt;
  struct open_how how {};
  how.flags = static_cast<std::uint64_t>(flags);
  how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const char* name = normal.empty() ? "." : normal.c_str();
  for (;;) {
    const long fd = ::syscall(SYS_openat2, root_fd, name, &how, sizeof how);
    if (fd >= 0) return UniqueFd(static_cast<int>(fd));
    if (errno == EINTR || errno == EAGAIN) continue;
    if (errno == ENOSYS) {
      // No openat2 in this kernel: walk instead from now on.
      g_openat2_missing.store(true, std::memory_order_relaxed);
      return std::nullopt;
    }
    return std::unexpected(open_failure(relative, errno));
  }
}

std::expected<UniqueFd, FsError> walk_beneath(int root_fd, const fs::path& normal, const fs::path& relative,
                                              int flags, mode_t mode) {
  if (normal.empty()) {
    UniqueFd fd(::openat(root_fd, ".", flags, mode));
    if (!fd.valid()) return std::unexpected(open_failure(relative, errno));
    return fd;
  }
  UniqueFd folder;
  int at = root_fd;
  auto component = normal.begin();
  for (auto next = std::next(component); next != normal.end(); component = next++) {
    // O_NOFOLLOW with O_DIRECTORY fails on a link (ELOOP or ENOTDIR).
    UniqueFd step(::openat(at, component->c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!step.valid()) {
      const int error = errno;
      struct stat info {};
      if (error == ENOTDIR && ::fstatat(at, component->c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(info.st_mode)) {
        return std::unexpected(refusal(relative, std::string(kThroughLink)));
      }
      return std::unexpected(open_failure(relative, error));
    }
    folder = std::move(step);
    at = folder.get();
  }
  UniqueFd fd(::openat(at, component->c_str(), flags, mode));
  if (!fd.valid()) return std::unexpected(open_failure(relative, errno));
  return fd;
}

std::expected<UniqueFd, FsError> open_beneath_with(const fs::path& root, const fs::path& relative, int flags,
                                                   mode_t mode, bool allow_openat2) {
  auto normal = normal_relative(root, relative);
  if (!normal) return std::unexpected(std::move(normal.error()));
  UniqueFd root_fd = open_root(root);
  if (!root_fd.valid()) return std::unexpected(FsError("cannot open folder", root, last_error()));
  flags |= O_CLOEXEC | O_NOFOLLOW;
  if (allow_openat2) {
    if (auto opened = open_by_openat2(root_fd.get(), *normal, relative, flags, mode)) return std::move(*opened);
  }
  return walk_beneath(root_fd.get(), *normal, relative, flags, mode);
}

}  // namespace

bool is_within(const fs::path& outer, const fs::path& inner) {
  auto i = inner.begin();
  for (const fs::path& component : outer) {
    if (component.empty()) continue;  // a trailing separator of `outer`
    if (i == inner.end() || component != *i) return false;
    ++i;
  }
  return true;
}

std::error_code UniqueFd::close() {
  const int fd = std::exchange(fd_, -1);
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return last_error();
  return {};
}

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

void fail_next_folder_flush_for_testing(std::error_code code) { g_folder_flush_failure = code.value(); }

std::string FsError::display() const {
  return fmt::format("{} '{}': {}", action_, path_.string(),
                     reason_.empty() ? code_.message() : reason_);
}

namespace {

// The body of atomic_write and atomic_write_staged: `next_name` gives the
// temporary sibling's name for each attempt, and answers none when no
// further attempt is wanted after a name clash.
// How write_through_sibling sets the mode: as FileMode says, or (Exact) as
// a replaced regular file had it, else exactly 0600 whatever the umask.
enum class ModeRule { Normal, Secret, Exact };

ModeRule rule_of(FileMode mode) { return mode == FileMode::Secret ? ModeRule::Secret : ModeRule::Normal; }

template <class NextName>
std::expected<void, FsError> write_through_sibling(const fs::path& path, std::string_view bytes, ModeRule mode,
                                                   NextName next_name) {
  const fs::path parent = path.parent_path();
  UniqueFd folder(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return std::unexpected(FsError("cannot write", path, last_error()));
  const std::string target = path.filename().string();

  // A Normal write over an existing regular file keeps its mode (a link in
  // the target's place is replaced, so its own mode does not count).
  std::optional<mode_t> kept_mode;
  if (mode != ModeRule::Secret) {
    struct stat existing {};
    if (::fstatat(folder.get(), target.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(existing.st_mode)) {
      kept_mode = existing.st_mode & 07777;
    }
  }
  // Set explicitly, so the umask takes nothing from it.
  if (mode == ModeRule::Exact && !kept_mode) kept_mode = 0600;
  // Created 0600 when a mode is applied later, so the file is never wider
  // than either mode in between.
  const mode_t create_mode = mode == ModeRule::Secret || kept_mode ? 0600 : 0644;

  std::string temporary;
  int raw = -1;
  // O_EXCL refuses a name that exists, so a planted file or link is never
  // written through.
  while (raw < 0) {
    std::optional<std::string> name = next_name();
    if (!name) break;
    temporary = std::move(*name);
    raw = ::openat(folder.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                   create_mode);
    if (raw < 0 && errno != EEXIST) break;
  }
  if (raw < 0) return std::unexpected(FsError("cannot write", path, last_error()));
  UniqueFd fd(raw);

  auto fail = [&](std::error_code code) {
    fd.reset();
    ::unlinkat(folder.get(), temporary.c_str(), 0);
    return std::unexpected(FsError("cannot write", path, code));
  };
  if (kept_mode && ::fchmod(fd.get(), *kept_mode) != 0) return fail(last_error());
  if (auto code = write_all(fd.get(), bytes)) return fail(code);
  if (::fsync(fd.get()) != 0) return fail(last_error());
  if (auto code = fd.close()) return fail(code);
  if (::renameat(folder.get(), temporary.c_str(), folder.get(), target.c_str()) != 0) return fail(last_error());
  if (auto code = sync_folder(folder.get())) {
    return std::unexpected(FsError(std::string(kReplacedButNotFlushed), path, code));
  }
  return {};
}

}  // namespace

std::expected<void, FsError> atomic_write(const fs::path& path, std::string_view bytes,
                                          FileMode mode) {
  // A clash with another writer just picks a new name, a few times over.
  int attempts = 0;
  return write_through_sibling(path, bytes, rule_of(mode), [&]() -> std::optional<std::string> {
    if (attempts++ == 16) return std::nullopt;
    return temporary_name();
  });
}

namespace {

std::expected<void, FsError> write_staged(const fs::path& path, std::string_view bytes,
                                          std::string_view temporary_name, ModeRule mode) {
  bool named = false;
  return write_through_sibling(path, bytes, mode, [&]() -> std::optional<std::string> {
    if (std::exchange(named, true)) return std::nullopt;
    return std::string(temporary_name);
  });
}

}  // namespace

std::expected<void, FsError> atomic_write_staged(const fs::path& path, std::string_view bytes,
                                                 std::string_view temporary_name) {
  return write_staged(path, bytes, temporary_name, ModeRule::Normal);
}

std::expected<void, FsError> durable_atomic_write(const fs::path& path, std::string_view bytes) {
  const fs::path name = path.filename();
  if (name.empty() || name == "." || name == "..") {
    return std::unexpected(FsError("cannot write", path, std::make_error_code(std::errc::invalid_argument),
                                   std::string(kNoFileNameReason)));
  }
  static std::atomic<std::uint64_t> sequence{0};
  const std::string temporary =
      fmt::format("{}.{}.{}.tmp", name.string(), ::getpid(), sequence.fetch_add(1, std::memory_order_relaxed));
  auto written = write_staged(path, bytes, temporary, ModeRule::Exact);
  // The new content is in place: a folder that cannot be flushed only
  // leaves the rename less durable.
  if (!written && written.error().action() == kReplacedButNotFlushed) {
    log::event(log::Level::Warn, "MCP config was published but its parent directory could not be synced",
               {{"path", path}, {"error", written.error().code().message()}});
    return {};
  }
  return written;
}

std::expected<std::string, FsError> read_file(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(FsError("cannot read", path, last_error()));
  std::string content;
  struct stat info {};
  if (::fstat(fd.get(), &info) == 0 && info.st_size > 0) {
    content.reserve(static_cast<std::size_t>(info.st_size));
  }
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(FsError("cannot read", path, last_error()));
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return content;
}

std::expected<std::string, FsError> read_regular_file(const UniqueFd& fd, const fs::path& shown,
                                                      std::size_t max_bytes, std::stop_token stop) {
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(FsError("cannot read", shown, last_error()));
  if (!S_ISREG(info.st_mode)) return std::unexpected(refusal(shown, "it is not a regular file"));
  const auto too_large = [&] {
    return refusal(shown, fmt::format("it is larger than {} bytes", max_bytes));
  };
  if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) return std::unexpected(too_large());
  std::string content;
  content.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    if (stop.stop_requested()) {
      return std::unexpected(FsError("cannot read", shown, std::make_error_code(std::errc::operation_canceled)));
    }
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(FsError("cannot read", shown, last_error()));
    }
    if (content.size() + static_cast<std::size_t>(n) > max_bytes) return std::unexpected(too_large());
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return content;
}

std::expected<std::string, FsError> read_file_capped(const fs::path& path, std::size_t max_bytes) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return std::unexpected(FsError("cannot read", path, last_error()));
  return read_regular_file(fd, path, max_bytes);
}

namespace {

// Creates the missing folders of `path` as ordinary ones, mode 0755 less the
// umask: even under a umask of 0 none is left open to others.
std::expected<void, FsError> create_parents(const fs::path& path) {
  std::error_code code;
  if (fs::is_directory(path, code)) return {};
  fs::path partial;
  for (const fs::path& part : path) {
    partial /= part;
    if (::mkdir(partial.c_str(), kOrdinaryFolderMode) != 0 && errno != EEXIST) {
      return std::unexpected(FsError("cannot create folder", partial, last_error()));
    }
  }
  return {};
}

// The nearest folder above `path` that anyone may write to and that lacks
// the sticky bit: anyone could rename what lies in it and put their own
// folder in its place. None when every folder above is safe.
std::optional<fs::path> open_ancestor(const fs::path& path) {
  std::error_code code;
  const fs::path absolute = fs::absolute(path, code).lexically_normal();
  if (code) return std::nullopt;
  for (fs::path above = absolute.parent_path(); !above.empty(); above = above.parent_path()) {
    struct stat info {};
    if (::stat(above.c_str(), &info) == 0 && (info.st_mode & S_IWOTH) != 0 && (info.st_mode & S_ISVTX) == 0) {
      return above;
    }
    if (above == above.root_path()) break;
  }
  return std::nullopt;
}

}  // namespace

std::expected<void, FsError> ensure_private_dir(const fs::path& given, PrivateDirCheck check) {
  // "a/b/" names the folder "a/b": without this its parent would be "a/b"
  // itself, made as an ordinary folder.
  fs::path path = given;
  while (!path.empty() && !path.has_filename() && path != path.root_path()) path = path.parent_path();
  const fs::path parent = path.parent_path();
  if (!parent.empty()) {
    if (auto made = create_parents(parent); !made) return std::unexpected(std::move(made.error()));
  }
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(FsError("cannot create folder", path, last_error()));
  }
  // lstat, not stat: a link planted where the folder should be is refused, not
  // followed to wherever it points.
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    return std::unexpected(FsError("cannot inspect folder", path, last_error()));
  }
  if (S_ISLNK(info.st_mode)) return std::unexpected(refusal(path, "it is a symbolic link"));
  if (!S_ISDIR(info.st_mode)) return std::unexpected(refusal(path, "it is not a folder"));
  if (info.st_uid != ::geteuid()) {
    return std::unexpected(refusal(path, "it is owned by another user"));
  }
  if (check == PrivateDirCheck::NoAccessByOthers && (info.st_mode & 077) != 0) {
    return std::unexpected(refusal(path, "other users have access to it"));
  }
  if ((info.st_mode & 022) != 0) {
    return std::unexpected(refusal(path, "other users can write to it"));
  }
  if (const auto open = open_ancestor(path)) {
    return std::unexpected(refusal(
        path, fmt::format("anyone can write to '{}' above it, which lacks the sticky bit", open->string())));
  }
  return {};
}

std::expected<fs::path, FsError> confine_path(const fs::path& root, const fs::path& relative) {
  auto normal = normal_relative(root, relative);
  if (!normal) return std::unexpected(std::move(normal.error()));
  // A relative root would be taken from the working folder, which no caller
  // controls once threads run.
  if (root.is_relative()) return std::unexpected(refusal(relative, std::string(kRelativeRoot)));
  std::error_code code;
  const fs::path base = fs::weakly_canonical(root, code);
  if (code) return std::unexpected(FsError("cannot resolve", root, code));
  // Walk one component at a time: every link met is resolved in full and must
  // exist and stay inside; the first name that does not exist ends the walk,
  // since nothing below it can be a link yet.
  fs::path resolved = base;
  for (auto component = normal->begin(); component != normal->end(); ++component) {
    const fs::path candidate = resolved / *component;
    const auto status = fs::symlink_status(candidate, code);
    if (code || !fs::exists(status)) {
      for (; component != normal->end(); ++component) resolved /= *component;
      break;
    }
    if (!fs::is_symlink(status)) {
      resolved = candidate;
      continue;
    }
    fs::path target = fs::canonical(candidate, code);
    if (code) return std::unexpected(refusal(relative, std::string(kDanglingLink)));
    if (!is_within(base, target)) return std::unexpected(refusal(relative, std::string(kLeavesFolder)));
    resolved = std::move(target);
  }
  if (!is_within(base, resolved)) return std::unexpected(refusal(relative, std::string(kLeavesFolder)));
  return resolved;
}

std::expected<UniqueFd, FsError> open_beneath(const fs::path& root, const fs::path& relative, int flags,
                                              mode_t mode) {
  return open_beneath_with(root, relative, flags, mode, true);
}

std::expected<UniqueFd, FsError> open_beneath_by_walk(const fs::path& root, const fs::path& relative, int flags,
                                                      mode_t mode) {
  return open_beneath_with(root, relative, flags, mode, false);
}

}  // namespace corvexa::core
