// Run variables, prompt expansion, context blocks, conditions, gates,
// transform templates and retry back-off of workflow runs.

#include "kernel/workflow/workflow_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>

#include "core/log.h"
#include "core/random.h"
#include "core/serde/json_value.h"
#include "core/text.h"
#include "core/text_cut.h"
#include "llm/provider_error_text.h"

namespace corvexa::kernel {

namespace {

constexpr std::string_view kEllipsis = "\u2026";
// Caps the configured exponential back-off, jitter included. Provider hints have their own, longer
// cap below (five minutes), and the fixed rate-limit wait is bound by neither.
constexpr std::uint64_t kBackoffCapMs = 60000;
constexpr std::uint64_t kHintCapMs = 300000;
constexpr std::chrono::seconds kRateLimitWait{65};
constexpr std::uint64_t kClassifiedCapSecs = 60;

// Parses text that may well not be JSON. An empty result means a parse failure; the text "null"
// gives a present value holding JSON null, a difference evaluate_gate_condition relies on.
std::optional<Json> parse_outside_json(std::string_view text) {
  auto parsed = core::serde::parse_json_value(text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// A quote mark opens a quoted part just at the start of the text or after one of these characters,
// so the apostrophe in "don't" stays ordinary text and cannot swallow a later separator.
bool opens_quote_after(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == '!' || c == '&' || c == '|';
}

// Splits at every `sep` outside quotes; pieces trimmed, empty ones dropped.
std::vector<std::string_view> split_outside_quotes(std::string_view text, std::string_view sep) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  char quote = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote != 0) {
      // Just the same mark closes the quote, so the other kind may stand inside it. An unclosed
      // quote runs to the end of the text and hides the separators after it.
      if (c == quote) quote = 0;
      continue;
    }
    if ((c == '\'' || c == '"') && (i == 0 || opens_quote_after(text[i - 1]))) {
      quote = c;
      continue;
    }
    if (text.compare(i, sep.size(), sep) == 0) {
      pieces.push_back(core::trim_white_space(text.substr(start, i - start)));
      // One less than the separator's length, because the loop's own increment adds the last step.
      i += sep.size() - 1;
      start = i + 1;
    }
  }
  pieces.push_back(core::trim_white_space(text.substr(start)));
  std::erase_if(pieces, [](std::string_view p) { return p.empty(); });
  return pieces;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Reads a JSON number, or a string that is a number in full, so that plain text such as "85" can
// be compared by size.
std::optional<double> as_number(const Json& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) {
    try {
      std::size_t used = 0;
      const std::string text = value.get<std::string>();
      const double d = std::stod(text, &used);
      // stod stops at the first character it cannot use; requiring full use rejects "12abc" and
      // "80 ". Its exceptions, for no number or one out of range, end as an empty result too.
      if (used == text.size()) return d;
    } catch (...) {
    }
  }
  return std::nullopt;
}

bool compare_gate(GateOp op, const Json& actual, const Json& expected) {
  switch (op) {
    case GateOp::Eq:
      return json_equal(actual, expected);
    case GateOp::Ne:
      return !json_equal(actual, expected);
    // Strings are searched raw and other values in their dumped JSON form, so the array [1,2]
    // contains the number 2 because "[1,2]" contains "2".
    case GateOp::Contains: {
      const std::string haystack = actual.is_string() ? actual.get<std::string>() : actual.dump();
      const std::string needle = expected.is_string() ? expected.get<std::string>() : expected.dump();
      return haystack.find(needle) != std::string::npos;
    }
    default:
      break;
  }
  const auto a = as_number(actual);
  const auto b = as_number(expected);
  // The ordering operators need a number on both sides; otherwise the comparison is false and the
  // gate stays shut.
  if (!a || !b) return false;
  switch (op) {
    case GateOp::Gt:
      return *a > *b;
    case GateOp::Lt:
      return *a < *b;
    case GateOp::Gte:
      return *a >= *b;
    // Eq, Ne and Contains returned above, so what is left here is tested as less than or equal.
    default:
      return *a <= *b;
  }
}

// One "{{ expr }}" of a transform template, already trimmed.
std::expected<std::string, std::string> render_expression(std::string_view expr, std::string_view input,
                                                          const std::optional<Json>& input_json,
                                                          const VariableSnapshot& variables) {
  if (expr == "prev") return std::string(input);
  if (expr.starts_with("vars.")) {
    const auto found = variables.find(std::string(expr.substr(5)));
    // An unknown variable renders as empty text, unlike an unknown name outside "vars.", which is
    // an error.
    return found == variables.end() ? std::string() : found->second;
  }
  if (expr == "prev_json" || expr.starts_with("prev_json.") || expr.starts_with("prev_json[")) {
    if (!input_json) return std::unexpected(std::string("prev_json is undefined: the input is not JSON"));
    // Walks by pointer inside input_json without copying subtrees. For "prev_json.items[1].id" the
    // loop takes ".items", "[1]" and ".id" in turn. Malformed path syntax is an error, while a
    // path that leads nowhere in the data renders as empty text.
    const Json* at = &*input_json;
    std::string_view rest = expr.substr(9);
    while (!rest.empty()) {
      if (rest.front() == '.') {
        rest.remove_prefix(1);
        // The key ends at the nearer of "." and "["; when neither follows, both searches give npos
        // and the key takes all that is left.
        const std::size_t end = std::min(rest.find('.'), rest.find('['));
        const std::string key(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        // This test must come before the lookup, since operator[] on a const object requires the
        // key to exist.
        if (!at->is_object() || !at->contains(key)) return std::string();
        at = &(*at)[key];
      } else if (rest.front() == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos) return std::unexpected(std::string("unclosed index in ") + std::string(expr));
        std::size_t index = 0;
        for (char c : rest.substr(1, close - 1)) {
          if (!std::isdigit(static_cast<unsigned char>(c))) return std::unexpected("bad index in " + std::string(expr));
          index = index * 10 + static_cast<std::size_t>(c - '0');
        }
        rest.remove_prefix(close + 1);
        if (!at->is_array() || index >= at->size()) return std::string();
        at = &(*at)[index];
      } else {
        return std::unexpected("unexpected text in " + std::string(expr));
      }
    }
    return value_to_string(*at);
  }
  return std::unexpected("unknown name `" + std::string(expr) + "`");
}

// The expressions of a template, or the parse failure.
std::expected<std::vector<std::pair<std::size_t, std::size_t>>, std::string> template_spans(std::string_view code) {
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  std::size_t at = 0;
  while ((at = code.find("{{", at)) != std::string_view::npos) {
    const std::size_t close = code.find("}}", at + 2);
    if (close == std::string_view::npos) return std::unexpected(std::string("unclosed `{{` at byte ") + std::to_string(at));
    spans.emplace_back(at, close + 2);
    at = close + 2;
  }
  return spans;
}

}  // namespace

