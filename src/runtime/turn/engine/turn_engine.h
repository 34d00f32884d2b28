#pragma once

// The turn engine: one turn after its set-up, from the first model call to
// the turn's result. Its state is kept by group: what the turn borrows, what
// set-up fixed (constant from then on), and what it carries across
// iterations (turn_state.h, convergence.h, turn_budget.h, loop_guard.h). Its
// work is split by phase: the iteration and the model call
// (turn_engine.cpp), the turn's exits (turn_engine_exits.cpp) and the tool
// batches (turn_engine_tools.cpp).
//
// Internal to run_radur_loop: one engine runs one turn, on the turn's thread.

#include <optional>
#include <string>
#include <string_view>

#include "llm/completion.h"
#include "runtime/model_call/model_call.h"
#include "runtime/model_call/model_call_permits.h"
#include "runtime/tools/text_calls/staged_tool_use_turn.h"
#include "runtime/turn/engine/convergence.h"
#include "runtime/turn/engine/turn_budget.h"
#include "runtime/turn/engine/turn_setup.h"
#include "runtime/turn/engine/turn_state.h"
#include "runtime/turn/loop_guard.h"
#include "runtime/turn/loop_services.h"
#include "runtime/turn/radur_loop.h"
#include "runtime/turn/reply_directives.h"
#include "runtime/turn/resolved_tools_cache.h"
#include "types/error.h"

namespace corvexa::runtime::turn::engine {

// The outcome of one model call in either form.
struct CallOutcome {
  llm::CompletionResponse response;
  std::optional<std::string> withheld_text;
};

// One turn after its set-up. Both forms run this class; `turn_.stream` is
// set for the streaming one.
class TurnEngine {
 public:
  TurnEngine(const TurnBorrowed& turn, PreparedTurn prepared)
      : turn_(turn),
        setup_(std::move(prepared.setup)),
        working_(std::move(prepared.working)),
        tools_(std::move(prepared.tools)),
        loop_guard_(LoopGuardConfig::for_turn(setup_.max_iterations)),
        convergence_(setup_.convergence),
        budget_(turn.opts.per_turn_token_budget) {}

  // Blocking: the iterations until an exit; the result of the turn.
  TurnResult run();

 private:
  // ---- stream, hooks and results ------------------------------------------
  // Whether the stop token fired or the session was interrupted.
  bool cancelled() const;
  // To the stream of a streaming turn; a consumer that left is logged with
  // `gone_warning`, never an error.
  void send(llm::StreamEvent event, std::string_view gone_warning);
  // Tells a streaming consumer the response is complete.
  void signal_complete();
  // The loop-end hook with `payload`, best effort.
  void fire_loop_end(Json payload);
  // The reply with the usage, the iteration count and the message index.
  RadurLoopResult base_result(std::string reply) const;
  // The same with the memories used, the experiment, the owner notice and
  // the provider.
  RadurLoopResult full_result(std::string reply) const;
  // The silent result of a turn that stops without a reply.
  RadurLoopResult empty_result() const;

  // ---- context upkeep -----------------------------------------------------
  // Keeps the working list inside the window; a failed assembly ends the turn.
  std::optional<TurnResult> fit_context();
  // Old tool results of a long working list become short summaries, in the
  // working list and in the stored session alike.
  void fold_stale_tool_results();

  // ---- request and model call ---------------------------------------------
  // The next call's request: the working list, the offered tools unless the
  // call is stripped, and the per-turn settings fixed at set-up.
  llm::CompletionRequest build_request() const;
  // The circuit, stop token and back-off of this agent's provider.
  model_call::ModelCallTarget target() const;
  // Blocking: one model call with its retries, streamed for a streaming turn.
  std::expected<CallOutcome, types::CorvexaError> call_model(llm::CompletionRequest request);
  // A failed model call ends the turn with its error. The streaming form
  // leaves an opaque note in the session, so the user sees why the reply
  // stopped; the raw provider text stays in the log.
  TurnResult model_failure(types::CorvexaError error);
  // Whatever the turn committed so far is kept: the session is saved once
  // more, then the empty silent result is returned.
  TurnResult cancelled_exit();

