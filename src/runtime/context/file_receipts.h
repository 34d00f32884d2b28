#pragma once

// The two ends of file-receipt recall: the file names and paths a user's
// message mentions, and the prompt section that lists what the agent already
// read. Pure functions; safe from any thread.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "types/memory/proactive_memory_contracts.h"

namespace corvexa::runtime::context {

inline constexpr std::size_t kMaxFileMentions = 8;
inline constexpr std::size_t kMinMentionChars = 3;
inline constexpr std::size_t kMaxMentionChars = 200;
inline constexpr std::size_t kReceiptSectionMaxBytes = 1'200;

// Paths and file names in `message`, backtick spans first, then every word:
// at most kMaxFileMentions, in order of discovery, without duplicates.
std::vector<std::string> extract_file_mentions(std::string_view message);

// One line per receipt (mentioned ones first, then by path and hash), ended
// by an ellipsis line where the next line would pass kReceiptSectionMaxBytes.
// `receipts` is not empty.
std::string format_section(std::span<const types::FileReceipt> receipts);

}  // namespace corvexa::runtime::context
