#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "core/serde/describe.h"

namespace corvexa::types {

// Which model served one message of a session, and why that model was
// chosen (the reason may be empty). A plain value.
struct RoutingRecord {
  std::string served_model;
  std::string routing_reason;

  friend bool operator==(const RoutingRecord&, const RoutingRecord&) = default;
};

// Both keys are required; unknown keys are skipped. Readers also take the
// positional form, an array of exactly the two texts.
constexpr auto serde_describe(serde::Tag<RoutingRecord>) {
  return serde::record<RoutingRecord>("RoutingRecord", serde::field("served_model", &RoutingRecord::served_model),
                                      serde::field("routing_reason", &RoutingRecord::routing_reason));
}

// A session's routing records: message index (a position in the session's
// message list) to the record of that message, in ascending index order.
using RoutingRecords = std::map<std::uint64_t, RoutingRecord>;

}  // namespace corvexa::types
