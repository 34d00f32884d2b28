#include "core/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <random>
#include <utility>

namespace corvexa::core {

namespace fs = std::filesystem;

namespace {

// Owns one open file descriptor.
class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now and answers the close error, which for a written file can be the
  // first report of a failed write.
  std::error_code close() {
    const int fd = std::exchange(fd_, -1);
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return last_error();
    return {};
  }
  void reset() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }
  static std::error_code last_error() { return {errno, std::system_category()}; }

 private:
  int fd_;
};

std::error_code last_error() { return UniqueFd::last_error(); }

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

// A name for the temporary sibling that no other writer picks: hidden, derived
// from the target's name, with the process id, a counter and random bits.
fs::path temporary_sibling(const fs::path& target) {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937_64 random{std::random_device{}()};
  return target.parent_path() /
         fmt::format(".{}.tmp.{}.{}.{:016x}", target.filename().string(), ::getpid(),
                     counter.fetch_add(1, std::memory_order_relaxed), random());
}

// Flushes the folder holding a renamed file so the rename itself survives a
// crash. File systems that cannot flush a folder answer EINVAL, which is
// accepted: there is nothing more to do on them.
std::error_code sync_folder(const fs::path& folder) {
  UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return last_error();
  if (::fsync(fd.get()) != 0 && errno != EINVAL) return last_error();
  return fd.close();
}

FsError refusal(const fs::path& path, std::string reason) {
  return FsError("refusing", path, std::make_error_code(std::errc::permission_denied),
                 std::move(reason));
}

// True when `inner` is `outer` or lies below it, comparing whole components.
bool is_within(const fs::path& outer, const fs::path& inner) {
  auto i = inner.begin();
  for (const fs::path& component : outer) {
    if (component.empty()) continue;  // a trailing separator of `outer`
    if (i == inner.end() || component != *i) return false;
    ++i;
  }
  return true;
}

}  // namespace

std::string FsError::display() const {
  return fmt::format("{} '{}': {}", action_, path_.string(),
                     reason_.empty() ? code_.message() : reason_);
}

std::expected<void, FsError> atomic_write(const fs::path& path, std::string_view bytes,
                                          FileMode mode) {
  const mode_t permissions = mode == FileMode::Secret ? 0600 : 0644;
  fs::path temporary;
  int raw = -1;
  // O_EXCL refuses a name that exists, so a planted file or link is never
  // written through; a clash with another writer just picks a new name.
  for (int attempt = 0; attempt < 16 && raw < 0; ++attempt) {
    temporary = temporary_sibling(path);
    raw = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                 permissions);
    if (raw < 0 && errno != EEXIST) break;
  }
  if (raw < 0) return std::unexpected(FsError("cannot write", path, last_error()));
  UniqueFd fd(raw);

  auto fail = [&](std::error_code code) {
    fd.reset();
    ::unlink(temporary.c_str());
    return std::unexpected(FsError("cannot write", path, code));
  };
  if (auto code = write_all(fd.get(), bytes)) return fail(code);
  if (::fsync(fd.get()) != 0) return fail(last_error());
  if (auto code = fd.close()) return fail(code);
  if (::rename(temporary.c_str(), path.c_str()) != 0) return fail(last_error());
  if (auto code = sync_folder(path.parent_path())) {
    return std::unexpected(FsError("cannot flush the folder of", path, code));
  }
  return {};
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

std::expected<void, FsError> ensure_private_dir(const fs::path& path, PrivateDirCheck check) {
  const fs::path parent = path.parent_path();
  std::error_code code;
  if (!parent.empty()) {
    fs::create_directories(parent, code);
    if (code) return std::unexpected(FsError("cannot create folder", parent, code));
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
  return {};
}

std::expected<fs::path, FsError> confine_path(const fs::path& root, const fs::path& relative) {
  if (relative.has_root_path()) {
    return std::unexpected(refusal(relative, "an absolute path is not allowed here"));
  }
  const fs::path normal = relative.lexically_normal();
  if (!normal.empty() && *normal.begin() == "..") {
    return std::unexpected(refusal(relative, "it leads outside its folder"));
  }
  std::error_code code;
  const fs::path base = fs::weakly_canonical(root, code);
  if (code) return std::unexpected(FsError("cannot resolve", root, code));
  if (normal.empty() || normal == ".") return base;
  const fs::path resolved = fs::weakly_canonical(base / normal, code);
  if (code) return std::unexpected(FsError("cannot resolve", relative, code));
  if (!is_within(base, resolved)) {
    return std::unexpected(refusal(relative, "it leads outside its folder"));
  }
  return resolved;
}

}  // namespace corvexa::core
