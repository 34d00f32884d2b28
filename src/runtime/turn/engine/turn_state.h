#pragma once

// The state one turn carries across its iterations, by group: the working
// message list with what keeps it inside the window, what the result will
// report, the model call in hand, and the end-of-turn nudges that are spent
// once. Plain values; the turn engine owns one of each and uses them from
// the turn's thread only.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/time.h"
#include "llm/completion.h"
#include "runtime/turn/llm_messages.h"
#include "types/message/message.h"
#include "types/tool/tool_deferred.h"

namespace corvexa::runtime::turn::engine {

// The messages the next model call is built from. Unlike the session, it
// carries the per-turn injections and the nudges the session never sees.
struct WorkingList {
  std::vector<types::Message> messages;
  TurnInjections injections;
  // Where this turn's user message stands in the session's history.
  std::size_t user_message_index = 0;
  // The size of the last request, as the provider counted it or estimated.
  std::uint64_t last_context_tokens = 0;
  bool overflow_compacted = false;
};

// What the turn's result reports, gathered call by call.
struct TurnTally {
  llm::TokenUsage usage;
  std::optional<std::string> last_provider;
  std::optional<std::string> last_model;
  // The text the model wrote beside its tool calls, for the forced stops.
  std::string accumulated_text;
  std::optional<std::string> owner_notice;
  std::vector<types::DecisionTrace> decision_traces;
};

// The model call of the current iteration.
struct CallInHand {
  std::uint32_t iteration = 0;
  core::Timestamp started_at{};
  // Text a streaming relay held back from the consumer.
  std::optional<std::string> withheld_text;
  // The reply's tool calls were read out of its text.
  bool text_recovered = false;
};

// End of turn: the nudges and the escape hatch are spent once per turn.
struct EndTurnNudges {
  bool tool_executed = false;  // some tool call ran this turn
  bool hallucination = false;
  bool action = false;
  bool escape_hatch = false;
};

}  // namespace corvexa::runtime::turn::engine
