#pragma once

// One turn of an LLM agent, run under the turn locks its caller holds: load
// or create the session, run the agent loop (blocking or streaming), and
// record the usage of every model call that answered, on success, failure
// and abort alike.

#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "kernel/corvexa_kernel.h"
#include "kernel/kernel_error.h"
#include "llm/llm_driver.h"
#include "runtime/turn/loop_types.h"

namespace corvexa::kernel {

struct LlmTurnRequest {
  std::string message;
  // What the send asked of the turn, taken whole from its options.
  TurnOptions turn;
  std::stop_token stop;
  runtime::turn::SessionInterrupt interrupt;
  // Set for a streamed turn: the loop's events go there.
  std::optional<llm::StreamSender> stream;
  // The locks the turn's call chain holds, this turn's included.
  std::vector<std::string> held_radurs;
  std::vector<std::string> held_sessions;
  std::uint32_t call_depth = 0;
  // A finished turn's "ok" entry goes to the audit trail in the turn's one
  // commit (the blocking send records it; a streamed turn does not).
  bool audit_reply = false;
};

std::expected<runtime::turn::RadurLoopResult, KernelError> run_llm_turn(CorvexaKernel& kernel,
                                                                 const CorvexaKernel::TurnPlan& plan,
                                                                 LlmTurnRequest request);

}  // namespace corvexa::kernel
