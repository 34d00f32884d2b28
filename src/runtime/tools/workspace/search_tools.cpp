/*
 * Two lookups share this code. The search compiles the pattern, opens the start folder beneath the
 * workspace and descends from descriptor to descriptor, while one state object gathers rows and
 * tells every level when to stop. The artifact read checks the handle's form before using its
 * digits as a file name, then reads one bounded range. Problems with the arguments or the root
 * come back as error text, whereas an entry that cannot be opened or read during the walk is
 * passed over.
 */
#include "runtime/tools/workspace/search_tools.h"

#include <dirent.h>
#include <fcntl.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fmt/format.h>
#include <vector>

#include "core/fs.h"
#include "core/text_cut.h"
#include "runtime/tools/workspace/artifact_store.h"
#include "runtime/tools/workspace/io_retry.h"

namespace corvexa::runtime::tools::workspace {
namespace {

constexpr std::array<std::string_view, 3> kSkippedFolders = {".git", "target", "node_modules"};
// A NUL byte within this many leading bytes marks a file as binary; one further in goes unnoticed.
constexpr std::size_t kBinaryProbeBytes = 8192;
constexpr std::size_t kArtifactHexDigits = 64;
constexpr std::string_view kArtifactPrefix = "sha256:";

// Lives for one search and is passed by reference through the recursion, so the limits hold for
// the whole tree and not per folder. The pattern and stop token are borrowed and must outlive it.
struct SearchState {
  const RE2& pattern;
  std::size_t max_results;
  const std::stop_token& stop;
  std::size_t files_read = 0;
  std::vector<std::string> rows;
  // Asked before each name is opened, so a stop request takes effect between entries.
  bool full() const { return rows.size() >= max_results || files_read >= kCodeSearchMaxFiles || stop.stop_requested(); }
};

void search_text(const std::string& relpath, std::string_view text, SearchState& state) {
  if (text.substr(0, kBinaryProbeBytes).find('\0') != std::string_view::npos) return;
  std::size_t line_no = 0;
  while (!text.empty() && state.rows.size() < state.max_results) {
    ++line_no;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (RE2::PartialMatch(line, state.pattern)) {
      // The whole line was matched and only the shown text is cut, so the match itself may lie
      // beyond the cut.
      state.rows.push_back(fmt::format("{}:{}: {}", relpath, line_no, core::prefix_bytes(line, kCodeSearchMaxLineBytes)));
    }
  }
}

// Walks the folder open on `dir_fd` in name order, never following links.
void search_folder(int dir_fd, const std::string& prefix, std::size_t depth, SearchState& state) {
  // The start folder has depth 0. Each level keeps its descriptor open during the descent, so this
  // limit also bounds how many are open at once.
  if (depth > kCodeSearchMaxDepth) return;
  auto opened = read_dir(dir_fd);
  if (!opened) return;
  DIR* dir = *opened;
  std::vector<std::string> names;
  // An error while listing ends the loop like the end of the folder does, and the names gathered
  // so far are still searched.
  for (auto next = next_entry(dir); next && *next != nullptr; next = next_entry(dir)) {
    const dirent* entry = *next;
    const std::string_view name = entry->d_name;
    // The dot test also drops "." and "..", without which the walk would re-enter itself or climb
    // to the parent.
    if (name.starts_with('.') || std::find(kSkippedFolders.begin(), kSkippedFolders.end(), name) != kSkippedFolders.end()) {
      continue;
    }
    // Bounds the memory one folder can take. The cut comes before the sort, so which names survive
    // in a larger folder depends on the system's listing order.
    if (names.size() >= kCodeSearchMaxFiles) break;
    names.emplace_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (state.full()) return;
    // Opening relative to the folder's descriptor keeps the walk in place even if a parent is
    // renamed meanwhile. O_NOFOLLOW makes a symbolic link fail to open, and O_NONBLOCK keeps a
    // FIFO from hanging the call until a writer appears.
    core::UniqueFd fd(::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) continue;
    struct stat st{};
    // The type and size are taken from the opened descriptor, so they describe the very file that
    // is read next.
    if (::fstat(fd.get(), &st) != 0) continue;
    const std::string relpath = prefix.empty() ? name : prefix + "/" + name;
    if (S_ISDIR(st.st_mode)) {
      search_folder(fd.get(), relpath, depth + 1, state);
    } else if (S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) <= kCodeSearchMaxFileBytes) {
      // Counted before the read, so files that fail to read or prove binary use up the limit too.
      ++state.files_read;
      // The size limit is passed again because the file may have grown since fstat.
      auto text = core::read_regular_file(fd, relpath, kCodeSearchMaxFileBytes, state.stop);
      if (text) search_text(relpath, *text, state);
    }
  }
}

// True for an empty text, so the caller has to check the length as well.
bool is_lower_hex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

builtin::BuiltinToolOutcome code_search_tool(const Json& input, const builtin::BuiltinToolContext& context) {
  auto query = builtin::required_string(input, "query");
  if (!query) return std::unexpected(query.error());
  std::string path = ".";
  if (const auto it = input.find("path"); it != input.end() && it->is_string()) path = it->get<std::string>();
  const bool case_sensitive = input.value("case_sensitive", false);
  auto max_results = builtin::optional_count(input, "max_results", kCodeSearchDefaultResults);
  if (!max_results) return std::unexpected(max_results.error());
  RE2::Options options;
  options.set_case_sensitive(case_sensitive);
  options.set_log_errors(false);
  const RE2 pattern(*query, options);
  if (!pattern.ok()) return std::unexpected("Invalid regular expression: " + pattern.error());
  auto root = core::open_beneath(context.workspace, path, O_RDONLY | O_DIRECTORY);
  if (!root) return std::unexpected(root.error().display());
  // A request for 0 results becomes 1 and one for 5000 becomes 1000.
  SearchState state{pattern, std::clamp<std::size_t>(*max_results, 1, kCodeSearchMaxResults), context.stop};
  // A start folder such as "src" becomes the prefix, so rows read "src/a.cpp:3: ..." and stay
  // relative to the workspace.
  search_folder(root->get(), path == "." || path.empty() ? "" : path, 0, state);
  if (state.rows.empty()) return std::string("No matches found.");
  std::string out;
  for (const std::string& row : state.rows) out += row + "\n";
  // Shown whenever the limit is reached, even if the last match found was also the last there is.
  if (state.rows.size() >= state.max_results) out += fmt::format("[stopped at {} matches]\n", state.max_results);
  return out;
}

builtin::BuiltinToolOutcome read_artifact_tool(const Json& input, const builtin::BuiltinToolContext& context) {
  auto handle = builtin::required_string(input, "handle");
  if (!handle) return std::unexpected(handle.error());
  // The min keeps substr from throwing on a handle shorter than the prefix; "sha" simply leaves no
  // digits and is refused below.
  const std::string_view hex = std::string_view(*handle).substr(std::min(handle->size(), kArtifactPrefix.size()));
  // Digits alone remain after this test, so the file name can hold no slash or dot.
  if (!handle->starts_with(kArtifactPrefix) || hex.size() != kArtifactHexDigits || !is_lower_hex(hex)) {
    return std::unexpected(
        std::string("Invalid artifact handle: expected \"sha256:\" followed by 64 lower-case hex digits"));
  }
  auto offset = builtin::optional_count(input, "offset", 0);
  if (!offset) return std::unexpected(offset.error());
  auto length = builtin::optional_count(input, "length", kArtifactReadDefaultBytes);
  if (!length) return std::unexpected(length.error());
  const std::size_t want = std::min(*length, kArtifactReadMaxBytes);
  const auto dir = context.artifact_dir.empty() ? default_artifact_storage_dir() : context.artifact_dir;
  auto fd = core::open_beneath(dir, std::string(hex), O_RDONLY | O_NONBLOCK);
  if (!fd) return std::unexpected(fmt::format("No artifact {}", *handle));
  struct stat st{};
  if (::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected(fmt::format("No artifact {}", *handle));
  const auto total = static_cast<std::size_t>(st.st_size);
  // An empty artifact ends here even at offset 0. Past this point the offset is below the total,
  // so the subtraction below cannot wrap.
  if (*offset >= total) return fmt::format("[offset {} is past the end of the artifact ({} bytes)]", *offset, total);
  std::string bytes(std::min(want, total - *offset), '\0');
  std::size_t got = 0;
  // pread may return less than asked, so it is repeated; 0 means the file ended early, and the
  // text then shows just what was read.
  while (got < bytes.size()) {
    const ssize_t n = ::pread(fd->get(), bytes.data() + got, bytes.size() - got, static_cast<off_t>(*offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  // With 10000 bytes and the default length, offset 4096 shows 4096 bytes and names 8192 as next;
  // that call shows the last 1808 without this line.
  if (*offset + got < total) {
    bytes += fmt::format("\n[{} of {} bytes shown; pass offset {} for more]", got, total, *offset + got);
  }
  return bytes;
}

}  // namespace corvexa::runtime::tools::workspace
