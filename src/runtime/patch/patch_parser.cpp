/*
 * Turns the text of a patch into a list of add, update and delete operations without touching the
 * disk. parse_patch splits the text into lines, finds the two markers and walks a cursor over what
 * lies between them, handing each operation's header line to the matching branch. The add and
 * update parsers move that shared cursor past their own body, so the main loop next sees a header
 * or the end. The lines are views into the input, while the finished operations own copies of
 * their strings. The first error ends the parse and discards the operations gathered so far.
 */
#include "runtime/patch/patch_parser.h"

#include <fmt/format.h>

#include "core/text.h"

namespace corvexa::runtime::patch {
namespace {

constexpr std::string_view kBeginMarker = "*** Begin Patch";
constexpr std::string_view kEndMarker = "*** End Patch";
constexpr std::string_view kAddHeader = "*** Add File:";
constexpr std::string_view kUpdateHeader = "*** Update File:";
constexpr std::string_view kDeleteHeader = "*** Delete File:";
constexpr std::string_view kMoveArrow = "->";
constexpr std::string_view kHunkHeader = "@@";
constexpr std::string_view kSectionPrefix = "***";

using Lines = std::vector<std::string_view>;
using ParseError = std::unexpected<std::string>;

std::string_view trimmed(std::string_view line) { return core::trim_white_space(line); }

// The cursor over the lines strictly between the markers.
struct Cursor {
  // Held by reference, so the line list has to outlive the cursor.
  const Lines& lines;
  std::size_t at;
  std::size_t end;

