#pragma once

// The "ingest" exchange of the sidecar context engine: the request that asks
// the external context-engine program which memories to recall for an
// incoming user message, the reading of its reply, and the fallback engine
// that answers whenever the program cannot.
//
// The engine that owns the program and its channel supplies `call`; this file
// holds only what is exchanged and decided, so it can be driven by a scripted
// `call` in tests.

#include <expected>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/serde/value.h"
#include "types/error.h"
#include "types/identity/ids.h"
#include "types/memory/memory.h"

namespace corvexa::types {

// What a context engine's ingest gives back for one user message.
struct IngestResult {
  std::vector<MemoryFragment> recalled_memories;

  friend bool operator==(const IngestResult&, const IngestResult&) = default;
};

// The ingest step of a context engine: the memories to recall when a user
// message arrives.
//
// Threading: engines are shared by concurrent turns; implementations accept
// concurrent calls. A call blocks until it has its answer.
class ContextEngineIngest {
 public:
  virtual ~ContextEngineIngest();

  virtual std::expected<IngestResult, CorvexaError> ingest(RadurId radur_id, std::string_view user_message,
                                                           std::optional<std::string_view> peer_id) = 0;
};

// One request to the sidecar program: the method name and its parameters,
// answered by the program's reply value, or nothing when the exchange failed
// in any way (the caller of the exchange has logged that failure already).
// The reply is the tree our JSON reader makes of the reply text
// (serde::parse_json), which keeps a key given twice so that the fragment
// reader can refuse it.
using SidecarCall = std::function<std::optional<serde::Value>(std::string_view method, const Json& params)>;

inline constexpr std::string_view kIngestMethod = "ingest";
inline constexpr std::string_view kIngestMissingMemoriesWarning =
    "context engine sidecar: ingest reply missing recalled_memories";
inline constexpr std::string_view kIngestBadReplyWarning = "context engine sidecar: bad ingest reply; falling back";

// The parameters of an ingest request: {"radur_id", "user_message",
// "peer_id"} in that order, "peer_id" null when there is none.
Json ingest_params(RadurId radur_id, std::string_view user_message, std::optional<std::string_view> peer_id);

// The ingest of the sidecar context engine. Asks the program through `call`;
// a reply {"recalled_memories": [fragments...]} is the answer (an empty array
// included). A reply of another shape logs kIngestMissingMemoriesWarning, a
// list that does not read (one bad element rejects all) logs
// kIngestBadReplyWarning with the field `error`, and in those cases and when
// `call` gives nothing the fallback engine answers with the same arguments;
// its outcome, error included, is returned unchanged.
class SidecarIngest final : public ContextEngineIngest {
 public:
  // `fallback` is borrowed and must outlive this object.
  SidecarIngest(SidecarCall call, ContextEngineIngest& fallback) : call_(std::move(call)), fallback_(fallback) {}

  std::expected<IngestResult, CorvexaError> ingest(RadurId radur_id, std::string_view user_message,
                                                   std::optional<std::string_view> peer_id) override;

 private:
  // Constant after construction.
  const SidecarCall call_;
  ContextEngineIngest& fallback_;
};

}  // namespace corvexa::types
