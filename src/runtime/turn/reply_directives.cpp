/*
 * Scans an answer once from left to right, copying the text around directive spans into one buffer
 * and passing the trimmed inside of each span to a reader. All spans write to the same struct, so
 * flags add up and a later reply target replaces an earlier one.
 */
#include "runtime/turn/reply_directives.h"

#include "core/text.h"

namespace corvexa::runtime::turn {
namespace {

constexpr std::string_view kOpen = "[[";
constexpr std::string_view kClose = "]]";
constexpr std::string_view kReplyPrefix = "reply:";
constexpr std::string_view kCurrent = "@current";
constexpr std::string_view kSilent = "silent";

// Only the silent word ignores letter case: "[[Reply:x]]" and "[[@Current]]" are removed from the
// text but set nothing.
void read_directive(std::string_view inner, ReplyDirectives& directives) {
  if (inner.starts_with(kReplyPrefix)) {
    const std::string_view target = core::trim_white_space(inner.substr(kReplyPrefix.size()));
    // A blank target leaves an earlier one in place.
    if (!target.empty()) directives.reply_to = std::string(target);
  } else if (inner == kCurrent) {
    directives.reply_to_current = true;
  } else if (core::ascii_iequals(inner, kSilent)) {
    directives.silent = true;
  }
}

}  // namespace

ParsedReply parse_directives(std::string_view answer) {
  ParsedReply parsed;
  std::string out;
  out.reserve(answer.size());
  // Once no "]]" is left, no later "[[" opens a span either.
  std::size_t copied = 0;  // answer[copied, at) is still to be copied
  // For "Hi [[silent]] there", at is 3 and close is 11, so the inside is 11 - 3 - 2 = 6
  // characters. Copying resumes at 13, and the spaces on both sides of the span stay in the text.
  for (std::size_t at = answer.find(kOpen); at != std::string_view::npos;) {
    const std::size_t close = answer.find(kClose, at + kOpen.size());
    if (close == std::string_view::npos) break;
    out.append(answer, copied, at - copied);
    read_directive(core::trim_white_space(answer.substr(at + kOpen.size(), close - at - kOpen.size())),
                   parsed.directives);
    copied = close + kClose.size();
    at = answer.find(kOpen, copied);
  }
  out.append(answer, copied);
  parsed.text = std::string(core::trim_white_space(out));
  return parsed;
}

}  // namespace corvexa::runtime::turn