// The common text form for variables and parameters: null becomes empty, and a string loses its
// JSON quotes, while numbers, arrays and objects keep their JSON spelling.
std::string value_to_string(const Json& value) {
  if (value.is_null()) return {};
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  return value.dump();
}

void seed_input_vars_from_json(std::string_view input, RunVariables& variables) {
  auto parsed = parse_outside_json(input);
  if (!parsed || !parsed->is_object()) return;
  // Variables already set win over keys of the input, since try_emplace does not overwrite. Input
  // that is not a JSON object adds nothing.
  for (const auto& [key, value] : parsed->items()) variables.try_emplace(key, value_to_string(value));
}

// Unwraps {"input": "text"} to its text. Anything else, including an object whose "input" is not a
// string, is passed on whole.
std::string template_input_text(std::string_view input) {
  auto parsed = parse_outside_json(input);
  if (parsed && parsed->is_object()) {
    const auto found = parsed->find("input");
    if (found != parsed->end() && found->is_string()) return found->get<std::string>();
  }
  return std::string(input);
}

std::string expand_variables(std::string_view prompt_template, std::string_view input,
                             const RunVariables& variables) {
  std::string out;
  out.reserve(prompt_template.size());
  std::string_view rest = prompt_template;
  while (true) {
    const std::size_t open = rest.find("{{");
    if (open == std::string_view::npos) break;
    std::size_t name_begin = open;
    while (name_begin < rest.size() && rest[name_begin] == '{') ++name_begin;
    const std::size_t close = rest.find("}}", name_begin);
    if (close == std::string_view::npos) break;
    const std::string_view name = rest.substr(name_begin, close - name_begin);
    // The last two braces of the run belong to the placeholder and earlier ones are copied:
    // "{{{x}}}" with x set to 7 gives "{7}".
    const std::size_t placeholder = name_begin - 2;
    const std::string* value = nullptr;
    std::string_view direct;
    bool resolved = false;
    // "input" is tested first, so a variable of that name cannot shadow the run's input.
    if (name == "input") {
      direct = input;
      resolved = true;
    } else if (const auto found = variables.find(std::string(name)); found != variables.end()) {
      value = &found->second;
      resolved = true;
    }
    if (resolved) {
      out.append(rest.substr(0, placeholder));
      out.append(value ? std::string_view(*value) : direct);
    } else {
      // An unresolved placeholder stays in the prompt, braces and all, instead of turning into
      // empty text.
      out.append(rest.substr(0, close + 2));
    }
    rest.remove_prefix(close + 2);
  }
  out.append(rest);
  return out;
}

