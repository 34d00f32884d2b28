/*
 * Gathers a turn's recalled context in a fixed order, driven by setup_recalled_memories.
 * Candidates come from the context engine or, without one, from the semantic store, and
 * filter_candidates then drops and caps them. Proactive items are appended after that step, so
 * neither its scope filters nor its caps touch them. Receipts travel separately and end up as one
 * formatted section. Stable-prefix mode leaves only what the engine itself returned; a fork skips
 * proactive items and receipts. A source that returns an error adds nothing, and the next step
 * still runs.
 */
#include "runtime/recall/memory_recall.h"

#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <future>
#include <thread>
#include <utility>

#include <fmt/core.h>

#include "core/log.h"
#include "core/serde/codec.h"
#include "core/text.h"
#include "core/time_limit.h"
#include "runtime/context/file_receipts.h"
#include "types/policy/taint.h"

namespace corvexa::runtime::recall {
namespace {

using core::log::Level;
using types::MemoryFragment;

// Streaming turns say so in their log texts.
std::string worded(bool streaming, std::string_view plain, std::string_view streamed) {
  return std::string(streaming ? streamed : plain);
}

constexpr std::string_view kNoOwnMemoryRead =
    "capabilities.memory_read grants no scope over this agent's own memory; skipping ";

using core::run_with_time_limit;

// Turns a failed recall into a warning and an empty list. `context` may view the temporary string
// made by worded, which lives only until the end of the calling expression.
std::vector<MemoryFragment> recall_or_default(std::expected<std::vector<MemoryFragment>, types::CorvexaError> result,
                                              std::string_view context) {
  if (result) return std::move(*result);
  core::log::event(Level::Warn, context, {{"error", result.error().display()}});
  return {};
}

std::vector<MemoryFragment> text_recall(const RecallInputs& in, const types::MemoryFilter& filter,
                                        std::string_view context) {
  if (!in.memory) return {};
  return recall_or_default(
      in.memory->recall(in.user_message, kRecallLimit, filter), context);
}

std::vector<MemoryFragment> vector_recall(const RecallInputs& in, const types::MemoryFilter& filter,
                                          const std::vector<float>& vector, std::string_view context) {
  if (!in.memory) return {};
  return recall_or_default(
      in.memory->recall_with_embedding(in.user_message, kRecallLimit, filter,
                                                                           std::span<const float>(vector)),
      context);
}

// The engine's fragments, followed (outside stable-prefix mode) by the
// semantic store's that the engine did not return.
std::vector<MemoryFragment> engine_candidates(const RecallInputs& in, const types::MemoryFilter& filter) {
  const std::optional<std::string_view> peer = in.peer_id ? std::optional<std::string_view>(*in.peer_id) : std::nullopt;
  auto ingested = in.context_engine->ingest(in.session->radur_id, in.user_message, peer);
  // An ingest error becomes an empty engine list, so the supplemental recall below can still
  // supply fragments; in stable-prefix mode the turn then gets none.
  std::vector<MemoryFragment> engine = recall_or_default(
      ingested ? std::expected<std::vector<MemoryFragment>, types::CorvexaError>(std::move(ingested->recalled_memories))
               : std::unexpected(std::move(ingested.error())),
      worded(in.streaming, "Context engine ingest failed; continuing without recalled memories",
             "Context engine ingest failed (streaming); continuing without recalled memories"));
  if (in.stable_prefix_mode) return engine;
  constexpr std::string_view kSupplementalText =
      "Supplemental text recall failed alongside context engine; continuing with engine-only results";
  std::vector<MemoryFragment> supplemental;
  // A missing driver is written as an error value so that it takes the same path as a failed
  // embedding, namely text search. Unlike store_candidates, this path logs neither case.
  std::expected<std::vector<float>, types::CorvexaError> vector =
      in.embedding ? in.embedding->embed_one(in.user_message)
                   : std::unexpected(types::CorvexaError::unavailable("embedding driver"));
  if (vector) {
    supplemental = vector_recall(
        in, filter, *vector,
        "Supplemental vector recall failed alongside context engine; continuing with engine-only results");
  } else {
    supplemental = text_recall(in, filter, kSupplementalText);
  }
  for (auto& fragment : supplemental) {
    // Compared by id against the growing list, so a repeat within the supplemental results is
    // dropped too. Engine ids A, B and supplemental ids B, C, C give A, B, C, with the engine's
    // fragments first.
    const bool known = std::any_of(engine.begin(), engine.end(), [&](const MemoryFragment& e) { return e.id == fragment.id; });
    if (!known) engine.push_back(std::move(fragment));
  }
  return engine;
}

std::vector<MemoryFragment> store_candidates(const RecallInputs& in, const types::MemoryFilter& filter) {
  if (in.stable_prefix_mode) return {};
  if (!in.embedding) {
    return text_recall(in, filter,
                       worded(in.streaming, "Text memory recall failed; continuing without recalled memories",
                              "Text memory recall failed (streaming); continuing without recalled memories"));
  }
  auto vector = in.embedding->embed_one(in.user_message);
  if (vector) {
    core::log::event(Level::Debug, fmt::format("{}{})", in.streaming ? "Using vector recall (streaming, dims="
                                                                     : "Using vector recall (dims=",
                                               vector->size()));
    // The vector search's answer is final, even when it failed and is empty. The text search below
    // is reached only when the embedding itself failed.
    return vector_recall(in, filter, *vector,
                         worded(in.streaming, "Vector memory recall failed; continuing without recalled memories",
                                "Vector memory recall failed (streaming); continuing without recalled memories"));
  }
  core::log::event(Level::Warn, fmt::format("{}{}",
                                            in.streaming ? "Embedding recall failed (streaming), falling back to text search: "
                                                         : "Embedding recall failed, falling back to text search: ",
                                            vector.error().display()));
  return text_recall(
      in, filter,
      worded(in.streaming, "Text memory recall failed after embedding fallback; continuing without recalled memories",
             "Text memory recall failed after embedding fallback (streaming); continuing without recalled memories"));
}

void filter_candidates(std::vector<MemoryFragment>& fragments, const RecallInputs& in) {
  // Receipts are removed first, as they would otherwise take places under the caps below.
  std::erase_if(fragments, [](const MemoryFragment& f) { return types::is_file_receipt(f.metadata); });
  // A chat scope of nothing but white space filters nothing, whereas a session scope applies
  // whenever it is set.
  if (in.chat_scope && !core::trim_white_space(*in.chat_scope).empty()) {
    std::erase_if(fragments, [&](const MemoryFragment& f) {
      return !types::memory_scope_allows_recall(f.scope, f.metadata, *in.chat_scope);
    });
  }
  if (in.session_scope) {
    std::erase_if(fragments, [&](const MemoryFragment& f) {
      return !types::memory_session_scope_allows_recall(f.metadata, *in.session_scope);
    });
  }
  // The counters live outside the lambda and are captured by reference because the algorithm may
  // copy its predicate, and a count held inside could be lost with the copy. The first fragments
  // of each kind win, so the incoming order decides which stay: of 8 raw dialogues and 32 others,
  // 5 and 25 are kept. Capping must follow the scope filters, or fragments that are dropped anyway
  // would push out permitted ones.
  std::size_t raw = 0, other = 0;
  std::erase_if(fragments, [&](const MemoryFragment& f) {
    std::size_t& kept = f.is_raw_dialogue() ? raw : other;
    const std::size_t cap = f.is_raw_dialogue() ? kMaxRawDialogueFragments : kMaxOtherFragments;
    if (kept >= cap) return true;
    ++kept;
    return false;
  });
}

std::optional<std::string_view> view(const std::optional<std::string>& text) {
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

// Without a kernel there is no guard, and the callers then read with no namespace check and no
// redaction.
std::optional<memory::MemoryNamespaceGuard> namespace_guard(const RecallInputs& in) {
  if (!in.kernel) return std::nullopt;
  return in.kernel->memory_acl_for_sender(in.peer_id, in.sender_channel);
}

void append_proactive(std::vector<MemoryFragment>& fragments, const RecallInputs& in) {
  const std::string agent = in.session->radur_id.to_string();
  const auto guard = namespace_guard(in);
  // Starts as a successful empty list, so that a refused read ends in the "none retrieved" case
  // below and is not reported as a failure.
  std::expected<std::vector<types::MemoryItem>, types::CorvexaError> items = std::vector<types::MemoryItem>{};
  if (guard) {
    if (auto allowed = guard->check_read(kProactiveNamespace); !allowed) {
      core::log::event(Level::Debug, fmt::format("Skipping proactive memory auto_retrieve: {}", allowed.error().display()));
    } else {
      items = in.retrieve_store->auto_retrieve(agent, in.user_message, view(in.peer_id), view(in.chat_scope),
                                               view(in.session_scope));
      // Redacting before the conversion means that the duplicate check and the turn both work with
      // the redacted text.
      if (items) guard->redact_all(*items);
    }
  } else {
    items = in.retrieve_store->auto_retrieve(agent, in.user_message, view(in.peer_id), view(in.chat_scope),
                                             view(in.session_scope));
  }
  if (!items) {
    core::log::event(Level::Warn, fmt::format("{}{}",
                                              in.streaming ? "Proactive memory auto_retrieve failed (streaming): "
                                                           : "Proactive memory auto_retrieve failed: ",
                                              items.error().display()));
    return;
  }
  if (items->empty()) {
    core::log::event(Level::Debug, worded(in.streaming, "No proactive memories retrieved",
                                          "No proactive memories retrieved (streaming)"));
    return;
  }
  core::log::event(Level::Debug, fmt::format("{}{} items",
                                             in.streaming ? "Proactive memory (streaming) retrieved "
                                                          : "Proactive memory retrieved ",
                                             items->size()));
  // New items are compared by text, since one with an unreadable id is given a random id, and only
  // with the fragments present at this point. They are not compared with each other: starting from
  // 8 fragments, two new items of equal text make 10.
  const std::size_t before = fragments.size();
  for (const auto& item : *items) {
    MemoryFragment converted = proactive_item_to_fragment(item, in.session->radur_id);
    const bool duplicate = std::any_of(fragments.begin(), fragments.begin() + static_cast<std::ptrdiff_t>(before),
                                       [&](const MemoryFragment& f) { return f.content == converted.content; });
    if (!duplicate) fragments.push_back(std::move(converted));
  }
}

// Marks mentioned receipts whose file changed (or is gone) since the read.
void mark_stale(std::vector<types::FileReceipt>& receipts) {
  for (auto& receipt : receipts) {
    if (!receipt.mentioned) continue;
    // The path is copied into the closure because the helper thread may still be waiting in stat
    // after the limit has passed, when the receipt itself may no longer exist.
    auto status = run_with_time_limit<std::optional<std::int64_t>>(kFileStatusTimeLimit, [path = receipt.path] {
      struct stat st {};
      if (::stat(path.c_str(), &st) != 0) return std::optional<std::int64_t>();
      return std::optional<std::int64_t>(static_cast<std::int64_t>(st.st_mtime));
    });
    if (!status) continue;  // too slow to tell: left as it was
    // The outer optional is empty on a timeout, the inner one when stat failed. Any stat failure
    // counts as the file being gone.
    if (!*status) {
      receipt.stale = true;
    } else if (**status > 0 && **status != receipt.mtime_secs) {
      // Any difference in whole seconds counts, an older time included: against a recorded 100,
      // file times 90 and 101 both mark the receipt, while 100 does not. A file time of zero or
      // less is not compared.
      receipt.stale = true;
    }
  }
}

std::optional<std::string> recall_receipts(const RecallInputs& in) {
  const types::ProactiveMemoryConfig config = in.receipts_store->config();
  if (!config.enabled || !config.file_receipts) return std::nullopt;
  // A configured time under the floor is raised to it: 10 ms becomes 50 ms, while 200 ms stays.
  const auto limit = std::max(std::chrono::milliseconds(config.file_receipts_recall_timeout_ms), kMinReceiptRecallTime);
  using Outcome = std::expected<std::vector<types::FileReceipt>, std::string>;
  // The closure holds everything by value, since after a timeout it may go on running when `in`
  // and the text it views are gone. The shared pointer keeps the store alive for that time, and
  // the views passed to the store point into the closure's own copies.
  auto unit = [store = in.receipts_store, guard = namespace_guard(in), agent = in.session->radur_id.to_string(),
               mentions = context::extract_file_mentions(in.user_message), message = std::string(in.user_message),
               max = static_cast<std::size_t>(config.file_receipts_max_recall), peer = in.peer_id,
               chat = in.chat_scope, scope = in.session_scope]() -> Outcome {
    try {
      if (guard) {
        if (auto allowed = guard->check_read(kProactiveNamespace); !allowed) {
          core::log::event(Level::Debug, fmt::format("Skipping file receipt recall: {}", allowed.error().display()));
          return std::vector<types::FileReceipt>{};
        }
      }
      auto receipts = store->recall_file_receipts(agent, mentions, message, max, view(peer), view(chat), view(scope));
      if (!receipts) return std::unexpected(receipts.error().display());
      // Summaries are redacted only when there is a guard and it lacks PII access; other receipt
      // fields are left as they are.
      if (guard && !guard->access().pii_access) {
        for (auto& r : *receipts) r.summary = types::redact_pii_in_text(r.summary, memory::kPiiRedactionMarker);
      }
      mark_stale(*receipts);
      if (receipts->size() > max) receipts->resize(max);
      return std::move(*receipts);
    } catch (const std::exception& e) {
      return std::unexpected(std::string(e.what()));
    }
  };
  auto outcome = run_with_time_limit<Outcome>(limit, std::move(unit));
  if (!outcome) {
    core::log::event(Level::Warn, worded(in.streaming, "File receipt recall timed out",
                                         "File receipt recall timed out (streaming)"));
    return std::nullopt;
  }
  if (!*outcome) {
    core::log::event(Level::Warn, fmt::format("{}{}",
                                              in.streaming ? "File receipt recall failed (streaming): "
                                                           : "File receipt recall failed: ",
                                              outcome->error()));
    return std::nullopt;
  }
  if ((*outcome)->empty()) return std::nullopt;
  std::string section = context::format_section(**outcome);
  if (section.empty()) return std::nullopt;
  return section;
}

}  // namespace

// The agent's override wins in both directions, so false gives no scope even when the store's
// setting is on. The store's setting counts only when there is no override.
std::optional<std::string> session_recall_scope(std::optional<bool> session_scoped_override,
                                                const memory::Session& session, const ProactiveStore& store) {
  if (!store) return std::nullopt;
  const bool scoped = session_scoped_override.value_or(store->config().session_scoped_recall);
  if (!scoped) return std::nullopt;
  return session.id.to_string();
}

// The checks run from store to manifest permission to overrides. With no overrides the store is
// returned without its configuration being read here.
ProactiveStore gated_proactive_memory_for_retrieve(const types::RadurManifest& manifest, const ProactiveStore& store) {
  if (!store) return nullptr;
  if (!manifest.capabilities.allows_own_memory_read()) {
    core::log::event(Level::Debug, fmt::format("{}proactive memory retrieval", kNoOwnMemoryRead),
                     {{"radur", manifest.name}});
    return nullptr;
  }
  const types::ProactiveMemoryOverrides& overrides = manifest.proactive_memory;
  if (overrides.is_empty()) return store;
  const types::ProactiveMemoryConfig config = store->config();
  // Only an explicit false in `enabled` blocks retrieval by itself; unset and true both leave the
  // choice to `auto_retrieve`, and then to the store's two settings. With both overrides unset,
  // for example, a store that has auto_retrieve off gives false.
  const bool enabled = overrides.enabled != std::optional<bool>(false) &&
                       overrides.auto_retrieve.value_or(config.enabled && config.auto_retrieve);
  if (enabled) return store;
  core::log::event(Level::Debug, "Per-agent override disables auto_retrieve; skipping proactive memory retrieval",
                   {{"radur", manifest.name}});
  return nullptr;
}

ProactiveStore gated_proactive_memory_for_receipts(const types::RadurManifest& manifest, const ProactiveStore& store) {
  if (!store) return nullptr;
  if (!manifest.capabilities.allows_own_memory_read()) {
    core::log::event(Level::Debug, fmt::format("{}file receipt recall", kNoOwnMemoryRead), {{"radur", manifest.name}});
    return nullptr;
  }
  const types::ProactiveMemoryConfig config = store->config();
  const types::ProactiveMemoryOverrides& overrides = manifest.proactive_memory;
  const bool by_config = config.enabled && config.file_receipts;
  // Unlike the retrieval gate, this one consults the store's settings even without overrides. A
  // refusal on that ground is silent, as the log line below speaks of an override.
  if (overrides.is_empty()) return by_config ? store : nullptr;
  const bool enabled = overrides.enabled != std::optional<bool>(false) && overrides.file_receipts.value_or(by_config);
  if (enabled) return store;
  core::log::event(Level::Debug, "Per-agent override disables file receipts; skipping receipt recall",
                   {{"radur", manifest.name}});
  return nullptr;
}

MemoryFragment proactive_item_to_fragment(const types::MemoryItem& item, types::RadurId radur_id) {
  MemoryFragment f;
  // An item whose id does not parse is kept under a random id, so its content still reaches the
  // turn. That id differs on each call and cannot be used to look the item up again.
  if (auto id = types::MemoryId::parse(item.id)) {
    f.id = *id;
  } else {
    f.id = types::MemoryId::random();
    core::log::event(Level::Warn, "Invalid proactive memory id; using generated UUID",
                     {{"invalid_memory_id", item.id}, {"fallback_id", f.id.to_string()}, {"error", id.error().display()}});
  }
  f.radur_id = radur_id;
  f.content = item.content;
  f.metadata = item.metadata;
  if (item.scope) {
    f.scope = *item.scope;
  } else {
    switch (item.level) {
      case types::MemoryLevel::User: f.scope = "user_memory"; break;
      case types::MemoryLevel::Session: f.scope = "session_memory"; break;
      case types::MemoryLevel::Radur: f.scope = "radur_memory"; break;
    }
  }
  f.source = item.source.value_or(types::MemorySource::Conversation);
  // Confidence and access count are fixed values, not read from the item, whereas similarity and
  // creation time are carried over.
  f.confidence = 1.0f;
  f.similarity = item.similarity;
  f.created_at = item.created_at;
  f.accessed_at = core::now_utc();
  f.access_count = 0;
  return f;
}

RecalledMemories setup_recalled_memories(const RecallInputs& in) {
  RecalledMemories out;
  // Tested before any source is touched, so a refused agent causes no ingest, embedding or store
  // call. `in.session` must be set even on this path, as the log line reads it.
  if (!in.may_read_own_memory) {
    core::log::event(Level::Debug, fmt::format("{}memory recall", kNoOwnMemoryRead),
                     {{"radur", in.radur_name}, {"radur_id", in.session->radur_id.to_string()}});
    return out;
  }
  // Only the semantic store's recalls use this filter; the context engine is given the agent id
  // and the peer directly.
  types::MemoryFilter filter = types::MemoryFilter::radur(in.session->radur_id);
  filter.peer_id = in.peer_id;
  out.memories = in.context_engine ? engine_candidates(in, filter) : store_candidates(in, filter);
  filter_candidates(out.memories, in);
  const bool proactive_turn = !in.stable_prefix_mode && !in.is_fork;
  if (proactive_turn && in.retrieve_store) append_proactive(out.memories, in);
  // Must come after the last change to `memories`, because the two lists are matched by position.
  for (const auto& m : out.memories) out.memory_texts.push_back(m.content);
  if (proactive_turn && in.receipts_store) out.receipts_section = recall_receipts(in);
  return out;
}

}  // namespace corvexa::runtime::recall
