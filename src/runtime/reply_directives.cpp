/*
 * Splits an answer into its visible text and the "[[...]]" directives inside it: parse_directives
 * copies the text through and hands each trimmed tag body to read_directive, which records what it
 * recognises.
 */
#include "runtime/reply_directives.h"

#include "core/text.h"

namespace corvexa::runtime {
namespace {

constexpr std::string_view kOpen = "[[";
constexpr std::string_view kClose = "]]";
constexpr std::string_view kReplyPrefix = "reply:";
constexpr std::string_view kCurrent = "@current";
constexpr std::string_view kSilent = "silent";

// An unknown body changes nothing, though its tag still disappears from the text. The last
// "reply:" with a target wins; a blank one keeps the earlier target.
void read_directive(std::string_view inner, ReplyDirectives& directives) {
  if (inner.starts_with(kReplyPrefix)) {
    const std::string_view target = core::trim_white_space(inner.substr(kReplyPrefix.size()));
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
  // Once no "]]" is left, later "[[" need not search again.
  bool closers_left = true;
  std::size_t i = 0;
  while (i < answer.size()) {
    if (closers_left && answer[i] == '[' && answer.substr(i).starts_with(kOpen)) {
      const std::size_t close = answer.find(kClose, i + kOpen.size());
      if (close != std::string_view::npos) {
        read_directive(core::trim_white_space(answer.substr(i + kOpen.size(), close - i - kOpen.size())),
                       parsed.directives);
        i = close + kClose.size();
        continue;
      }
      // An unclosed "[[" is ordinary text and is copied like any other character.
      closers_left = false;
    }
    out += answer[i];
    ++i;
  }
  parsed.text = std::string(core::trim_white_space(out));
  return parsed;
}

}  // namespace corvexa::runtime
