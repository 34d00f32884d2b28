#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "types/identity/ids.h"

namespace corvexa::types {

// The provider and model a worker runs on in place of its manifest's; each
// given one replaces the manifest's value.
struct EphemeralModelOverride {
  std::optional<std::string> provider;
  std::optional<std::string> model;
  friend bool operator==(const EphemeralModelOverride&, const EphemeralModelOverride&) = default;
};

// A request to run one disposable worker under a parent agent: the worker
// runs one turn on `message` with the parent's identity, budget and tools. An
// in-memory value handed to the kernel; never stored or sent.
struct EphemeralSpawnRequest {
  RadurId parent;
  std::string label;    // the worker's name in messages and records
  std::string message;  // the task of the worker's one turn
  // An agent type to build the worker's manifest from, in place of the
  // parent's manifest.
  std::optional<std::string> radur_type;
  std::optional<std::string> system_prompt;
  // The tools the worker is given (the kernel allows only tools the parent can
  // call). Absent is not the same as an empty list.
  std::optional<std::vector<std::string>> tools;
  std::optional<EphemeralModelOverride> model_override;
  std::optional<std::uint32_t> max_iterations;

  // A request with the three given values and every optional field absent.
  // (Named `create`: the usual constructor-function name `new` is reserved.)
  static EphemeralSpawnRequest create(RadurId parent, std::string label, std::string message) {
    EphemeralSpawnRequest request;
    request.parent = parent;
    request.label = std::move(label);
    request.message = std::move(message);
    return request;
  }

  friend bool operator==(const EphemeralSpawnRequest&, const EphemeralSpawnRequest&) = default;
};

// What a finished worker hands back.
struct EphemeralSpawnResult {
  std::string name;  // the worker's name, also its workspace folder's
  std::string response;
  std::uint32_t iterations = 0;
  std::optional<double> cost_usd;  // present only when above 0
  std::vector<std::string> tools;  // the tools the worker was given
  friend bool operator==(const EphemeralSpawnResult&, const EphemeralSpawnResult&) = default;
};

}  // namespace corvexa::types
