#pragma once

// How full an agent's context window is: the estimated tokens of the system
// prompt, the messages and the offered tools against the window, with a
// pressure level and advice. Pure functions; safe from any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json.h"
#include "types/message/message.h"
#include "types/tool/tool.h"

namespace corvexa::runtime::context {

enum class ContextPressure : std::uint8_t { Low, Medium, High, Critical };

// Where the window came from, in the order they are consulted.
enum class ContextWindowSource : std::uint8_t { RadurOverride, ModelOverride, Catalog, SessionHint, Fallback };

// The window when nothing states one.
inline constexpr std::uint64_t kUnknownModelContextWindow = 8192;

struct KnownWindow {
  std::uint64_t tokens = 0;
  ContextWindowSource source = ContextWindowSource::Fallback;
};

struct ContextReport {
  std::string recommendation;
  std::uint64_t total_tokens = 0;
  std::uint64_t context_window = kUnknownModelContextWindow;
  double usage_percent = 0.0;  // one decimal, at most 100
  std::uint64_t message_count = 0;
  std::uint64_t system_prompt_tokens = 0;
  std::uint64_t message_tokens = 0;
  std::uint64_t tool_tokens = 0;
  ContextPressure pressure = ContextPressure::Low;
  ContextWindowSource window_source = ContextWindowSource::Fallback;
};

// The report over one model call's inputs; without a known window it is
// kUnknownModelContextWindow from Fallback, a known 0 counts as 1. The level
// is judged on the capped, unrounded percentage.
ContextReport build_context_report(std::string_view system_prompt, std::span<const types::Message> messages,
                                   std::span<const types::ToolDefinition> tools, std::optional<KnownWindow> window);

std::string_view pressure_name(ContextPressure pressure);      // "Low" ...
std::string_view window_source_name(ContextWindowSource source);  // "radur_override" ...

// The Markdown answer of the chat's context command: a 20-cell bar, the
// percentage and counts with where the window came from, the breakdown, the
// pressure and the advice.
std::string format_context_report(const ContextReport& report);

// The report as a JSON object, its fields in declaration order.
Json to_json(const ContextReport& report);

}  // namespace corvexa::runtime::context
