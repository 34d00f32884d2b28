#include "kernel/prompt/reviewer_sanitize.h"

#include <utility>

#include "core/text_cut.h"

namespace corvexa::kernel {

namespace {

// Characters a cut block gives up for its mark (one more than the mark's 13).
constexpr std::size_t kTruncationReserve = 14;

// The data markers, and what a marker inside embedded text becomes.
constexpr std::string_view kOpenMarker = "<data>";
constexpr std::string_view kCloseMarker = "</data>";
constexpr std::string_view kOpenShown = "(data)";
constexpr std::string_view kCloseShown = "(/data)";

// Rewrites a marker that the character just appended to `out` completed.
void rewrite_completed_marker(std::string& out) {
  for (const auto& [marker, shown] : {std::pair{kOpenMarker, kOpenShown}, std::pair{kCloseMarker, kCloseShown}}) {
    if (out.ends_with(marker)) {
      out.replace(out.size() - marker.size(), marker.size(), shown);
      return;
    }
  }
}

// Control characters made spaces, backtick runs broken before a third and
// the data markers rewritten. Neither of the first two makes or breaks a
// marker, so one pass gives what the three steps in turn would.
std::string neutralise_characters(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  std::size_t backticks = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    char c = text[i];
    if ((byte < 0x20 && c != '\t' && c != '\n') || byte == 0x7F) {
      c = ' ';
    } else if (byte == 0xC2 && i + 1 < text.size()) {
      // U+0080 to U+009F: 0xC2 followed by 0x80 to 0x9F.
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        ++i;
        c = ' ';
      }
    }
    if (c == '`') {
      if (backticks == 2) {
        out.push_back(' ');
        backticks = 0;
      }
      ++backticks;
    } else {
      backticks = 0;
    }
    out.push_back(c);
    if (c == '>') rewrite_completed_marker(out);
  }
  return out;
}

}  // namespace

std::string sanitize_reviewer_block(std::string_view text, std::size_t max_chars) {
  std::string out = neutralise_characters(text);
  if (core::char_count(out) <= max_chars) return out;
  const std::size_t keep = max_chars > kTruncationReserve ? max_chars - kTruncationReserve : 0;
  std::string cut(core::prefix_chars(out, keep));
  cut += kReviewerTruncationMark;
  return cut;
}

}  // namespace corvexa::kernel
