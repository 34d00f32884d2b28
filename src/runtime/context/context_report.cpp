/*
 * Measures one model call's inputs and presents the result in two forms. build_context_report does
 * all the judging: it sums the estimates, relates them to the window and derives level and advice.
 * The Markdown and JSON writers only read the finished struct, so both show the same figures.
 * Level and percentage come from one value but are rounded differently, which matters near a
 * limit.
 */
#include "runtime/context/context_report.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "runtime/context/token_estimate.h"

namespace corvexa::runtime::context {

namespace {

// The limits are exclusive: exactly 85 percent is still High.
constexpr double kCriticalAbove = 85.0;
constexpr double kHighAbove = 70.0;
constexpr double kMediumAbove = 50.0;

// The switch has no default case, so a compiler can warn when a new level is left out; the final
// return serves only values outside the enum.
std::string_view recommendation_for(ContextPressure pressure) {
  switch (pressure) {
    case ContextPressure::Low: return "Context usage is healthy.";
    case ContextPressure::Medium: return "Consider using /compact if the conversation grows longer.";
    case ContextPressure::High: return "Context is getting full. Use /compact to summarize older messages.";
    case ContextPressure::Critical: return "Context is nearly full! Use /compact or /new immediately.";
  }
  return "";
}

}  // namespace

ContextReport build_context_report(std::string_view system_prompt, std::span<const types::Message> messages,
                                   std::span<const types::ToolDefinition> tools, std::optional<KnownWindow> window) {
  ContextReport out;
  out.system_prompt_tokens = estimate_text_tokens(system_prompt);
  // Each message costs a fixed overhead on top of its content, so many short messages weigh more
  // than their text suggests.
  for (const auto& message : messages) out.message_tokens += estimate_message_tokens(message) + kPerMessageOverheadTokens;
  out.message_count = messages.size();
  // A tool is charged for its name, its description and its input schema written out as JSON text,
  // so a large schema can outweigh the rest.
  for (const auto& tool : tools) {
    out.tool_tokens += estimate_text_tokens(tool.name) + estimate_text_tokens(tool.description) +
                       estimate_text_tokens(tool.input_schema.dump());
  }
  out.total_tokens = out.system_prompt_tokens + out.message_tokens + out.tool_tokens;
  // Without a window, the struct's own initial values stand, and the division below still has a
  // divisor above zero.
  if (window) {
    out.context_window = std::max<std::uint64_t>(window->tokens, 1);
    out.window_source = window->source;
  }
  // Only the percentage is capped: 12000 tokens against 8192 show as 100, while total_tokens keeps
  // the 12000.
  const double percent =
      std::min(100.0, static_cast<double>(out.total_tokens) / static_cast<double>(out.context_window) * 100.0);
  out.pressure = percent > kCriticalAbove ? ContextPressure::Critical
                 : percent > kHighAbove   ? ContextPressure::High
                 : percent > kMediumAbove ? ContextPressure::Medium
                                          : ContextPressure::Low;
  out.recommendation = recommendation_for(out.pressure);
  // Rounds after the level has been chosen, so 85.04 is displayed as 85.0 and yet counts as
  // Critical.
  out.usage_percent = std::round(percent * 10.0) / 10.0;
  return out;
}

std::string_view pressure_name(ContextPressure pressure) {
  switch (pressure) {
    case ContextPressure::Low: return "Low";
    case ContextPressure::Medium: return "Medium";
    case ContextPressure::High: return "High";
    case ContextPressure::Critical: return "Critical";
  }
  return "Low";
}

// These are the identifiers used in the JSON; the Markdown report has its own phrases for the same
// sources.
std::string_view window_source_name(ContextWindowSource source) {
  switch (source) {
    case ContextWindowSource::RadurOverride: return "radur_override";
    case ContextWindowSource::ModelOverride: return "model_override";
    case ContextWindowSource::Catalog: return "catalog";
    case ContextWindowSource::SessionHint: return "session_hint";
    case ContextWindowSource::Fallback: return "fallback";
  }
  return "fallback";
}

std::string format_context_report(const ContextReport& report) {
  constexpr std::size_t kBarCells = 20;
  // Rounds to the nearest cell: 47 percent gives 9.4 and so 9 filled cells out of 20.
  const double cells = std::round(report.usage_percent / 100.0 * static_cast<double>(kBarCells));
  // The struct can also be filled by hand, so a negative percentage gives an empty bar and a huge
  // one is limited before the cast to an integer. Above 100 percent the bar grows past 20 cells
  // and the second loop adds none.
  const std::size_t filled = cells <= 0 ? 0 : static_cast<std::size_t>(std::min(cells, 1e9));
  std::string bar;
  for (std::size_t i = 0; i < filled; ++i) bar += "\u2588";
  for (std::size_t i = filled; i < kBarCells; ++i) bar += "\u2591";
  // A window from the catalog is the ordinary case and gets no remark, so the note stays empty.
  std::string_view note;
  switch (report.window_source) {
    case ContextWindowSource::RadurOverride: note = " \u2014 from radur.toml"; break;
    case ContextWindowSource::ModelOverride: note = " \u2014 from the model override"; break;
    case ContextWindowSource::Catalog: break;
    case ContextWindowSource::SessionHint: note = " \u2014 carried over from an earlier turn"; break;
    case ContextWindowSource::Fallback: note = " \u2014 assumed, no source knows this model's window"; break;
  }
  // The arguments must follow the order of the placeholders; the number of messages comes before
  // their tokens.
  return fmt::format(
      "**Context Usage:** {} {:.1f}% ({} / {} tokens{})\n\n**Breakdown:**\n- System prompt: ~{} tokens\n"
      "- Messages ({}, estimated, retained messages only): ~{} tokens\n- Tool definitions: ~{} tokens\n\n"
      "**Pressure:** {}\n**Recommendation:** {}",
      bar, report.usage_percent, report.total_tokens, report.context_window, note, report.system_prompt_tokens,
      report.message_count, report.message_tokens, report.tool_tokens, pressure_name(report.pressure),
      report.recommendation);
}

// The enums are written as names instead of numbers, so reordering the enumerators does not change
// what readers of the JSON see.
Json to_json(const ContextReport& report) {
  Json out = Json::object();
  out["recommendation"] = report.recommendation;
  out["total_tokens"] = report.total_tokens;
  out["context_window"] = report.context_window;
  out["usage_percent"] = report.usage_percent;
  out["message_count"] = report.message_count;
  out["system_prompt_tokens"] = report.system_prompt_tokens;
  out["message_tokens"] = report.message_tokens;
  out["tool_tokens"] = report.tool_tokens;
  out["pressure"] = pressure_name(report.pressure);
  out["window_source"] = window_source_name(report.window_source);
  return out;
}

}  // namespace corvexa::runtime::context
