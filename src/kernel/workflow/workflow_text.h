#pragma once

// The texts a workflow run builds as it hands work from step to step: the
// run variables seeded from the input, "{{name}}" expansion of prompts,
// the parent-workflow context block, variable snapshots, conditional-step
// conditions, gate conditions, transform templates and the retry back-off.
// Every function is pure (apart from the back-off's random jitter) and safe
// from any thread.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json.h"
#include "kernel/workflow/workflow_model.h"

namespace corvexa::kernel {

using RunVariables = std::unordered_map<std::string, std::string>;
using VariableSnapshot = std::map<std::string, std::string>;

// The longest trimmed output the context block shows whole, and the
// longest variable value a snapshot keeps whole (bytes).
inline constexpr std::size_t kContextSummaryBytes = 500;
inline constexpr std::size_t kInputTraceBytes = 200;

// A JSON value as plain text: strings without quotes, null as "", arrays
// and objects as compact JSON.
std::string value_to_string(const Json& value);
// Each top-level member of a JSON-object input becomes a variable (an
// existing name keeps its value); any other input seeds nothing.
void seed_input_vars_from_json(std::string_view input, RunVariables& variables);
// The first step's input: the "input" member of a JSON-object input when it
// is a string, else the whole input.
std::string template_input_text(std::string_view input);
// "{{input}}" is the current input, "{{name}}" a variable; anything that
// names no variable stays as written. One left-to-right pass.
std::string expand_variables(std::string_view prompt_template, std::string_view input,
                             const RunVariables& variables);

// One earlier step as the context block summarises it.
struct PriorStep {
  std::string name;
  std::string output;
};
// The prompt to send: unchanged unless the step inherits context (its own
// flag, else `inherit_default`) and earlier steps exist; then the
// "[Parent workflow context]" block comes first.
std::string build_context_prompt(std::string_view prompt, std::optional<bool> inherit_context,
                                 std::string_view workflow_name, const std::vector<PriorStep>& prior,
                                 bool inherit_default);
// A copy ordered by name with each value cut to 200 bytes plus "…".
VariableSnapshot snapshot_variables(const RunVariables& variables);
// `text` cut to at most 200 bytes at a character boundary, plus "…" when cut.
std::string truncate_operator_input_trace(std::string_view text);

// A conditional step's condition against the lower-cased input: "||" and
// "&&" outside quotes, "!" negation, quoted or bare substring terms.
bool evaluate_condition(std::string_view lowered_input, std::string_view condition);

// Nothing when the previous output passes the gate, else the reason.
std::optional<std::string> evaluate_gate_condition(const GateCondition& condition, std::string_view output);

// The longest text a transform step may render (bytes).
inline constexpr std::size_t kMaxTransformOutputBytes = 1048576;

// Transform templates: "{{ expr }}" where expr is `prev`, `prev_json` with
// ".key" and "[n]" steps, or `vars.name`; anything else is text. The
// rendering, or the reason it cannot be rendered.
std::expected<std::string, std::string> render_transform_template(std::string_view code, std::string_view input,
                                                                  const VariableSnapshot& variables);
// Nothing when `code` parses, else "transform template parse failed: {}".
std::optional<std::string> validate_transform_template(std::string_view code);

// The wait before the next attempt of a retried step (zero-based `attempt`
// of the call that just failed).
std::chrono::milliseconds compute_retry_backoff(std::string_view error_text, std::uint32_t attempt,
                                                std::optional<std::uint64_t> backoff_ms,
                                                std::optional<std::uint8_t> jitter_pct);

}  // namespace corvexa::kernel
