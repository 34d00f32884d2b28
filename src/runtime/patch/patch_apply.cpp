/*
 * Runs patch operations one by one against the file system and collects counts and error texts in
 * one result. Each operation first turns its path into a permitted target, then opens the parent
 * folder and works on the file name relative to that descriptor. Updates also read the source and
 * edit it in memory as a list of lines, locating each hunk by searching for its context and
 * removed lines. A failing step records its error and ends only that operation.
 */
#include "runtime/patch/patch_apply.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/fs.h"
#include "core/log.h"
#include "core/random.h"
#include "core/text.h"
#include "runtime/tools/workspace/workspace_paths.h"

namespace corvexa::runtime::patch {
namespace {

namespace fs = std::filesystem;
using Views = std::vector<std::string_view>;

constexpr std::string_view kNoParentDirectory = "no parent directory";
constexpr std::string_view kReadOnlyDenied = "Write denied: target resolves into a read-only named workspace";

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// Trims both ends, then uses the offset of the result to put the leading part back: for "  a  "
// the trimmed view starts at 2 with size 1, so the first 3 characters remain. The pointer
// subtraction needs the trimmed view to point into the same line, and a blank line returns before
// it.
std::string_view trim_trailing_white_space(std::string_view line) {
  const std::string_view both = core::trim_white_space(line);
  if (both.empty()) return {};
  return line.substr(0, static_cast<std::size_t>(both.data() - line.data()) + both.size());
}

// The first start of `needle` in `hay` (Knuth-Morris-Pratt over whole lines),
// so a search costs line comparisons linear in both lengths.
std::optional<std::size_t> find_first(const Views& hay, const Views& needle) {
  if (needle.empty()) return 0;
  // For each needle position, the length of the longest proper prefix that also ends there: lines
  // a, b, a give 0, 0, 1. After a mismatch the search resumes from that length without moving back
  // in the hay.
  std::vector<std::size_t> fallback(needle.size(), 0);
  for (std::size_t i = 1, k = 0; i < needle.size(); ++i) {
    while (k > 0 && needle[i] != needle[k]) k = fallback[k - 1];
    if (needle[i] == needle[k]) ++k;
    fallback[i] = k;
  }
  for (std::size_t i = 0, k = 0; i < hay.size(); ++i) {
    while (k > 0 && hay[i] != needle[k]) k = fallback[k - 1];
    if (hay[i] == needle[k]) ++k;
    // Returning at the first full match also keeps k a valid needle index. A three-line needle
    // completed at i = 3 starts at 3 + 1 - 3 = 1.
    if (k == needle.size()) return i + 1 - needle.size();
  }
  return std::nullopt;
}

// The lines a hunk expects to find consecutively in the file. The views point into the hunk's
// strings, so the hunk must outlive the window and stay unchanged.
Views window_of(const Hunk& hunk) {
  Views window;
  window.reserve(hunk.context_before.size() + hunk.removed.size() + hunk.context_after.size());
  for (const auto* part : {&hunk.context_before, &hunk.removed, &hunk.context_after}) {
    for (const std::string& line : *part) window.push_back(line);
  }
  return window;
}

// Yields one output line per input line, blank ones included, so an index found in the trimmed
// list is equally valid in the original.
Views trailing_trimmed(const Views& lines) {
  Views out;
  out.reserve(lines.size());
  for (std::string_view line : lines) out.push_back(trim_trailing_white_space(line));
  return out;
}

// The start of the hunk's window in `lines`: exact first, then ignoring
// trailing white space on both sides.
std::optional<std::size_t> find_anchor(const std::vector<std::string>& lines, const Views& window) {
  const Views file(lines.begin(), lines.end());
  // An exact match anywhere in the file wins over a whitespace-tolerant one, even if the latter
  // lies earlier.
  if (auto exact = find_first(file, window)) return exact;
  auto fuzzy = find_first(trailing_trimmed(file), trailing_trimmed(window));
  if (fuzzy) core::log::event(core::log::Level::Warn, "Patch hunk matched with fuzzy whitespace", {{"line", *fuzzy + 1}});
  return fuzzy;
}

// Writes `bytes` as a new file `name` in the folder `dir`, never replacing an
// existing one: a temporary file created exclusively, flushed, then linked to
// the name (linking fails when the name exists).
std::expected<void, std::string> atomic_create(const core::UniqueFd& dir, const fs::path& name,
                                               std::string_view bytes) {
  // The temporary file sits in the destination folder because a hard link cannot cross file
  // systems.
  const std::string temp = ".corvexa-new-" + core::random_token(8);
  core::UniqueFd fd(::openat(dir.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd.valid()) return std::unexpected(errno_text(errno));
  std::optional<int> failure;
  // A write may take only part of the bytes, so the loop continues from what was accepted; an
  // interrupted call is repeated.
  for (std::size_t done = 0; done < bytes.size() && !failure;) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failure = errno;
    else done += static_cast<std::size_t>(n);
  }
  // Flushing before linking means the final name appears only once the content has been synced
  // without error.
  if (!failure && ::fsync(fd.get()) != 0) failure = errno;
  // The descriptor is closed even after a failure, but a close error is kept only when no earlier
  // one would be hidden by it.
  if (const std::error_code closed = fd.close(); !failure && closed) failure = closed.value();
  // Unlike a rename, linking fails on an existing name instead of replacing it. The temporary name
  // is then removed in either case; after success the content stays reachable through the new
  // link.
  if (!failure && ::linkat(dir.get(), temp.c_str(), dir.get(), name.c_str(), 0) != 0) failure = errno;
  ::unlinkat(dir.get(), temp.c_str(), 0);
  if (failure) return std::unexpected(errno_text(*failure));
  return {};
}

// Holds the state of one patch run: the borrowed roots, which must outlive it, and the
// accumulating result. Operations are dispatched to the overload for their type, and each overload
// returns early after an error has been recorded.
class PatchRun {
 public:
  PatchRun(const fs::path& workspace_root, std::span<const fs::path> writable_roots,
           std::span<const fs::path> readonly_roots)
      : root_(workspace_root), writable_(writable_roots), readonly_(readonly_roots) {}

