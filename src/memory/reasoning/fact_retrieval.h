#pragma once

// Gathering the facts a reasoning request rests on: semantic recall,
// full-text search over sessions, exact-key lookups in the key-value store
// and a scan of the knowledge graph for entities the question names. The
// level decides which sources are asked and how many facts each may give;
// the merged list is de-duplicated and cut to the request's fact limit.
// Every source reads only the asking agent's records when one is named.

#include <cstddef>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "memory/reasoning/reasoning_types.h"
#include "types/identity/ids.h"

namespace corvexa::memory {
class MemorySubstrate;
}

namespace corvexa::memory::reasoning {

// The most facts one request gathers, whatever it asks for.
inline constexpr std::size_t kFactLimitCap = 50;
// The most facts one source gives above Minimal, and the graph scan's cap.
inline constexpr std::size_t kFactsPerSource = 5;

// Blocking (database work). The facts for `level`, at most
// min(`count`, kFactLimitCap).
std::expected<std::vector<FactReference>, ReasoningError> retrieve_facts(MemorySubstrate& memory,
                                                                         std::string_view question,
                                                                         std::optional<types::RadurId> radur,
                                                                         std::size_t count, ReasoningLevel level);

// The sources, each giving at most `n` facts (none for 0). A failed
// session search or key-value lookup is logged and gives no facts; a failed
// recall fails the retrieval.
std::expected<std::vector<FactReference>, ReasoningError> semantic_recall(MemorySubstrate& memory,
                                                                          std::string_view question,
                                                                          std::optional<types::RadurId> radur,
                                                                          std::size_t n);
std::vector<FactReference> session_search_facts(MemorySubstrate& memory, std::string_view question,
                                                std::optional<types::RadurId> radur, std::size_t n);
std::vector<FactReference> structured_kv_token_lookup(MemorySubstrate& memory, std::string_view question,
                                                      std::optional<types::RadurId> radur, std::size_t n);

}  // namespace corvexa::memory::reasoning
