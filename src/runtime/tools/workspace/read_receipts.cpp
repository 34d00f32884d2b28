/*
 * A read's path and bytes are condensed into a receipt, wrapped with the turn's agent, sender,
 * channel and session, and moved into the context's sink. The checks that can rule a receipt out
 * come before the hashing and the stat call, so a skipped one costs almost nothing. The hash
 * covers the bytes exactly as given, while the path and summary are repaired to valid UTF-8 first
 * because they are kept as text.
 */
#include "runtime/tools/workspace/read_receipts.h"

#include <sys/stat.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <vector>

#include "core/digest.h"
#include "core/log.h"
#include "core/text.h"
#include "core/text_cut.h"
#include "core/utf8.h"
#include "runtime/tools/builtin/builtin_tool_context.h"

namespace corvexa::runtime::tools::workspace {

std::string receipt_summary(std::string_view text) {
  std::vector<std::string> lines;
  // Blank lines do not count towards the limit: "a\n\n b  c\r\nd\ne" gives "a | b c | d", and the
  // scan ends there without touching the rest of a large file.
  for (std::size_t start = 0; start <= text.size() && lines.size() < kReceiptSummaryLines;) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto words = core::split_white_space(line);
    if (!words.empty()) lines.push_back(fmt::format("{}", fmt::join(words, " ")));
    start = end + 1;
  }
  std::string summary = fmt::format("{}", fmt::join(lines, " | "));
  // The limit counts characters, not bytes, so a cut never splits a multi-byte character; a cut
  // summary is 281 characters long with its ellipsis.
  if (core::char_count(summary) > kReceiptSummaryMaxChars) {
    summary = std::string(core::prefix_chars(summary, kReceiptSummaryMaxChars)) + "…";
  }
  return summary;
}

types::FileReceipt build_file_receipt(const std::filesystem::path& path, std::string_view bytes) {
  types::FileReceipt receipt;
  receipt.path = core::utf8_repaired(path.string());
  receipt.content_hash = core::sha256_hex(bytes);
  receipt.summary = receipt_summary(core::utf8_repaired(bytes));
  struct stat info {};
  // A failed stat is no error here: the field keeps its default and the receipt is still made.
  if (::stat(path.c_str(), &info) == 0 && info.st_mtim.tv_sec > 0) receipt.mtime_secs = info.st_mtim.tv_sec;
  return receipt;
}

void record_read_receipt_best_effort(const builtin::BuiltinToolContext& context, const std::filesystem::path& path,
                                     std::string_view bytes, bool shell) {
  // Tested before the sink, so the debug line appears even when no sink is set.
  if (context.ephemeral) {
    core::log::event(core::log::Level::Debug, "skipping file receipt on ephemeral (fork/incognito) turn",
                     {{"path", path.string()}});
    return;
  }
  if (context.receipts == nullptr || context.radur_id.empty()) return;
  FileReceiptWrite write;
  write.radur_id = context.radur_id;
  write.receipt = build_file_receipt(path, bytes);
  // The sender is the receipt's peer, as recall looks receipts up by it.
  write.peer_id = context.sender_id;
  write.channel = context.channel;
  // A missing channel is passed as empty text, while a missing sender stays absent, so the two
  // cases reach the scope function differently.
  write.sender_scope =
      types::compose_sender_scope(context.channel.value_or(""), context.sender_id
                                                                    ? std::optional<std::string_view>(*context.sender_id)
                                                                    : std::nullopt);
  if (context.session_id) write.session_id = context.session_id->to_string();
  write.shell = shell;
  context.receipts->record(std::move(write));
}

}  // namespace corvexa::runtime::tools::workspace