std::string build_context_prompt(std::string_view prompt, std::optional<bool> inherit_context,
                                 std::string_view workflow_name, const std::vector<PriorStep>& prior,
                                 bool inherit_default) {
  // The step's own setting wins over the default when it has one. With no earlier steps the prompt
  // goes out unchanged, with no empty context header.
  if (!inherit_context.value_or(inherit_default) || prior.empty()) return std::string(prompt);
  std::string block = "[Parent workflow context]\n\nWorkflow: " + std::string(workflow_name) +
                      "\nPrevious steps completed:\n";
  for (const PriorStep& step : prior) {
    const std::string_view trimmed = core::trim_white_space(step.output);
    std::string summary(core::prefix_bytes(trimmed, kContextSummaryBytes));
    // Compared with the trimmed text, so the dots mark cut content and not merely removed white
    // space.
    if (summary.size() < trimmed.size()) summary += "...";
    block += "- " + step.name + ": " + summary + "\n";
  }
  return block + std::string(prompt);
}

std::string truncate_operator_input_trace(std::string_view text) {
  if (text.size() <= kInputTraceBytes) return std::string(text);
  // The ellipsis is added after the cut, so the result can be longer than kInputTraceBytes.
  return std::string(core::prefix_bytes(text, kInputTraceBytes)) + std::string(kEllipsis);
}

// Values are shortened here, so a transform template given this snapshot sees the cut text of a
// long variable under "vars.".
VariableSnapshot snapshot_variables(const RunVariables& variables) {
  VariableSnapshot out;
  for (const auto& [name, value] : variables) out.emplace(name, truncate_operator_input_trace(value));
  return out;
}

// `lowered_input` must already be lower-case, because just the condition's term is lowered here.
// Splitting on "||" before "&&" makes "&&" bind tighter: "a || b && c" holds when a is found, or
// both b and c are. An empty condition holds, since empty text is found in any input.
bool evaluate_condition(std::string_view lowered_input, std::string_view condition) {
  condition = core::trim_white_space(condition);
  if (auto any = split_outside_quotes(condition, "||"); any.size() >= 2) {
    return std::ranges::any_of(any, [&](std::string_view piece) { return evaluate_condition(lowered_input, piece); });
  }
  if (auto all = split_outside_quotes(condition, "&&"); all.size() >= 2) {
    return std::ranges::all_of(all, [&](std::string_view piece) { return evaluate_condition(lowered_input, piece); });
  }
  bool negated = false;
  std::string_view term = condition;
  // One leading "!" negates a single term, not a group. It is removed before the quotes, so
  // "!'error'" holds when the input lacks error.
  if (term.starts_with('!')) {
    negated = true;
    term = core::trim_white_space(term.substr(1));
  }
  if (term.size() >= 2 && (term.front() == '\'' || term.front() == '"') && term.back() == term.front()) {
    term = term.substr(1, term.size() - 2);
  }
  const bool contained = lowered_input.find(ascii_lower(term)) != std::string_view::npos;
  return negated ? !contained : contained;
}

// An empty result means the gate passes; a string is the reason it does not. With field "/score",
// operator Gte and value 80, the output {"score": 85} passes.
std::optional<std::string> evaluate_gate_condition(const GateCondition& condition, std::string_view output) {
  const auto parsed = parse_outside_json(output);
  // Checked before any comparison, because Ne would otherwise let a null output through; the null
  // test on a resolved field below serves the same end.
  if (parsed && parsed->is_null()) return std::string("previous step output is JSON null — gate fails closed");
  const bool whole = !condition.field || condition.field->empty();
  Json actual;
  if (whole) {
    // Without a field, output that is not JSON is still compared, as one string.
    actual = parsed ? *parsed : Json(std::string(output));
  } else {
    if (!parsed) return fmt::format("previous step output is not JSON; cannot resolve field '{}'", *condition.field);
    Json::json_pointer pointer;
    try {
      // The field is a JSON pointer such as "/result/score". The constructor throws on bad syntax,
      // for instance a missing leading slash, and that is reported as a field not found.
      pointer = Json::json_pointer(*condition.field);
    } catch (...) {
      return fmt::format("field '{}' not found in previous step output", *condition.field);
    }
    // Tested first because at() throws when the pointer resolves to nothing.
    if (!parsed->contains(pointer)) return fmt::format("field '{}' not found in previous step output", *condition.field);
    actual = parsed->at(pointer);
    if (actual.is_null()) return fmt::format("field '{}' resolves to JSON null — gate fails closed", *condition.field);
  }
  if (compare_gate(condition.op, actual, condition.value)) return std::nullopt;
  return fmt::format("gate condition failed: field '{}' {} {}", whole ? std::string("<root>") : *condition.field,
                     gate_op_name(condition.op), condition.value.dump());
}