  void run(const PatchOp& op) {
    std::visit([this](const auto& o) { apply(o); }, op);
  }

  PatchResult result;

 private:
  // The resolved target of `name`, or nothing after recording why not
  // (resolution refused, the manifest, a read-only named workspace).
  std::optional<fs::path> target(const std::string& name) {
    auto resolved = tools::workspace::resolve_sandbox_path_ext(name, root_, writable_);
    if (!resolved) return fail("{}: {}", name, resolved.error());
    if (auto denied = tools::workspace::deny_own_manifest_write(*resolved, root_)) return fail("{}: {}", name, *denied);
    for (const fs::path& readonly : readonly_) {
      // A read-only root is compared both as given and in canonical form, so one reached through a
      // symbolic link is still recognised. If canonicalisation fails, only the given spelling
      // counts.
      std::error_code code;
      const fs::path canonical = fs::weakly_canonical(readonly, code);
      if (core::is_within(readonly, *resolved) || (!code && core::is_within(canonical, *resolved))) {
        return fail("{}: {}", name, kReadOnlyDenied);
      }
    }
    return std::move(*resolved);
  }

  // Returning nullopt lets a function with an optional result record the error and leave in one
  // statement; the operations ignore the value.
  template <class... Args>
  std::nullopt_t fail(fmt::format_string<Args...> format, Args&&... args) {
    result.errors.push_back(fmt::format(format, std::forward<Args>(args)...));
    return std::nullopt;
  }

  std::expected<core::UniqueFd, std::string> parent_of(const fs::path& target) {
    // A bare file name has no parent path, and the root directory is its own parent; neither
    // leaves a folder to open.
    if (!target.has_parent_path() || target.parent_path() == target) {
      return std::unexpected(std::string(kNoParentDirectory));
    }
    return tools::workspace::open_confined_parent(target, root_, writable_);
  }

  void apply(const AddFile& op) {
    const auto to = target(op.path);
    if (!to) return;
    auto dir = parent_of(*to);
    if (!dir) {
      fail("mkdir {}: {}", op.path, dir.error());
      return;
    }
    // Adding never overwrites: a name that already exists becomes a write error.
    if (auto created = atomic_create(*dir, to->filename(), op.content); !created) {
      fail("write {}: {}", op.path, created.error());
      return;
    }
    ++result.added;
  }

  void apply(const UpdateFile& op) {
    const auto source = target(op.path);
    if (!source) return;
    auto text = read_source(*source);
    if (!text) {
      fail("read {}: {}", op.path, text.error());
      return;
    }
    // All hunks are applied before the destination is resolved or opened, so a mismatch leaves the
    // disk untouched.
    auto patched = apply_hunks(*text, op.hunks);
    if (!patched) {
      fail("patch {}: {}", op.path, patched.error());
      return;
    }
    std::optional<fs::path> destination = source;
    if (op.move_to) {
      destination = target(*op.move_to);
      // The refusal was already recorded while resolving the destination, so nothing is added
      // here.
      if (!destination) return;
    }
    auto dir = parent_of(*destination);
    if (!dir) {
      fail("write {}: {}", op.path, dir.error());
      return;
    }
    if (auto written = core::atomic_write(tools::workspace::path_in_open_dir(*dir, destination->filename()), *patched); !written) {
      fail("write {}: {}", op.path, written.error().code().message());
      return;
    }
    ++result.updated;
    // A move to the source's own path counts as a plain update; unlinking then would delete the
    // file just written. For a real move the source goes last, so an earlier failure leaves it in
    // place.
    if (op.move_to && destination->lexically_normal() != source->lexically_normal()) {
      ++result.moved;
      if (auto from = parent_of(*source)) ::unlinkat(from->get(), source->filename().c_str(), 0);
    }
  }

