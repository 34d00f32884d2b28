#pragma once

// File receipts as memories: the metadata format that tells a receipt apart
// from other memories of the semantic store, and the rules the proactive
// store's record and recall operations apply to it (scope, path matching).
// A receipt lives in the `memories` table like any proactive memory, so it
// ages, is evicted and is deleted with them; it is keyed by agent, path and
// scope key, so reading a file again rewrites its one receipt. Stateless.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "types/identity/ids.h"
#include "types/memory/memory.h"
#include "types/memory/proactive_memory_contracts.h"

namespace corvexa::memory {

// Characters kept of a receipt's summary and of its memory content.
inline constexpr std::size_t kReceiptTextMaxChars = 1000;
// Mentioned paths a recall looks up, at most.
inline constexpr std::size_t kReceiptMaxMentions = 8;
// Receipts fetched per mentioned path; and the scan of an agent's receipts,
// per wanted receipt and clamped to [min, max].
inline constexpr std::size_t kReceiptsPerMention = 2;
inline constexpr std::size_t kReceiptWindowPerResult = 20;
inline constexpr std::size_t kReceiptWindowMin = 100;
inline constexpr std::size_t kReceiptWindowMax = 500;

// Metadata keys of a receipt memory.
inline constexpr std::string_view kReceiptKindKey = "receipt_kind";
inline constexpr std::string_view kReceiptPathKey = "receipt_path";
inline constexpr std::string_view kReceiptHashKey = "receipt_hash";
inline constexpr std::string_view kReceiptMtimeKey = "receipt_mtime";
inline constexpr std::string_view kReceiptRecordedAtKey = "receipt_recorded_at";
inline constexpr std::string_view kReceiptSummaryKey = "receipt_summary";
inline constexpr std::string_view kReceiptScopeKey = "receipt_scope_key";
inline constexpr std::string_view kReceiptPeerKey = "receipt_peer";
inline constexpr std::string_view kFileReceiptKind = "file_receipt";

// The first kReceiptTextMaxChars characters of `text` (all of it when
// shorter); no marker is added.
std::string truncate_chars(std::string_view text);

// "peer=<sender>" U+001F "chat=<chat>" U+001F "session=<session>", each
// part empty when absent and otherwise exactly as given.
std::string receipt_scope_key(std::optional<std::string_view> sender_id, std::optional<std::string_view> chat_id,
                              std::optional<std::string_view> session_id);

// The filter of every receipt of `radur` recorded for `sender_id` (none:
// those recorded without a sender).
types::MemoryFilter receipt_base_filter(const types::RadurId& radur, std::optional<std::string_view> sender_id);

// Whether `fragment` may be recalled for this sender, chat and session: its
// stored peer ("receipt_peer", else the peer part of the scope key) equals
// the sender ("" when absent), and a non-blank chat or session passes the
// memory's chat and session scope rules. Unusable metadata refuses.
bool receipt_scope_allows(const types::MemoryFragment& fragment, std::optional<std::string_view> sender_id,
                          std::optional<std::string_view> chat_id, std::optional<std::string_view> session_id);

// The metadata "receipt_path" when it is a string, else "".
std::string receipt_path(const types::MemoryFragment& fragment);

// The receipt a memory holds; malformed metadata gives empty texts, a
// modification time of 0 and the memory's creation time as the recording
// time. `mentioned`, `stale` and `score` are left unset.
types::FileReceipt fragment_to_receipt(const types::MemoryFragment& fragment);

// Whether `mention` (trimmed, backslashes as "/", leading "./" removed)
// names the receipt path `path` (backslashes as "/"): equal, a "/"-suffix of
// it, or its last segment. An empty mention names nothing.
bool receipt_path_matches(std::string_view path, std::string_view mention);

}  // namespace corvexa::memory
