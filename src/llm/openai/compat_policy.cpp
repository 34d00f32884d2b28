/*
 * Holds the points where OpenAI-compatible gateways differ: which errors mean that tools were
 * refused, what to do with a tool call lacking an id, and how the request body is adjusted.
 * CompatPolicy gives the default answers and OstrelPolicy overrides them. Both use the same test
 * for client errors, and the two id methods of OstrelPolicy share one free function.
 */
#include "llm/openai/compat_policy.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace corvexa::llm::openai {
namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Written in lower case and matched exactly, so the body must be lowercased before the test.
constexpr std::string_view kNegations[] = {"does not support", "doesn't support", "not supported", "unsupported",
                                           "no support for"};

// A 4xx body that mentions tools together with a negation.
bool client_error_refuses_tools(std::uint16_t status, std::string_view body) {
  // Both parts are needed: a 400 with "this model does not support tools" matches, one with "tool
  // name is too long" does not.
  if (status < 400 || status > 499) return false;
  if (!contains(body, "tool") && !contains(body, "function calling")) return false;
  return std::ranges::any_of(kNegations, [&](std::string_view n) { return contains(body, n); });
}

// Sampling keys the gateway wants with at most two decimals, in this order.
constexpr std::string_view kRoundedSamplingKeys[] = {"temperature",      "top_p",  "frequency_penalty",
                                                     "presence_penalty", "min_p",  "repeat_penalty",
                                                     "repetition_penalty"};

}  // namespace

// A 500 counts as a refusal whatever its body says, and "internal error" counts under any status.
// OstrelPolicy leaves out both and relies on the client error test alone.
bool CompatPolicy::looks_like_tool_rejection(std::uint16_t status, std::string_view body_lower) const {
  if (status == 500) return true;
  if (contains(body_lower, "internal error")) return true;
  return client_error_refuses_tools(status, body_lower);
}

std::optional<std::string> CompatPolicy::synthesize_streamed_tool_call_id(std::string_view, std::string_view,
                                                                          std::size_t) const {
  return std::nullopt;
}

std::optional<std::string> CompatPolicy::resolve_tool_call_id(std::string_view id, std::string_view name,
                                                              std::size_t) const {
  // The default makes up no id, so a call without one gives nullopt.
  if (id.empty() || name.empty()) return std::nullopt;
  return std::string(id);
}

void CompatPolicy::normalize_request_body(Json&) const {}

bool OstrelPolicy::looks_like_tool_rejection(std::uint16_t status, std::string_view body_lower) const {
  return client_error_refuses_tools(status, body_lower);
}

std::optional<std::string> OstrelPolicy::synthesize_streamed_tool_call_id(std::string_view id, std::string_view name,
                                                                          std::size_t index) const {
  return resolve_streamed_tool_call_id(id, name, index);
}

std::optional<std::string> OstrelPolicy::resolve_tool_call_id(std::string_view id, std::string_view name,
                                                              std::size_t index) const {
  return resolve_streamed_tool_call_id(id, name, index);
}

void OstrelPolicy::normalize_request_body(Json& body) const {
  if (!body.is_object()) return;
  for (std::string_view key : kRoundedSamplingKeys) {
    auto it = body.find(key);
    if (it == body.end() || !it->is_number()) continue;
    const double value = it->get<double>();
    const double rounded = std::round(value * 100.0) / 100.0;  // halves away from zero
    // Rewrites only values that change: 0.699999988 becomes 0.7, while an integer 1 stays an
    // integer. The finite test skips a value so large that multiplying by 100 overflows.
    if (std::abs(rounded - value) > std::numeric_limits<double>::epsilon() && std::isfinite(rounded))
      *it = rounded;
  }
}

std::optional<std::string> resolve_streamed_tool_call_id(std::string_view id, std::string_view name,
                                                         std::size_t index) {
  // The name is tested first, so a call without one is refused even if it has an id. An empty id
  // at index 2 gives "call_stream_2", so calls of one reply need distinct indexes.
  if (name.empty()) return std::nullopt;
  if (!id.empty()) return std::string(id);
  return fmt::format("call_stream_{}", index);
}

}  // namespace corvexa::llm::openai
