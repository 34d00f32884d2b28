/*
 * Finds file names in a message and prints file receipts as prompt lines. Extraction makes two
 * passes through offer_words into one list, first over the text inside backticks and then over the
 * whole message; that list carries both the duplicate check and the limit from one pass to the
 * next. Formatting sorts pointers to the receipts and appends lines until the byte limit stops it.
 */
#include "runtime/context/file_receipts.h"

#include <algorithm>
#include <array>

#include <fmt/core.h>

#include "core/text.h"
#include "core/text_cut.h"
#include "core/time.h"

namespace corvexa::runtime::context {
namespace {

constexpr std::string_view kEdgePunctuation = "!\"'(),:;<>?[]`{}";
constexpr std::array<std::string_view, 21> kKnownExtensions = {
    "rs", "toml", "md", "json", "jsonc", "ts", "tsx", "js", "jsx", "py", "sh",
    "yaml", "yml", "sql", "go", "css", "html", "lock", "txt", "cfg", "ini"};
constexpr std::size_t kHashPrefixChars = 12;
constexpr std::string_view kEllipsisLine = "…\n";

bool has_known_extension(std::string_view word) {
  const std::string lower = core::ascii_lower(word);
  const auto dot = lower.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string_view ext = std::string_view(lower).substr(dot + 1);
  return std::find(kKnownExtensions.begin(), kKnownExtensions.end(), ext) != kKnownExtensions.end();
}

// Cleans a word, then decides whether it names a file. Punctuation comes off before the "./" test,
// so "(./src/main.rs)," becomes "src/main.rs", and the length is counted on the cleaned word. A
// path separator is enough to accept it; a bare name needs a known extension, so "notes.md" passes
// and "e.g." does not.
std::optional<std::string> accept_mention(std::string_view word) {
  while (!word.empty() && kEdgePunctuation.find(word.front()) != std::string_view::npos) word.remove_prefix(1);
  while (!word.empty() && kEdgePunctuation.find(word.back()) != std::string_view::npos) word.remove_suffix(1);
  if (word.starts_with("./")) word.remove_prefix(2);
  while (!word.empty() && word.back() == '.') word.remove_suffix(1);
  const std::size_t chars = core::char_count(word);
  if (chars < kMinMentionChars || chars > kMaxMentionChars) return std::nullopt;
  if (word.find("://") != std::string_view::npos || word.find('*') != std::string_view::npos ||
      word.find('=') != std::string_view::npos || word.starts_with('-')) {
    return std::nullopt;
  }
  if (word.find('/') != std::string_view::npos || word.find('\\') != std::string_view::npos) return std::string(word);
  if (has_known_extension(word)) return std::string(word);
  return std::nullopt;
}

void offer_words(std::string_view text, std::vector<std::string>& mentions) {
  for (std::string_view word : core::split_white_space(text)) {
    if (mentions.size() >= kMaxFileMentions) return;
    auto accepted = accept_mention(word);
    if (accepted && std::find(mentions.begin(), mentions.end(), *accepted) == mentions.end()) {
      mentions.push_back(std::move(*accepted));
    }
  }
}

}  // namespace

std::vector<std::string> extract_file_mentions(std::string_view message) {
  std::vector<std::string> mentions;
  std::size_t segment = 0;
  // Splitting at backticks makes the odd segments the quoted ones: of "see ", "a/b.rs" and " now",
  // only segment 1 is offered. An unclosed backtick leaves the rest of the message as an odd
  // segment, so it is offered too.
  for (std::size_t start = 0; start <= message.size() && mentions.size() < kMaxFileMentions; ++segment) {
    const std::size_t tick = message.find('`', start);
    const std::size_t end = tick == std::string_view::npos ? message.size() : tick;
    if (segment % 2 == 1) offer_words(message.substr(start, end - start), mentions);
    if (tick == std::string_view::npos) break;
    start = tick + 1;
  }
  // Backticks count as edge punctuation, so a quoted path comes out the same in this pass and is
  // skipped as a duplicate.
  offer_words(message, mentions);
  return mentions;
}

std::string format_section(std::span<const types::FileReceipt> receipts) {
  std::vector<const types::FileReceipt*> ordered;
  for (const auto& r : receipts) ordered.push_back(&r);
  std::stable_sort(ordered.begin(), ordered.end(), [](const types::FileReceipt* a, const types::FileReceipt* b) {
    if (a->mentioned != b->mentioned) return a->mentioned;
    if (a->path != b->path) return a->path < b->path;
    return a->content_hash < b->content_hash;
  });
  std::string section;
  for (const types::FileReceipt* r : ordered) {
    const std::string line =
        fmt::format("- {} (read {}; content sha256 {}; {}): {}\n", r->path,
                    r->read_at ? core::format_rfc3339_offset(*r->read_at) : std::string("unknown"),
                    std::string_view(r->content_hash).substr(0, kHashPrefixChars),
                    r->stale ? "may be stale — verify before relying" : "fresh", r->summary);
    // The first line that does not fit ends the list, even if a shorter one would follow. The
    // ellipsis line is added without a check, so the section can pass the limit by its 4 bytes.
    if (section.size() + line.size() > kReceiptSectionMaxBytes) {
      section += kEllipsisLine;
      break;
    }
    section += line;
  }
  return section;
}

}  // namespace corvexa::runtime::context
