#pragma once

// The memory extractor that asks an operator's program: each extraction is
// one "extract_memories" request over a supervised line-delimited JSON
// transport (runtime/tools/process/subprocess_transport.h), and the reply
// proposes memories and knowledge-graph triples. Storage, the add, update or
// skip decision and the prompt section stay here. A failed or unreadable
// exchange never fails the turn: it is logged and memorizes nothing.
//
// Threading: shared between concurrent turns; concurrent extractions share
// the one transport, which matches replies by id. Each extraction blocks
// until the reply or the request time-out.

#include <memory>
#include <span>
#include <string>

#include "core/json.h"
#include "runtime/tools/process/subprocess_transport.h"
#include "types/memory/memory_extractor.h"
#include "types/memory/proactive_memory.h"

namespace corvexa::runtime::recall {

// The label of the extractor's transport in logs and metrics.
inline constexpr std::string_view kMemoryExtractorLabel = "memory_extractor";
// The request time-out when the configuration says 0.
inline constexpr std::uint64_t kDefaultSidecarTimeoutSecs = 30;

class SidecarMemoryExtractor final : public types::MemoryExtractor {
 public:
  explicit SidecarMemoryExtractor(const types::MemoryExtractorSidecarConfig& config);

  // Always succeeds: the empty result when the exchange or the reply fails.
  std::expected<types::ExtractionResult, types::CorvexaError> extract_memories(
      std::span<const Json> messages, std::span<const std::string> categories) const override;

 private:
  // The transport is the one mutable part; its own locks guard it.
  const std::unique_ptr<tools::process::SupervisedTransport> transport_;
};

// The result a reply value reads as, or the reader's error text.
std::expected<types::ExtractionResult, std::string> sidecar_extraction_of(const Json& reply);

// Whether `config` names a program (a command that is not blank).
bool sidecar_configured(const types::MemoryExtractorSidecarConfig& config);

}  // namespace corvexa::runtime::recall