  bool done() const { return at >= end; }
  // The body of an operation: up to the next line starting "***" (not
  // consumed).
  std::size_t body_end() const {
    // Trimming means an indented "***" line ends the body too, while "+*** x" stays in it because
    // its first character is '+'.
    std::size_t i = at;
    while (i < end && !trimmed(lines[i]).starts_with(kSectionPrefix)) ++i;
    return i;
  }
};

// Expects the cursor just past the header line and leaves it at the end of the body. A header
// followed by no '+' lines gives a file with empty content.
std::expected<AddFile, std::string> parse_add(Cursor& cursor, std::string_view header) {
  AddFile op;
  op.path = std::string(trimmed(header.substr(kAddHeader.size())));
  if (op.path.empty()) return ParseError(fmt::format("Empty path in '{}'", kAddHeader));
  const std::size_t stop = cursor.body_end();
  // A flag rather than a test for empty content, because the first line may itself be empty: "+",
  // "+b" must give "\nb", not "b".
  bool first = true;
  for (; cursor.at < stop; ++cursor.at) {
    const std::string_view line = cursor.lines[cursor.at];
    if (line.starts_with('+')) {
      if (!first) op.content.push_back('\n');
      op.content.append(line.substr(1));
      first = false;
    } else if (!trimmed(line).empty()) {
      // Blank lines without a '+' are skipped, so an empty line in the new file has to be written
      // as a lone "+".
      return ParseError(fmt::format("Expected '+' prefix in Add File content, got: {}", line));
    }
  }
  return op;
}

// Files one body line under the hunk's four lists. The lines " a", "-b", "+c", " d" give
// context_before [a], removed [b], added [c] and context_after [d]; `changed` is what sends d to
// the last list.
void add_hunk_line(Hunk& hunk, bool& changed, std::string_view line) {
  if (line.starts_with('-')) {
    hunk.removed.emplace_back(line.substr(1));
    changed = true;
    return;
  }
  if (line.starts_with('+')) {
    hunk.added.emplace_back(line.substr(1));
    changed = true;
    return;
  }
  std::string context;
  if (line.starts_with(' ')) {
    context = line.substr(1);
  } else if (!trimmed(line).empty()) {
    // Text with no leading space is taken whole as context, and an empty line counts as an empty
    // context line.
    context = line;
  }
  (changed ? hunk.context_after : hunk.context_before).push_back(std::move(context));
}

// `hunks_seen` belongs to the caller and keeps counting across updates, so the hunk limit covers
// the whole patch rather than one file.
std::expected<UpdateFile, std::string> parse_update(Cursor& cursor, std::string_view header,
                                                    std::size_t& hunks_seen) {
  UpdateFile op;
  const std::string_view rest = trimmed(header.substr(kUpdateHeader.size()));
  // For "a.txt -> b.txt" the arrow is found at 6, giving path "a.txt" and move_to "b.txt". The
  // first arrow splits the text.
  if (const std::size_t arrow = rest.find(kMoveArrow); arrow != std::string_view::npos) {
    op.path = std::string(trimmed(rest.substr(0, arrow)));
    op.move_to = std::string(trimmed(rest.substr(arrow + kMoveArrow.size())));
  } else {
    op.path = std::string(rest);
  }
  if (op.path.empty()) return ParseError(fmt::format("Empty path in '{}'", kUpdateHeader));
  const std::size_t stop = cursor.body_end();
  bool changed = false;
  for (; cursor.at < stop; ++cursor.at) {
    const std::string_view line = cursor.lines[cursor.at];
    // Only the start of the line matters here; whatever follows "@@" is not kept. Lines before the
    // first "@@" belong to no hunk and are dropped.
    if (trimmed(line).starts_with(kHunkHeader)) {
      if (++hunks_seen > kMaxPatchHunks) return ParseError(fmt::format("Patch has more than {} hunks", kMaxPatchHunks));
      op.hunks.emplace_back();
      // Each hunk starts again with leading context; a stale flag would put its first lines into
      // context_after.
      changed = false;
    } else if (!op.hunks.empty()) {
      add_hunk_line(op.hunks.back(), changed, line);
    }
  }
  if (op.hunks.empty()) return ParseError(fmt::format("Update File '{}' has no hunks", op.path));
  return op;
}

}  // namespace

std::expected<std::vector<PatchOp>, std::string> parse_patch(std::string_view text) {
  if (text.size() > kMaxPatchBytes) {
    return ParseError(fmt::format("Patch is {} bytes, over the limit of {} bytes", text.size(), kMaxPatchBytes));
  }
  const Lines lines = split_patch_lines(text);
  std::size_t begin = 0;
  while (begin < lines.size() && trimmed(lines[begin]) != kBeginMarker) ++begin;
  if (begin == lines.size()) return ParseError(fmt::format("Missing '{}' marker", kBeginMarker));
  // The search runs backwards, so the last end marker closes the patch, and text before the begin
  // marker or after the end marker is ignored.
  std::size_t end = lines.size();
  while (end > 0 && trimmed(lines[end - 1]) != kEndMarker) --end;
  if (end == 0) return ParseError(fmt::format("Missing '{}' marker", kEndMarker));
  // `end` was one past the marker; it now is the marker's own index, which the cursor uses as its
  // exclusive bound.
  --end;
  if (end <= begin) return ParseError(fmt::format("'{}' must come after '{}'", kEndMarker, kBeginMarker));
  const std::string no_operations = "Patch contains no operations";
  if (end == begin + 1) return ParseError(no_operations);

  std::vector<PatchOp> ops;
  std::size_t hunks_seen = 0;
  Cursor cursor{lines, begin + 1, end};
  while (!cursor.done()) {
    const std::string_view line = trimmed(lines[cursor.at]);
    if (line.empty()) {
      ++cursor.at;
      continue;
    }
    // Tested before the operation is parsed: with a limit of 1000, the 1000th is accepted and the
    // next non-blank line is refused.
    if (ops.size() == kMaxPatchOperations) {
      return ParseError(fmt::format("Patch has more than {} operations", kMaxPatchOperations));
    }
    // Steps past the header first, since the parsers expect to start on the body.
    ++cursor.at;
    if (line.starts_with(kAddHeader)) {
      auto op = parse_add(cursor, line);
      if (!op) return ParseError(std::move(op.error()));
      ops.emplace_back(std::move(*op));
    } else if (line.starts_with(kUpdateHeader)) {
      auto op = parse_update(cursor, line, hunks_seen);
      if (!op) return ParseError(std::move(op.error()));
      ops.emplace_back(std::move(*op));
    } else if (line.starts_with(kDeleteHeader)) {
      std::string path(trimmed(line.substr(kDeleteHeader.size())));
      if (path.empty()) return ParseError(fmt::format("Empty path in '{}'", kDeleteHeader));
      // A delete has no body, so a following line that is neither blank nor a header ends in the
      // "Unexpected line" error.
      ops.emplace_back(DeleteFile{std::move(path)});
    } else {
      return ParseError(fmt::format("Unexpected line in patch: {}", line));
    }
  }
  // Reached with an empty list when only blank lines lie between the markers.
  if (ops.empty()) return ParseError(no_operations);
  return ops;
}

std::vector<std::string_view> split_patch_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // "a\r\nb\r" gives "a" and "b\r": a carriage return on an unterminated last line is kept as
    // content.
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> patch_target_paths(const std::vector<PatchOp>& ops) {
  std::vector<std::string> paths;
  for (const PatchOp& op : ops) {
    std::visit(
        [&](const auto& o) {
          paths.push_back(o.path);
          // The branch must be resolved at compile time, because the other operation types have no
          // move_to member.
          if constexpr (std::is_same_v<std::decay_t<decltype(o)>, UpdateFile>) {
            if (o.move_to) paths.push_back(*o.move_to);
          }
        },
        op);
  }
  return paths;
}

}  // namespace corvexa::runtime::patch
