/*
 * Stores a note about each file an agent has read as a semantic memory, and finds such notes again
 * by path or by meaning. Recording builds the metadata and scope key, then rewrites the memory
 * that matches agent, path and scope key, or adds one. Recall collects candidates through exact
 * path lookups and a bounded scan, passes them through the scope check, and keeps the newest
 * receipt for each mentioned path. Receipts found by embedding similarity follow after those, and
 * the joined list is cut to the limit. The metadata written on record is what the filters, the
 * scope check and the conversion back to a receipt read, so these must change together.
 */
#include "memory/file_receipts.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <unordered_set>
#include <utility>

#include "core/log.h"
#include "core/text.h"
#include "core/text_cut.h"
#include "core/time.h"
#include "memory/knowledge/proactive_memory_store.h"

namespace corvexa::memory {
namespace {

using types::CorvexaError;
using types::FileReceipt;
using types::MemoryFragment;

// Ends each part of the scope key; receipt_scope_allows cuts the peer at this character. Changing
// it would stop stored keys from matching new ones.
constexpr char kUnitSeparator = '\x1F';
constexpr std::string_view kPeerPrefix = "peer=";
constexpr std::string_view kReceiptScope = "radur_memory";
constexpr std::string_view kProactiveNamespace = "proactive";
// Recall by meaning asks for this many memories per receipt wanted.
constexpr std::size_t kReceiptMeaningPerResult = 4;

// A missing key and a value of another JSON type both give "", so callers can't tell them apart
// from an empty text.
std::string metadata_string(const types::MemoryMetadata& metadata, std::string_view key) {
  const auto it = metadata.find(std::string(key));
  return it != metadata.end() && it->second.is_string() ? it->second.get<std::string>() : std::string();
}

std::string normalised_slashes(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

bool blank(std::optional<std::string_view> text) { return !text || core::trim_white_space(*text).empty(); }

std::expected<types::RadurId, CorvexaError> parse_radur(std::string_view radur_id) {
  auto parsed = types::RadurId::parse(radur_id);
  if (!parsed) {
    return std::unexpected(
        CorvexaError::invalid_input(fmt::format("invalid radur_id '{}': {}", radur_id, parsed.error().display())));
  }
  return *parsed;
}

// Appends the fragments the scope rule admits and that were not taken yet.
void take_allowed(std::vector<MemoryFragment> fragments, std::unordered_set<std::string>& taken,
                  std::vector<MemoryFragment>& out, std::optional<std::string_view> sender,
                  std::optional<std::string_view> chat, std::optional<std::string_view> session) {
  for (auto& fragment : fragments) {
    if (!receipt_scope_allows(fragment, sender, chat, session)) continue;
    // The path lookups and the scan can return the same memory; insert() reports false for an id
    // seen before, and the first copy stays.
    if (!taken.insert(fragment.id.to_string()).second) continue;
    out.push_back(std::move(fragment));
  }
}

// Newest first; an absent value after every present one.
template <class T>
int descending(const std::optional<T>& a, const std::optional<T>& b) {
  // A negative result puts `a` first: 5 against 3 gives -1, and two equal or two absent values
  // give 0, which lets the caller go on to the next sort key.
  if (a && b) return *a > *b ? -1 : (*a < *b ? 1 : 0);
  if (a) return -1;
  if (b) return 1;
  return 0;
}

}  // namespace

std::string truncate_chars(std::string_view text) { return std::string(core::prefix_chars(text, kReceiptTextMaxChars)); }

std::string receipt_scope_key(std::optional<std::string_view> sender_id, std::optional<std::string_view> chat_id,
                              std::optional<std::string_view> session_id) {
  // Sender "u1" without a chat in session "s9" gives the parts "peer=u1", "chat=" and
  // "session=s9". Nothing is trimmed here, so "s9" and "s9 " make different keys and thus separate
  // receipts.
  return fmt::format("{}{}{}chat={}{}session={}", kPeerPrefix, sender_id.value_or(""), kUnitSeparator,
                     chat_id.value_or(""), kUnitSeparator, session_id.value_or(""));
}

types::MemoryFilter receipt_base_filter(const types::RadurId& radur, std::optional<std::string_view> sender_id) {
  types::MemoryFilter filter = types::MemoryFilter::radur(radur);
  if (sender_id) filter.peer_id = std::string(*sender_id);
  filter.metadata[std::string(kReceiptKindKey)] = std::string(kFileReceiptKind);
  // Set even without a sender: the empty string then selects receipts recorded without one, where
  // leaving the key out would let every sender's receipts through this filter.
  filter.metadata[std::string(kReceiptPeerKey)] = std::string(sender_id.value_or(""));
  return filter;
}

bool receipt_scope_allows(const MemoryFragment& fragment, std::optional<std::string_view> sender_id,
                          std::optional<std::string_view> chat_id, std::optional<std::string_view> session_id) {
  const auto& metadata = fragment.metadata;
  if (metadata.empty()) return false;
  std::string stored_peer;
  if (const auto peer = metadata.find(std::string(kReceiptPeerKey)); peer != metadata.end() && peer->second.is_string()) {
    stored_peer = peer->second.get<std::string>();
  } else {
    // Without a stored peer the sender is read from the scope key: the text after "peer=" up to
    // the first separator, or all of it when there is none. A key that does not start with "peer="
    // refuses the fragment.
    const auto key = metadata.find(std::string(kReceiptScopeKey));
    if (key == metadata.end() || !key->second.is_string()) return false;
    const std::string& text = key->second.get_ref<const std::string&>();
    if (!text.starts_with(kPeerPrefix)) return false;
    const std::string_view rest = std::string_view(text).substr(kPeerPrefix.size());
    stored_peer = std::string(rest.substr(0, rest.find(kUnitSeparator)));
  }
  if (stored_peer != sender_id.value_or("")) return false;
  // A blank chat or session sets no limit of its own, so a caller that gives neither gets the
  // sender's receipts from all chats and sessions.
  if (!blank(chat_id) && !types::memory_scope_allows_recall(fragment.scope, metadata, *chat_id)) return false;
  if (!blank(session_id)) {
    return types::memory_session_scope_allows_recall(metadata, core::trim_white_space(*session_id));
  }
  return true;
}

std::string receipt_path(const MemoryFragment& fragment) { return metadata_string(fragment.metadata, kReceiptPathKey); }

FileReceipt fragment_to_receipt(const MemoryFragment& fragment) {
  FileReceipt receipt;
  receipt.path = receipt_path(fragment);
  receipt.content_hash = metadata_string(fragment.metadata, kReceiptHashKey);
  receipt.summary = metadata_string(fragment.metadata, kReceiptSummaryKey);
  receipt.memory_id = fragment.id.to_string();
  if (const auto mtime = fragment.metadata.find(std::string(kReceiptMtimeKey)); mtime != fragment.metadata.end()) {
    const Json& value = mtime->second;
    // Unsigned values are tested first so that one beyond the int64_t range is dropped instead of
    // converted. Such a value, like a fraction or a text, leaves the field at its default.
    if (value.is_number_unsigned()) {
      const auto v = value.get<std::uint64_t>();
      if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) receipt.mtime_secs = static_cast<std::int64_t>(v);
    } else if (value.is_number_integer()) {
      receipt.mtime_secs = value.get<std::int64_t>();
    }
  }
  // The creation time is only the fallback. Recording a file again rewrites an existing memory, so
  // the time of the latest reading comes from the metadata when that parses.
  receipt.read_at = fragment.created_at;
  if (auto recorded = core::parse_rfc3339(metadata_string(fragment.metadata, kReceiptRecordedAtKey))) {
    receipt.read_at = *recorded;
  }
  return receipt;
}

bool receipt_path_matches(std::string_view path, std::string_view mention) {
  std::string wanted = normalised_slashes(core::trim_white_space(mention));
  std::string_view rest = wanted;
  while (rest.starts_with("./")) rest.remove_prefix(2);
  // Covers a blank mention and also one such as "./", of which nothing remains after stripping.
  if (rest.empty()) return false;
  const std::string have = normalised_slashes(path);
  if (have == rest) return true;
  // The character before the suffix must be a slash, so that only whole segments match. For
  // "/repo/src/a.cpp" and "src/a.cpp" it is the one at index 15 - 9 - 1 = 5, a slash, and the
  // mention matches; "rc/a.cpp" would find the "s" at index 6 and fails. Letter case counts.
  if (have.size() > rest.size() && have.ends_with(rest) && have[have.size() - rest.size() - 1] == '/') return true;
  const std::size_t slash = have.rfind('/');
  return std::string_view(have).substr(slash == std::string::npos ? 0 : slash + 1) == rest;
}

std::expected<void, CorvexaError> ProactiveMemoryStore::record_file_receipt(
    std::string_view radur_id, const FileReceipt& receipt, std::optional<std::string_view> sender_id,
    std::optional<std::string_view> chat_id, std::optional<std::string_view> session_id,
    const MemoryNamespaceGuard* guard) const {
  // The guard is asked before the settings, so a caller without write access gets the denial even
  // while receipts are switched off.
  if (guard) {
    if (auto allowed = guard->check_write(kProactiveNamespace); !allowed) {
      return std::unexpected(CorvexaError::auth_denied(allowed.error().display()));
    }
  }
  // Switched off counts as success: the caller gets no error and nothing is stored.
  if (!config_.enabled || !config_.file_receipts) return {};
  auto radur = parse_radur(radur_id);
  if (!radur) return std::unexpected(std::move(radur.error()));

  const std::string summary = truncate_chars(receipt.summary);
  // The summary is cut on its own first, then the content as a whole. The lines ahead of it use up
  // part of the same 1000 characters: if they take 120, the content holds 880 characters of a full
  // summary, while the metadata keeps all 1000.
  const std::string content = truncate_chars(fmt::format("File receipt: {}\nSHA-256: {}\nLast modified (unix): {}\n{}",
                                                         receipt.path, receipt.content_hash, receipt.mtime_secs, summary));
  const std::string scope_key = receipt_scope_key(sender_id, chat_id, session_id);
  types::MemoryMetadata metadata;
  metadata[std::string(kReceiptKindKey)] = std::string(kFileReceiptKind);
  metadata[std::string(kReceiptPathKey)] = receipt.path;
  metadata[std::string(kReceiptHashKey)] = receipt.content_hash;
  metadata[std::string(kReceiptMtimeKey)] = receipt.mtime_secs;
  metadata[std::string(kReceiptRecordedAtKey)] = core::format_rfc3339_offset(core::now_utc());
  metadata[std::string(kReceiptSummaryKey)] = summary;
  metadata[std::string(kReceiptScopeKey)] = scope_key;
  metadata[std::string(kReceiptPeerKey)] = std::string(sender_id.value_or(""));
  // These scope entries are trimmed and left out when blank, unlike the scope key, which holds the
  // values as given.
  if (chat_id && !core::trim_white_space(*chat_id).empty()) {
    metadata["chat_scope"] = std::string(core::trim_white_space(*chat_id));
  }
  if (session_id && !core::trim_white_space(*session_id).empty()) {
    metadata["session_scope"] = std::string(core::trim_white_space(*session_id));
  }

  // Looks for an earlier receipt of the same file in the same scope. The scope key includes
  // sender, chat and session, so the same path read in another chat keeps a receipt of its own.
  types::MemoryFilter existing = types::MemoryFilter::radur(*radur);
  existing.metadata[std::string(kReceiptKindKey)] = std::string(kFileReceiptKind);
  existing.metadata[std::string(kReceiptPathKey)] = receipt.path;
  existing.metadata[std::string(kReceiptScopeKey)] = scope_key;
  // A receipt without a vector is still found by its path; only recall by
  // meaning needs one.
  std::optional<std::vector<float>> vector;
  if (embedding_) {
    auto embedded = embedding_->embed_one(content);
    if (embedded) {
      vector = std::move(*embedded);
    } else {
      core::log::event(core::log::Level::Debug, "file receipt embedding failed; storing without a vector",
                       {{"error", embedded.error().display()}, {"path", receipt.path}});
    }
  }
  auto found = semantic_.recall("", 1, existing, std::nullopt, false);
  if (!found) return std::unexpected(std::move(found.error()));
  if (!found->empty()) {
    const types::MemoryId id = found->front().id;
    if (auto updated = semantic_.update_content(id, content, metadata); !updated) return updated;
    if (vector) {
      // The text and metadata are already rewritten by now, so a failed vector update is only
      // logged and the call still succeeds.
      if (auto stored = semantic_.update_embedding(id, *vector); !stored) {
        core::log::event(core::log::Level::Debug, "file receipt re-embed failed (non-fatal)",
                         {{"error", stored.error().display()}, {"path", receipt.path}});
      }
    }
    return {};
  }
  std::optional<std::span<const float>> embedding;
  // The span only points into `vector`, which therefore has to stay alive and unchanged until
  // remember() returns.
  if (vector) embedding = std::span<const float>(*vector);
  auto added = semantic_.remember(*radur, content, types::MemorySource::Observation, kReceiptScope, metadata,
                                  embedding, sender_id);
  if (!added) return std::unexpected(std::move(added.error()));
  return {};
}

std::expected<std::vector<FileReceipt>, CorvexaError> ProactiveMemoryStore::recall_file_receipts(
    std::string_view radur_id, std::string_view query, std::span<const std::string> mentions, std::size_t limit,
    std::optional<std::string_view> sender_id, std::optional<std::string_view> chat_id,
    std::optional<std::string_view> session_id) const {
  if (!config_.enabled || !config_.file_receipts) return std::vector<FileReceipt>();
  auto radur = parse_radur(radur_id);
  if (!radur) return std::unexpected(std::move(radur.error()));

  std::vector<std::string> wanted;
  for (const std::string& mention : mentions) {
    // Tests the number of accepted mentions, not of those looked at, so blank and repeated entries
    // don't use up the limit of 8.
    if (wanted.size() == kReceiptMaxMentions) break;
    const std::string trimmed(core::trim_white_space(mention));
    if (trimmed.empty() || std::find(wanted.begin(), wanted.end(), trimmed) != wanted.end()) continue;
    wanted.push_back(trimmed);
  }

  const types::MemoryFilter base = receipt_base_filter(*radur, sender_id);
  std::unordered_set<std::string> taken;
  std::vector<MemoryFragment> candidates;
  for (const std::string& mention : wanted) {
    types::MemoryFilter exact = base;
    // Asks for the mention exactly as trimmed, which can reach a receipt too old for the scan
    // below. Partial paths and "./" forms can't match a full stored path here; they depend on the
    // scan and receipt_path_matches.
    exact.metadata[std::string(kReceiptPathKey)] = mention;
    auto fragments = semantic_.recall("", kReceiptsPerMention, exact, std::nullopt, false);
    if (!fragments) return std::unexpected(std::move(fragments.error()));
    take_allowed(std::move(*fragments), taken, candidates, sender_id, chat_id, session_id);
  }
  // With limit 3 the product 60 is raised to 100; limit 10 gives 200; limit 30 exceeds 500 / 20 =
  // 25 and takes 500 directly. Comparing before multiplying keeps a huge limit from overflowing.
  const std::size_t window =
      limit > kReceiptWindowMax / kReceiptWindowPerResult
          ? kReceiptWindowMax
          : std::clamp(limit * kReceiptWindowPerResult, kReceiptWindowMin, kReceiptWindowMax);
  auto fragments = semantic_.recall("", window, base, std::nullopt, false);
  if (!fragments) return std::unexpected(std::move(fragments.error()));
  // The scope check runs after the fetch, so refused fragments still use up places in the window.
  take_allowed(std::move(*fragments), taken, candidates, sender_id, chat_id, session_id);

  std::vector<FileReceipt> mentioned;
  for (const MemoryFragment& fragment : candidates) {
    FileReceipt receipt = fragment_to_receipt(fragment);
    // Without any mention this is false for each candidate, and the result then comes from recall
    // by meaning alone.
    const bool matches = std::any_of(wanted.begin(), wanted.end(),
                                     [&](const std::string& m) { return receipt_path_matches(receipt.path, m); });
    if (!matches) continue;
    receipt.mentioned = true;
    mentioned.push_back(std::move(receipt));
  }
  // Groups receipts by path with the newest first in each group. The unique() step below keeps the
  // first of neighbouring equals, so it needs this order to leave the latest receipt of a path
  // recorded in several chats or sessions. The memory id makes ties in time come out the same on
  // each call.
  std::stable_sort(mentioned.begin(), mentioned.end(), [](const FileReceipt& a, const FileReceipt& b) {
    if (a.path != b.path) return a.path < b.path;
    if (const int by_time = descending(a.read_at, b.read_at); by_time != 0) return by_time < 0;
    return descending(a.memory_id, b.memory_id) < 0;
  });
  mentioned.erase(std::unique(mentioned.begin(), mentioned.end(),
                              [](const FileReceipt& a, const FileReceipt& b) { return a.path == b.path; }),
                  mentioned.end());
  // `mentioned` is passed as a view to leave out its paths, so it may grow only after the call has
  // returned.
  if (auto by_meaning = receipts_by_meaning(query, limit, base, mentioned, sender_id, chat_id, session_id);
      !by_meaning) {
    return std::unexpected(std::move(by_meaning.error()));
  } else {
    for (FileReceipt& receipt : *by_meaning) mentioned.push_back(std::move(receipt));
  }
  // Mentioned receipts stand in front, so the cut takes those found by meaning first. If the
  // mentions alone exceed the limit, the paths sorted last are dropped.
  if (mentioned.size() > limit) mentioned.resize(limit);
  return mentioned;
}

std::expected<std::vector<FileReceipt>, CorvexaError> ProactiveMemoryStore::receipts_by_meaning(
    std::string_view query, std::size_t limit, const types::MemoryFilter& base, std::span<const FileReceipt> mentioned,
    std::optional<std::string_view> sender_id, std::optional<std::string_view> chat_id,
    std::optional<std::string_view> session_id) const {
  std::vector<FileReceipt> found;
  // No embedding driver or a blank query gives an empty list and not an error, so the receipts
  // found by path are still returned.
  if (!embedding_ || core::trim_white_space(query).empty()) return found;
  auto vector = embedding_->embed_one(query);
  if (!vector) return found;  // recall by path still answers
  // Asks for more than the limit because the scope check and the one-per-path rule below discard
  // some: limit 5 asks for 20. Limit 0 still asks for 1, and a product that would overflow becomes
  // the largest value.
  const std::size_t wanted =
      limit > std::numeric_limits<std::size_t>::max() / kReceiptMeaningPerResult ? std::numeric_limits<std::size_t>::max()
                                                                                 : std::max<std::size_t>(1, limit * kReceiptMeaningPerResult);
  auto fragments = semantic_.recall(query, wanted, base, std::span<const float>(*vector), true);
  if (!fragments) return std::unexpected(std::move(fragments.error()));
  std::unordered_set<std::string> skipped;
  for (const FileReceipt& receipt : mentioned) skipped.insert(receipt.path);
  for (const MemoryFragment& fragment : *fragments) {
    if (!receipt_scope_allows(fragment, sender_id, chat_id, session_id)) continue;
    FileReceipt receipt = fragment_to_receipt(fragment);
    // The set starts with the mentioned paths and grows with each accepted one, so a path appears
    // once in the joined list. Where several memories share a path, the one recall returned first
    // wins.
    if (receipt.path.empty() || !skipped.insert(receipt.path).second) continue;
    receipt.score = fragment.similarity;
    found.push_back(std::move(receipt));
  }
  std::stable_sort(found.begin(), found.end(), [](const FileReceipt& a, const FileReceipt& b) {
    // A receipt without a score counts as minus infinity and sorts last; equal scores are ordered
    // by path. The list may be longer than `limit`, since the caller makes the final cut.
    const float left = a.score.value_or(-std::numeric_limits<float>::infinity());
    const float right = b.score.value_or(-std::numeric_limits<float>::infinity());
    if (left != right) return left > right;
    return a.path < b.path;
  });
  return found;
}

}  // namespace corvexa::memory
