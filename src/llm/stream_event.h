#pragma once

// One event of a streamed model call. Drivers send the first six kinds as
// output arrives; the agent loop adds progress, tool results and owner
// notices on the same channel. Plain values: copies are deep, so one event can
// be handed to several subscribers.

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/json.h"
#include "llm/completion.h"

namespace corvexa::llm {

struct StreamEvent {
  struct TextDelta {
    std::string text;
    friend bool operator==(const TextDelta&, const TextDelta&) = default;
  };
  struct ToolUseStart {
    std::string id;
    std::string name;
    friend bool operator==(const ToolUseStart&, const ToolUseStart&) = default;
  };
  struct ToolInputDelta {
    std::string text;
    friend bool operator==(const ToolInputDelta&, const ToolInputDelta&) = default;
  };
  struct ToolUseEnd {
    std::string id;
    std::string name;
    Json input;
    friend bool operator==(const ToolUseEnd&, const ToolUseEnd&) = default;
  };
  struct ThinkingDelta {
    std::string text;
    friend bool operator==(const ThinkingDelta&, const ThinkingDelta&) = default;
  };
  struct ContentComplete {
    StopReason stop_reason = StopReason::EndTurn;
    TokenUsage usage;
    friend bool operator==(const ContentComplete&, const ContentComplete&) = default;
  };
  struct PhaseChange {
    std::string phase;
    std::optional<std::string> detail;
    friend bool operator==(const PhaseChange&, const PhaseChange&) = default;
  };
  struct ToolExecutionResult {
    std::string name;
    std::string result_preview;
    bool is_error = false;
    friend bool operator==(const ToolExecutionResult&, const ToolExecutionResult&) = default;
  };
  struct OwnerNotice {
    std::string text;
    friend bool operator==(const OwnerNotice&, const OwnerNotice&) = default;
  };

  using Variant = std::variant<TextDelta, ToolUseStart, ToolInputDelta, ToolUseEnd, ThinkingDelta, ContentComplete,
                               PhaseChange, ToolExecutionResult, OwnerNotice>;

  Variant value;

  template <class E>
    requires std::is_constructible_v<Variant, E&&> && (!std::is_same_v<std::remove_cvref_t<E>, StreamEvent>)
  StreamEvent(E&& event) : value(std::forward<E>(event)) {}  // NOLINT: implicit from each kind

  template <class E>
  const E* get_if() const {
    return std::get_if<E>(&value);
  }

  // Whether the event carries model output to the caller: every kind but
  // PhaseChange and OwnerNotice. A wrapper may fail over to another provider
  // only while none of these has reached its caller.
  bool carries_output() const {
    return !std::holds_alternative<PhaseChange>(value) && !std::holds_alternative<OwnerNotice>(value);
  }

  friend bool operator==(const StreamEvent&, const StreamEvent&) = default;
};

}  // namespace corvexa::llm