  // ---- after a successful call --------------------------------------------
  // What a reply leads to: a tool batch, a continuation, a nudge or an exit;
  // none: the next iteration.
  std::optional<TurnResult> after_call(CallOutcome outcome);
  // An answer of reasoning alone gets the reasoning's last paragraph as text.
  void synthesize_reasoning_only_answer(llm::CompletionResponse& response) const;
  // Tool calls the model wrote as text run as if it had issued them; the
  // markup itself never reaches the user.
  void promote_text_tool_calls(llm::CompletionResponse& response);
  // Images were seen once; later requests carry a note instead of the data.
  void strip_images();

  // ---- end of turn --------------------------------------------------------
  // A text answer: dropped as silent, nudged once, or finalised as the reply.
  std::optional<TurnResult> end_turn(const llm::CompletionResponse& response);
  // The answer and a nudge, for the next call only; the session never sees
  // them.
  void nudge_in_working_list(const std::string& answer, std::string_view nudge);
  // The accepted reply: saved, handed to the after-turn memory work, and
  // returned as the turn's result.
  TurnResult finalize_successful_end_turn(std::string final_text, ReplyDirectives directives);
  // The turn ends without a reply. The message goes through the session's
  // push so that holders of an older copy see the history changed.
  TurnResult no_reply_exit(ReplyDirectives directives);
  // An empty reply: one nudge call when the harness allows, else the honest
  // stop.
  TurnResult empty_response(const llm::CompletionResponse& response);
  // One extra call with only "Continue and finish your answer."; nothing
  // when it fails.
  std::optional<llm::CompletionResponse> nudge_call();
  // Blocking until a model-call permit is free or the turn stops.
  std::optional<model_call::ModelCallPermits::Permit> llm_concurrency_permit();
  // The forced answer came back empty: the hard-stop reply, with the links
  // the turn made.
  TurnResult convergence_hard_stop();
  // A reply cut off at the token limit: continued, or returned as partial.
  std::optional<TurnResult> max_tokens(const llm::CompletionResponse& response);
  // The provider refused: its text, or the filtered note, is the reply.
  TurnResult content_filtered(const llm::CompletionResponse& response);
  // The iteration cap or the per-turn budget stopped the turn.
  TurnResult forced_stop_exit();

  // ---- tool batches -------------------------------------------------------
  // Runs the reply's tool calls (in planned groups when parallel tools are
  // on), commits them, waits for approvals, then the convergence guards.
  std::optional<TurnResult> tool_batch(const llm::CompletionResponse& response);
  // Calls left waiting for a human decision: wait for it in place, then save
  // what the decisions changed.
  void wait_for_approvals();
  // Records one executed call; answers whether it was a hard error.
  bool record_result(tools::text_calls::StagedToolUseTurn& staged, const types::ToolCall& call, ExecutedToolCall executed);
  // The convergence guards after a committed batch.
  std::optional<TurnResult> after_batch(const tools::text_calls::ToolBatchOutcome& batch, const llm::CompletionResponse& response,
                                        bool no_text);
  // Once per turn: a tool made something the user can open, so the next
  // call offers no tools and asks for the link.
  void artifact_note();

  // Borrowed for the turn
  const TurnBorrowed turn_;
  // Fixed at set-up
  const TurnSetup setup_;
  // Across iterations
  WorkingList working_;              // the messages of the next call
  OfferedTools tools_;               // the agent's tools and those loaded on demand
  LoopGuard loop_guard_;             // repeated and cycling tool calls
  ConvergenceCounters convergence_;  // the runs that force an answer
  TurnBudget budget_;                // the per-turn token budget
  EndTurnNudges nudges_;             // spent once per turn
  TurnTally tally_;                  // what the result reports
  CallInHand call_;                  // the model call of this iteration
};

}  // namespace corvexa::runtime::turn::engine
