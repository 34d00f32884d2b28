#pragma once

// Two records of the tool contract that outlive a single call: the trace of
// an executed call, for observability, and a call parked until a person
// approves it, stored with its pending approval and run from it later.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/serde/describe.h"
#include "core/time.h"
#include "types/tool/exec_policy.h"
#include "types/identity/ids.h"

namespace corvexa::types {

// What happened at one tool call of a turn. Written only (never read back):
// all ten keys always, `rationale` as null when absent.
struct DecisionTrace {
  std::string tool_use_id;
  std::string tool_name;
  Json input;
  std::optional<std::string> rationale;
  bool recovered_from_text = false;  // parsed out of the reply text, not a native call
  std::uint64_t execution_ms = 0;
  bool is_error = false;
  std::string output_summary;
  std::uint32_t iteration = 0;
  core::Timestamp timestamp{};

  friend bool operator==(const DecisionTrace&, const DecisionTrace&) = default;
};

constexpr auto serde_describe(serde::Tag<DecisionTrace>) {
  using serde::field;
  using R = DecisionTrace;
  return serde::record<R>("DecisionTrace", field("tool_use_id", &R::tool_use_id), field("tool_name", &R::tool_name),
                          field("input", &R::input), field("rationale", &R::rationale),
                          field("recovered_from_text", &R::recovered_from_text), field("execution_ms", &R::execution_ms),
                          field("is_error", &R::is_error), field("output_summary", &R::output_summary),
                          field("iteration", &R::iteration), field("timestamp", &R::timestamp));
}

// A tool call parked until a person approves it, with what tool dispatch
// needs to run it later as it would have at once. Stored as compact JSON in
// the `deferred_payload` column of `pending_approvals`.
struct DeferredToolExecution {
  std::string radur_id;  // the agent's id as text
  std::string tool_use_id;
  std::string tool_name;
  Json input;
  std::optional<std::vector<std::string>> allowed_tools;
  std::optional<std::vector<std::string>> allowed_env_vars;
  std::optional<ExecPolicy> exec_policy;
  std::optional<std::string> sender_id;
  std::optional<std::string> channel;
  std::optional<std::string> chat_id;
  std::optional<std::string> account_id;
  std::optional<std::filesystem::path> workspace_root;
  bool force_human = false;
  std::optional<SessionId> session_id;

  friend bool operator==(const DeferredToolExecution&, const DeferredToolExecution&) = default;
};

// Keys in this order; `allowed_tools`, `sender_id`, `channel` and
// `workspace_root` are always written (null when absent) and must be given
// in the positional form; the others are written only when present (true
// for `force_human`) and default when missing.
constexpr auto serde_describe(serde::Tag<DeferredToolExecution>) {
  using serde::field;
  using R = DeferredToolExecution;
  return serde::record<R>("DeferredToolExecution", field("radur_id", &R::radur_id),
                          field("tool_use_id", &R::tool_use_id), field("tool_name", &R::tool_name),
                          field("input", &R::input), field("allowed_tools", &R::allowed_tools),
                          field("allowed_env_vars", &R::allowed_env_vars).defaulted().omit_if_none(),
                          field("exec_policy", &R::exec_policy).defaulted().omit_if_none(),
                          field("sender_id", &R::sender_id), field("channel", &R::channel),
                          field("chat_id", &R::chat_id).defaulted().omit_if_none(),
                          field("account_id", &R::account_id).defaulted().omit_if_none(),
                          field("workspace_root", &R::workspace_root),
                          field("force_human", &R::force_human).defaulted().omit_if([](const bool& b) { return !b; }),
                          field("session_id", &R::session_id).defaulted().omit_if_none())
      .optionals_required_in_array();
}

}  // namespace corvexa::types
