#include "memory/knowledge/consolidation_engine.h"

#include <chrono>

#include "core/time.h"
#include "memory/db/store_support.h"

namespace corvexa::memory {

namespace {

// A memory unused for this long starts to decay.
constexpr std::chrono::seconds kIdleBeforeDecay{604'800};

}  // namespace

std::expected<types::ConsolidationReport, types::CorvexaError> ConsolidationEngine::consolidate() const {
  const auto started = std::chrono::steady_clock::now();
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));

  // The cutoff has the form `accessed_at` is stored in, so that comparing the
  // texts orders the times.
  const std::string cutoff = core::format_rfc3339_offset(core::now_utc() - kIdleBeforeDecay);
  const double factor = 1.0 - static_cast<double>(decay_rate_);
  auto decayed = (*c)->execute(
      "UPDATE memories SET confidence = MAX(0.1, confidence * ?1)\n"
      "                 WHERE deleted = 0 AND accessed_at < ?2 AND confidence > 0.1",
      factor, cutoff);
  if (!decayed) return std::unexpected(memory_error(std::move(decayed.error())));

  types::ConsolidationReport report;
  report.decayed = static_cast<std::uint64_t>(*decayed);
  report.duration_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  return report;
}

}  // namespace corvexa::memory
