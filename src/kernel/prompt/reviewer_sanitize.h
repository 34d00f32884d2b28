#pragma once

// Text recorded from a finished task, made safe to embed in the skill
// reviewer's prompt between its "<data>" and "</data>" markers: it can
// neither close its data block, nor open or close a code fence of the
// prompt, nor smuggle in control characters, and it is bounded in length.
// A pure function; any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace corvexa::kernel {

// What a cut block ends with.
inline constexpr std::string_view kReviewerTruncationMark = " \xE2\x80\xA6[truncated]";

// `text` with every control character but tab and line feed (U+0000 to
// U+001F, U+007F to U+009F) made a space, no three backticks in a row (a
// space goes before the third), "<data>" written "(data)" and "</data>"
// "(/data)", then, when longer than `max_chars` characters, its first
// `max_chars` - 14 characters and kReviewerTruncationMark. `max_chars` is at
// least 14. Bytes that are not UTF-8 are kept as they are.
std::string sanitize_reviewer_block(std::string_view text, std::size_t max_chars);

}  // namespace corvexa::kernel
