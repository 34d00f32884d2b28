#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvexa::types {

// The merge boundary inside one agent's memories: consolidation and duplicate
// detection only ever fold together memories whose keys are equal. A plain
// value; copy freely between threads.
struct TenantKey {
  std::optional<std::string> peer_id;
  std::string scope;
  std::optional<std::string> chat_scope;
  std::optional<std::string> session_scope;

  // Builds a key. The three optional fields are trimmed of Unicode white space
  // at both ends and count as absent when nothing is left; `scope` is kept
  // exactly as given. (`create` stands for the constructor function that
  // `new` would name elsewhere; `new` is reserved in C++.)
  static TenantKey create(std::optional<std::string_view> peer_id, std::string_view scope,
                          std::optional<std::string_view> chat_scope,
                          std::optional<std::string_view> session_scope);

  // Equal when all four fields are equal; an absent field equals only an
  // absent field.
  friend bool operator==(const TenantKey&, const TenantKey&) = default;
};

// The report of one consolidation pass over the stored memories.
struct ConsolidationReport {
  std::uint64_t merged = 0;       // rows folded into another row
  std::uint64_t decayed = 0;      // rows whose confidence the decay lowered
  std::uint64_t duration_ms = 0;  // whole milliseconds from start to commit

  friend bool operator==(const ConsolidationReport&, const ConsolidationReport&) = default;
};

}  // namespace corvexa::types
