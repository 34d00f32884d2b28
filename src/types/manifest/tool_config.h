#pragma once

#include <string>
#include <unordered_map>

#include "core/json.h"
#include "core/serde/describe.h"

namespace corvexa::types {

// The parameters configured for one tool the agent can already call: the
// value type of the manifest's `tools` map (tool name to ToolConfig). It grants
// nothing; the capability list does. The record only carries the parameters;
// each tool decides what they mean. A plain value.
struct ToolConfig {
  // Parameter name to any JSON value (members of an object value keep their
  // order). Written in ascending name order in every format.
  std::unordered_map<std::string, Json> params;

  friend bool operator==(const ToolConfig&, const ToolConfig&) = default;
};

// "params" is required ("missing field `params`"); other keys are ignored. The
// array form holds the parameter map as its one element.
constexpr auto serde_describe(serde::Tag<ToolConfig>) {
  return serde::record<ToolConfig>("ToolConfig", serde::field("params", &ToolConfig::params));
}

}  // namespace corvexa::types
