#pragma once

// The writing side of read receipts: when an agent reads a whole file, a
// receipt (path, SHA-256 of the bytes, modification time and a one-line
// summary) goes to the agent's memory so that later turns can see the file
// was read and whether it changed since. Handing it over never delays or
// fails the tool call. Stateless; any thread may call these.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "types/memory/proactive_memory_contracts.h"

namespace corvexa::runtime::tools::builtin {
struct BuiltinToolContext;
}

namespace corvexa::runtime::tools::workspace {



// Characters of a receipt summary before it is cut and "…" appended; lines
// of the read text it is made from.
inline constexpr std::size_t kReceiptSummaryMaxChars = 280;
inline constexpr std::size_t kReceiptSummaryLines = 3;

// One receipt and whose it is, as handed to the memory.
struct FileReceiptWrite {
  std::string radur_id;
  types::FileReceipt receipt;
  std::optional<std::string> peer_id;
  std::optional<std::string> channel;
  std::optional<std::string> sender_scope;
  std::optional<std::string> session_id;  // hyphenated UUID text
  bool shell = false;                     // read by a shell command rather than the file tool
};

// Where receipts go (the kernel's memory). record() must not block the
// caller: an implementation queues the write and logs its outcome.
class FileReceiptSink {
 public:
  virtual ~FileReceiptSink() = default;
  virtual void record(FileReceiptWrite write) = 0;
};

// The first three non-blank lines of `text`, white-space runs collapsed,
// joined by " | ", cut to kReceiptSummaryMaxChars characters plus "…".
std::string receipt_summary(std::string_view text);

// The receipt of reading `bytes` from `path`: path text (invalid UTF-8
// replaced), hex SHA-256, summary and modification time (0 when unknown).
types::FileReceipt build_file_receipt(const std::filesystem::path& path, std::string_view bytes);

// Hands the receipt of a read to the context's sink: nothing on an ephemeral
// turn (a debug line only), without a sink or without an agent id.
void record_read_receipt_best_effort(const builtin::BuiltinToolContext& context, const std::filesystem::path& path,
                                     std::string_view bytes, bool shell);

}  // namespace corvexa::runtime::tools::workspace
