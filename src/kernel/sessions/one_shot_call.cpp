/*
 * Sends a single prompt to a driver under a time limit and turns the outcome into either the
 * answer's text or an error string, with the caller's stop token and the timeout joined in one
 * token.
 */
#include "kernel/sessions/one_shot_call.h"

#include "runtime/turn/deadline_stop.h"
#include "types/message/message.h"

namespace corvexa::kernel::sessions {

std::expected<std::string, std::string> one_shot_llm_call(llm::LlmDriver& driver, std::string_view model,
                                                          std::string_view prompt, types::ReasoningEchoPolicy policy,
                                                          const std::stop_token& stop,
                                                          std::chrono::milliseconds timeout) {
  runtime::turn::DeadlineStop deadline(stop, timeout);
  llm::CompletionRequest request;
  request.model = std::string(model);
  request.messages = std::vector<types::Message>{types::Message::user(std::string(prompt))};
  request.sampling.max_tokens = kOneShotMaxTokens;
  request.sampling.temperature = 0.0F;
  request.reasoning_echo_policy = policy;
  request.stop = deadline.token();
  auto answered = driver.complete(std::move(request));
  // Checked before the result, so that an answer arriving too late is dropped and a failure after
  // the deadline is reported as a timeout, not as a driver error.
  if (deadline.expired()) return std::unexpected(std::string("LLM call timed out (5s)"));
  if (!answered) return std::unexpected("LLM call failed: " + answered.error().display());
  return answered->text();
}

}  // namespace corvexa::kernel::sessions