  void apply(const DeleteFile& op) {
    const auto to = target(op.path);
    if (!to) return;
    auto dir = parent_of(*to);
    if (!dir) {
      fail("delete {}: {}", op.path, dir.error());
      return;
    }
    // Without AT_REMOVEDIR this call refuses directories, so a delete operation removes files
    // only.
    if (::unlinkat(dir->get(), to->filename().c_str(), 0) != 0) {
      fail("delete {}: {}", op.path, errno_text(errno));
      return;
    }
    ++result.deleted;
  }

  std::expected<std::string, std::string> read_source(const fs::path& source) {
    // O_NONBLOCK keeps the open from hanging when the path is a FIFO without a writer.
    auto fd = tools::workspace::open_confined(source, root_, writable_, O_RDONLY | O_NONBLOCK);
    if (!fd) return std::unexpected(std::move(fd.error()));
    auto bytes = core::read_regular_file(*fd, source, kMaxPatchedFileBytes);
    if (!bytes) return std::unexpected(bytes.error().display());
    if (!core::is_valid_utf8(*bytes)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
    return std::move(*bytes);
  }

  const fs::path& root_;
  std::span<const fs::path> writable_;
  std::span<const fs::path> readonly_;
};

}  // namespace

// Two added files and one error give "2 added, 1 errors"; the wording does not change for a count
// of one.
std::string PatchResult::summary() const {
  std::vector<std::string> parts;
  const auto part = [&](std::uint64_t count, std::string_view what) {
    if (count != 0) parts.push_back(fmt::format("{} {}", count, what));
  };
  part(added, "added");
  part(updated, "updated");
  part(deleted, "deleted");
  part(moved, "moved");
  part(errors.size(), "errors");
  if (parts.empty()) return "No changes applied";
  return fmt::format("{}", fmt::join(parts, ", "));
}

// Hunks apply in order, each searching from the top of the text as earlier hunks left it, so one
// may match lines that another added. The caller gets no partial text when a hunk fails.
std::expected<std::string, std::string> apply_hunks(std::string_view text, const std::vector<Hunk>& hunks) {
  const Views split = split_patch_lines(text);
  std::vector<std::string> lines(split.begin(), split.end());
  const bool ended_with_line_feed = text.ends_with('\n');
  for (std::size_t number = 1; number <= hunks.size(); ++number) {
    const Hunk& hunk = hunks[number - 1];
    const Views window = window_of(hunk);
    // With neither context nor removed lines there is nothing to locate, so the added lines go at
    // the end.
    if (window.empty()) {
      lines.insert(lines.end(), hunk.added.begin(), hunk.added.end());
      continue;
    }
    const auto failed = [&] {
      return std::unexpected(fmt::format("Hunk {} failed: could not find context/old lines in file", number));
    };
    if (lines.size() < window.size()) return failed();
    const auto anchor = find_anchor(lines, window);
    if (!anchor) return failed();
    const auto first = lines.begin() + static_cast<std::ptrdiff_t>(*anchor);
    const auto replaced_end = first + static_cast<std::ptrdiff_t>(hunk.context_before.size() + hunk.removed.size());
    std::vector<std::string> replacement = hunk.context_before;
    replacement.insert(replacement.end(), hunk.added.begin(), hunk.added.end());
    // Erasing invalidates the earlier iterators, so the insertion uses the position returned here.
    const auto at = lines.erase(first, replaced_end);
    lines.insert(at, replacement.begin(), replacement.end());
  }
  std::string out = fmt::format("{}", fmt::join(lines, "\n"));
  // Joining puts line feeds only between lines, so the final one is restored here unless the text
  // already ends with one.
  if (ended_with_line_feed && !out.ends_with('\n')) out.push_back('\n');
  return out;
}

PatchResult apply_patch_ext(const std::vector<PatchOp>& ops, const fs::path& workspace_root,
                            std::span<const fs::path> writable_roots, std::span<const fs::path> readonly_roots) {
  PatchRun run(workspace_root, writable_roots, readonly_roots);
  // A failed operation does not stop the loop, and later operations see the files as earlier ones
  // left them.
  for (const PatchOp& op : ops) run.run(op);
  return std::move(run.result);
}

}  // namespace corvexa::runtime::patch
