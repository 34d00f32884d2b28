/*
 * Builds the program's errors and renders them in two forms. Named factories funnel into one
 * constructor that stores a kind, up to two texts, an optional source and two counters; which of
 * these carry meaning depends on the kind. A table indexed by kind supplies the name and the fixed
 * wording, and display() and debug() switch on the kind only where that wording is not enough. A
 * separate integration error uses the same idea with a smaller prefix table.
 */
#include "types/error.h"

#include "core/text.h"

#include <fmt/core.h>

#include <array>

namespace corvexa::types {

namespace {

using Kind = CorvexaError::Kind;

// Per kind, in declaration order: its name, and for the kinds whose display
// text is a fixed text around one field, what stands before and after it.
struct KindText {
  // The name serves kind_name() and debug(), while the prefix and suffix serve display() alone.
  // Rewording a prefix therefore leaves the debug form unchanged.
  std::string_view name;
  std::string_view prefix;
  std::string_view suffix = {};
};

// Looked up by position, so a new kind needs its row at the same place as its enumerator and the
// array size raised with it. A swapped row would still compile and give errors the wrong name and
// text. An empty prefix means that the text stands by itself or that display() builds the whole
// sentence.
constexpr std::array<KindText, 27> kKinds = {{
    {"RadurNotFound", "Radur not found: "},
    {"RadurAlreadyExists", "Radur already exists: "},
    {"CapabilityDenied", "Capability denied: "},
    {"QuotaExceeded", "Resource quota exceeded: "},
    {"InvalidState", "Radur is in invalid state '"},
    {"SessionNotFound", "Session not found: "},
    {"ResourceNotFound", ""},
    {"Memory", "Memory error: "},
    {"ToolExecution", "Tool execution failed: "},
    {"LlmDriver", "LLM driver error: "},
    {"Config", "Configuration error: "},
    {"ManifestParse", "Manifest parsing error: "},
    {"Sandbox", "WASM sandbox error: "},
    {"Network", "Network error: "},
    {"Serialization", "Serialization error: "},
    {"MaxIterationsExceeded", "Max iterations exceeded: "},
    {"ShuttingDown", "Shutdown in progress"},
    {"BootFailed", "Boot failed: "},
    {"Io", "IO error: "},
    {"Internal", "Internal error: "},
    {"AuthDenied", "Auth denied: "},
    {"MeteringError", "Metering error: "},
    {"InvalidInput", "Invalid input: "},
    {"Conflict", ""},
    {"Unavailable", "", " not available"},
    {"RepeatedToolFailures", "Repeated tool failures: "},
    {"ContentFiltered", "Content filtered by provider: "},
}};

// The index is not range-checked, so each enumerator's value must be below the table's size.
const KindText& info(Kind kind) { return kKinds[static_cast<std::size_t>(kind)]; }

// A missing source is written as the bare word None, without quotes, which keeps it distinct from
// a source whose own text is empty.
std::string debug_source(const SourcePtr& source) {
  return source ? source->debug() : std::string("None");
}

}  // namespace

std::string debug_text(std::string_view text) { return core::quote_escaped(text); }

std::string debug_error_code(const std::error_code& code) {
  // Doubled braces are fmt's escape for a literal brace, here and in the other debug formats
  // below.
  return fmt::format("ErrorCode {{ category: {}, value: {}, message: {} }}",
                     debug_text(code.category().name()), code.value(), debug_text(code.message()));
}

std::string debug_exception(const std::exception& error) {
  return fmt::format("Exception({})", debug_text(error.what()));
}

// Takes texts and source by value and moves them in, so the error owns its strings. The two texts
// have no meaning of their own: for a tool failure they are the tool id and the reason, for an
// invalid state the current state and the operation. Factories must pass them in that order, since
// swapping two strings compiles unnoticed.
CorvexaError::CorvexaError(Kind kind, std::string first, std::string second, SourcePtr source,
                           std::uint32_t count, std::uint32_t error_count)
    : kind_(kind),
      first_(std::move(first)),
      second_(std::move(second)),
      source_(std::move(source)),
      count_(count),
      error_count_(error_count) {}

CorvexaError CorvexaError::radur_not_found(std::string text) {
  return CorvexaError(Kind::RadurNotFound, std::move(text));
}
CorvexaError CorvexaError::radur_already_exists(std::string text) {
  return CorvexaError(Kind::RadurAlreadyExists, std::move(text));
}
CorvexaError CorvexaError::capability_denied(std::string text) {
  return CorvexaError(Kind::CapabilityDenied, std::move(text));
}
CorvexaError CorvexaError::quota_exceeded(std::string text) {
  return CorvexaError(Kind::QuotaExceeded, std::move(text));
}
CorvexaError CorvexaError::invalid_state(std::string current, std::string operation) {
  return CorvexaError(Kind::InvalidState, std::move(current), std::move(operation));
}
CorvexaError CorvexaError::session_not_found(std::string text) {
  return CorvexaError(Kind::SessionNotFound, std::move(text));
}
CorvexaError CorvexaError::resource_not_found(std::string kind, std::string id) {
  return CorvexaError(Kind::ResourceNotFound, std::move(kind), std::move(id));
}
CorvexaError CorvexaError::memory(std::string message, SourcePtr source) {
  return CorvexaError(Kind::Memory, std::move(message), {}, std::move(source));
}
// Copies the viewed text, so the caller's buffer may go away afterwards. No source is attached,
// and debug() then ends with "source: None".
CorvexaError CorvexaError::memory_msg(std::string_view text) {
  return CorvexaError(Kind::Memory, std::string(text));
}
CorvexaError CorvexaError::tool_execution(std::string tool_id, std::string reason,
                                          SourcePtr source) {
  return CorvexaError(Kind::ToolExecution, std::move(tool_id), std::move(reason), std::move(source));
}
CorvexaError CorvexaError::llm_driver(std::string message, SourcePtr source) {
  return CorvexaError(Kind::LlmDriver, std::move(message), {}, std::move(source));
}

// The delay is set after construction because the constructor has no parameter for it. Neither
// display() nor debug() shows it, so code that wants the delay must read it from the error itself,
// not from its text.
CorvexaError CorvexaError::llm_driver_deferred(std::string message, std::chrono::milliseconds defer) {
  CorvexaError error(Kind::LlmDriver, std::move(message));
  error.rate_limit_defer_ = defer;
  return error;
}
CorvexaError CorvexaError::config(std::string text) {
  return CorvexaError(Kind::Config, std::move(text));
}
CorvexaError CorvexaError::manifest_parse(std::string text) {
  return CorvexaError(Kind::ManifestParse, std::move(text));
}
CorvexaError CorvexaError::sandbox(std::string text) {
  return CorvexaError(Kind::Sandbox, std::move(text));
}
CorvexaError CorvexaError::network(std::string message, SourcePtr source) {
  return CorvexaError(Kind::Network, std::move(message), {}, std::move(source));
}
CorvexaError CorvexaError::serialization(std::string message, SourcePtr source) {
  return CorvexaError(Kind::Serialization, std::move(message), {}, std::move(source));
}
// Carries no text: the number travels in count_, past the empty texts and source. A count of 50
// displays as "Max iterations exceeded: 50".
CorvexaError CorvexaError::max_iterations_exceeded(std::uint32_t count) {
  return CorvexaError(Kind::MaxIterationsExceeded, {}, {}, {}, count);
}
CorvexaError CorvexaError::shutting_down() { return CorvexaError(Kind::ShuttingDown); }
CorvexaError CorvexaError::boot_failed(std::string text) {
  return CorvexaError(Kind::BootFailed, std::move(text));
}
// The code is kept as the source rather than flattened to text, which is what lets io_error() hand
// the original code back.
CorvexaError CorvexaError::io(std::error_code error) {
  return CorvexaError(Kind::Io, {}, {}, make_source(error));
}
CorvexaError CorvexaError::internal(std::string text) {
  return CorvexaError(Kind::Internal, std::move(text));
}
CorvexaError CorvexaError::auth_denied(std::string text) {
  return CorvexaError(Kind::AuthDenied, std::move(text));
}
CorvexaError CorvexaError::metering_error(std::string text) {
  return CorvexaError(Kind::MeteringError, std::move(text));
}
CorvexaError CorvexaError::invalid_input(std::string text) {
  return CorvexaError(Kind::InvalidInput, std::move(text));
}
CorvexaError CorvexaError::conflict(std::string text) {
  return CorvexaError(Kind::Conflict, std::move(text));
}
CorvexaError CorvexaError::unavailable(std::string_view what) {
  return CorvexaError(Kind::Unavailable, std::string(what));
}
// Shares count_ with the iteration limit above; only the error total has a field of its own.
CorvexaError CorvexaError::repeated_tool_failures(std::uint32_t iterations,
                                                  std::uint32_t error_count) {
  return CorvexaError(Kind::RepeatedToolFailures, {}, {}, {}, iterations, error_count);
}
CorvexaError CorvexaError::content_filtered(std::string message) {
  return CorvexaError(Kind::ContentFiltered, std::move(message));
}

std::string_view CorvexaError::kind_name() const { return info(kind_).name; }

// Answers for the Io kind alone: a memory or network error whose source is an error code still
// gives nothing. The typed lookup yields null when the source holds another type, and that also
// ends as nothing.
std::optional<std::error_code> CorvexaError::io_error() const {
  if (kind_ != Kind::Io || !source_) return std::nullopt;
  if (const auto* code = source_->as<std::error_code>()) return *code;
  return std::nullopt;
}

// The one-line text for people. Sources are left out except for Io, which has no text of its own,
// so a message that should mention its cause must already include it.
std::string CorvexaError::display() const {
  const KindText& text = info(kind_);
  switch (kind_) {
    case Kind::InvalidState:
      // The table's prefix ends with an opening quote, and this format closes it: state "Stopped"
      // and operation "send" give "Radur is in invalid state 'Stopped' for operation 'send'".
      return fmt::format("{}{}' for operation '{}'", text.prefix, current_state(), operation());
    case Kind::ResourceNotFound:
      return fmt::format("{} '{}' not found", resource_kind(), resource_id());
    case Kind::ToolExecution:
      return fmt::format("{}{} \u2014 {}", text.prefix, tool_id(), reason());
    case Kind::MaxIterationsExceeded:
      return fmt::format("{}{}", text.prefix, count_);
    case Kind::ShuttingDown:
      return std::string(text.prefix);
    case Kind::Io:
      return fmt::format("{}{}", text.prefix, source_ ? source_->display() : std::string());
    // Three iterations and seven errors read "Repeated tool failures: 3 consecutive iterations
    // with 7 errors".
    case Kind::RepeatedToolFailures:
      return fmt::format("{}{} consecutive iterations with {} errors", text.prefix, count_,
                         error_count_);
    // A kind without its own case shows only its first text. Unavailable is the one with a suffix,
    // so "Vault" becomes "Vault not available"; Conflict has neither part and shows its text as
    // given.
    default:
      return fmt::format("{}{}{}", text.prefix, first_, text.suffix);
  }
}

// The structured form for logs and diagnosis: the kind's name, then its fields, with texts escaped
// and numbers bare. Unlike display(), it writes the source of the kinds that can be given one.
std::string CorvexaError::debug() const {
  const std::string_view name = info(kind_).name;
  switch (kind_) {
    case Kind::InvalidState:
      return fmt::format("{} {{ current: {}, operation: {} }}", name, debug_text(current_state()),
                         debug_text(operation()));
    case Kind::ResourceNotFound:
      return fmt::format("{} {{ kind: {}, id: {} }}", name, debug_text(resource_kind()),
                         debug_text(resource_id()));
    case Kind::Memory:
    case Kind::LlmDriver:
    case Kind::Network:
    case Kind::Serialization:
      return fmt::format("{} {{ message: {}, source: {} }}", name, debug_text(message()),
                         debug_source(source_));
    case Kind::ToolExecution:
      return fmt::format("{} {{ tool_id: {}, reason: {}, source: {} }}", name, debug_text(tool_id()),
                         debug_text(reason()), debug_source(source_));
    case Kind::MaxIterationsExceeded:
      return fmt::format("{}({})", name, count_);
    case Kind::ShuttingDown:
      return std::string(name);
    case Kind::Io:
      return fmt::format("{}({})", name, debug_source(source_));
    case Kind::RepeatedToolFailures:
      return fmt::format("{} {{ iterations: {}, error_count: {} }}", name, count_, error_count_);
    case Kind::ContentFiltered:
      return fmt::format("{} {{ message: {} }}", name, debug_text(message()));
    // Kinds with a single unnamed text take the form Name(text). A new kind with a second text, a
    // counter or a source needs its own case, or those parts are silently dropped here.
    default:
      return fmt::format("{}({})", name, debug_text(first_));
  }
}

// The prefixes are matched to the kind by position, as in the larger table, so their order must
// follow the enumeration: value 2 selects "Credential not found: ".
std::string IntegrationError::display() const {
  static constexpr std::array<std::string_view, 6> kPrefixes = {
      "MCP catalog entry not found: ", "MCP server not configured: ", "Credential not found: ",
      "MCP server already configured: ", "Vault error: ", "Install failed: ",
  };
  return fmt::format("{}{}", kPrefixes[static_cast<std::size_t>(kind_)], text_);
}

}  // namespace corvexa::types