std::expected<std::string, std::string> render_transform_template(std::string_view code, std::string_view input,
                                                                  const VariableSnapshot& variables) {
  // All spans are found before any rendering, so an unclosed "{{" fails the template up front.
  auto spans = template_spans(code);
  if (!spans) return std::unexpected(std::move(spans.error()));
  const auto input_json = parse_outside_json(input);
  std::string out;
  std::size_t at = 0;
  for (const auto& [open, close] : *spans) {
    out.append(code.substr(at, open - at));
    // `close` already lies past the "}}", so the expression is the span less its four braces: "{{
    // prev }}" runs from 0 to 10 and leaves six bytes, " prev ", to trim.
    auto value = render_expression(core::trim_white_space(code.substr(open + 2, close - open - 4)), input,
                                   input_json, variables);
    // One failed expression fails the whole template; the text built so far is dropped.
    if (!value) return std::unexpected(std::move(value.error()));
    out += *value;
    at = close;
  }
  out.append(code.substr(at));
  return out;
}

// Checks brace pairing alone. Unknown names and bad indexes depend on render_expression, so they
// surface when the template is rendered.
std::optional<std::string> validate_transform_template(std::string_view code) {
  auto spans = template_spans(code);
  if (!spans) return "transform template parse failed: " + spans.error();
  return std::nullopt;
}

std::chrono::milliseconds compute_retry_backoff(std::string_view error_text, std::uint32_t attempt,
                                                std::optional<std::uint64_t> backoff_ms,
                                                std::optional<std::uint8_t> jitter_pct) {
  using std::chrono::milliseconds;
  // Without a configured back-off the error text decides: first the provider's own delay, then a
  // fixed wait for rate limits, then a doubling delay. A configured back-off skips all of this,
  // and jitter applies just to that configured case.
  if (!backoff_ms) {
    if (const auto hint = llm::extract_retry_delay(error_text)) {
      if (*hint > kHintCapMs) {
        core::log::event(core::log::Level::Warn, "Provider retry hint exceeds workflow cap; clamping",
                         {{"asked_ms", *hint}, {"cap_ms", kHintCapMs}});
        return milliseconds(kHintCapMs);
      }
      return milliseconds(*hint);
    }
    const std::string lowered = ascii_lower(error_text);
    if (lowered.find("burst") != std::string::npos || lowered.find("rate limit") != std::string::npos ||
        lowered.find("rate_limit") != std::string::npos) {
      return kRateLimitWait;
    }
    // Attempts 0 to 5 wait 1, 2, 4, 8, 16 and 32 seconds, later ones 60. Testing the attempt first
    // also keeps the shift small; shifting by 64 or more would be undefined.
    const std::uint64_t secs = attempt >= 6 ? kClassifiedCapSecs : std::min<std::uint64_t>(1ull << attempt, kClassifiedCapSecs);
    return std::chrono::seconds(secs);
  }
  std::uint64_t base = *backoff_ms;
  // Doubles once per attempt: 500 ms at attempt 3 gives 4000 ms. The loop stops when the cap is
  // reached, so a huge attempt number costs few turns, and a base of zero stays zero.
  for (std::uint32_t i = 0; i < attempt && base != 0 && base < kBackoffCapMs; ++i) {
    base = base > std::numeric_limits<std::uint64_t>::max() / 2 ? std::numeric_limits<std::uint64_t>::max() : base * 2;
  }
  base = std::min(base, kBackoffCapMs);
  if (!jitter_pct) return milliseconds(base);
  // A percentage held to 100 keeps the spread no larger than the base, so the delay cannot drop
  // below zero.
  const std::uint64_t pct = std::min<std::uint64_t>(*jitter_pct, 100);
  const std::uint64_t spread = pct * base / 100;
  if (spread == 0) return milliseconds(base);
  std::uint64_t random = 0;
  core::fill_random(std::span(reinterpret_cast<std::uint8_t*>(&random), sizeof(random)));
  // Gives 0 to twice the spread, which the next line shifts to plus or minus the spread. A base of
  // 1000 ms with 20 percent has a spread of 200 and waits 800 to 1200 ms.
  const std::uint64_t offset = random % (2 * spread + 1);
  // The offset is added before the spread is taken off, because these values are unsigned and base
  // minus something larger would wrap.
  const std::uint64_t delay = base + offset >= spread ? base + offset - spread : 0;
  // Capped again, since jitter can lift a base already at the cap above it.
  return milliseconds(std::min(delay, kBackoffCapMs));
}

}  // namespace corvexa::kernel
