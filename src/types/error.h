#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <exception>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace corvexa::types {

// An owned error of any kind, kept as the cause of another error. It has a
// display text, a diagnostic rendering, and possibly a cause of its own.
// Implementations are immutable values; a pointer to one is safe to read from
// any thread while its owner keeps it.
class ErrorSource {
 public:
  virtual ~ErrorSource() = default;
  virtual std::string display() const = 0;
  virtual std::string debug() const = 0;
  // The cause of this error, or null. Borrowed from this object.
  virtual const ErrorSource* source() const { return nullptr; }

  // The wrapped error when it is exactly of type E, else null.
  template <class E>
  const E* as() const {
    return static_cast<const E*>(value_if(typeid(E)));
  }

 protected:
  virtual const void* value_if(const std::type_info& type) const = 0;
};

using SourcePtr = std::unique_ptr<ErrorSource>;

// What can be kept as a source: a type with a display() text, an operating
// system error code, or an exception.
template <class E>
concept HasDisplay = requires(const E& e) {
  { e.display() } -> std::convertible_to<std::string>;
};
template <class E>
concept ErrorValue = std::move_constructible<E> &&
    (HasDisplay<E> || std::same_as<E, std::error_code> || std::derived_from<E, std::exception>);

// The diagnostic rendering of an error code, such as
// ErrorCode { category: "generic", value: 2, message: "No such file or directory" }.
std::string debug_error_code(const std::error_code& code);
// The diagnostic rendering of an exception: Exception("<what>").
std::string debug_exception(const std::exception& error);
// A text in quotes with escapes, as diagnostic renderings show texts.
std::string debug_text(std::string_view text);

template <ErrorValue E>
std::string display_of(const E& error) {
  if constexpr (HasDisplay<E>) {
    return std::string(error.display());
  } else if constexpr (std::same_as<E, std::error_code>) {
    return error.message();
  } else {
    return error.what();
  }
}

template <ErrorValue E>
std::string debug_of(const E& error) {
  if constexpr (requires { { error.debug() } -> std::convertible_to<std::string>; }) {
    return std::string(error.debug());
  } else if constexpr (std::same_as<E, std::error_code>) {
    return debug_error_code(error);
  } else if constexpr (std::derived_from<E, std::exception>) {
    return debug_exception(error);
  } else {
    return debug_text(display_of(error));
  }
}

// Adapts any error value to ErrorSource, owning it.
template <ErrorValue E>
class ErrorSourceOf final : public ErrorSource {
 public:
  explicit ErrorSourceOf(E value) : value_(std::move(value)) {}
  std::string display() const override { return display_of(value_); }
  std::string debug() const override { return debug_of(value_); }
  const ErrorSource* source() const override {
    if constexpr (requires { { value_.source() } -> std::convertible_to<const ErrorSource*>; }) {
      return value_.source();
    } else {
      return nullptr;
    }
  }
  const E& value() const { return value_; }

 protected:
  const void* value_if(const std::type_info& type) const override {
    return type == typeid(E) ? &value_ : nullptr;
  }

 private:
  E value_;
};

// Moves `error` into an owned source.
template <ErrorValue E>
SourcePtr make_source(E error) {
  return std::make_unique<ErrorSourceOf<E>>(std::move(error));
}

// A failed conversion between integer types, kept as the source of an error.
struct IntConversionError {
  std::string display() const { return "out of range integral type conversion attempted"; }
  std::string debug() const { return "IntConversionError"; }
};

// `value` as type To, or IntConversionError when it does not fit.
template <std::integral To, std::integral From>
std::expected<To, IntConversionError> int_cast(From value) {
  if (!std::in_range<To>(value)) return std::unexpected(IntConversionError{});
  return static_cast<To>(value);
}

// Error types that convert implicitly to a Serialization CorvexaError, the way
// code that propagates a JSON failure hands it on. Specialised for the JSON
// library's exceptions in "types/error_json.h".
template <class E>
struct ConvertsToSerialization : std::false_type {};

// The one error of the records library and of the layers that face the kernel
// (memory stores, kernel, agent runtime, API). Its display text is one English
// line per kind, sent to API clients for client errors, so the texts belong to
// the external interface. Five kinds may own a source error (Memory,
// ToolExecution, LlmDriver, Network, Serialization) and Io owns its error code;
// the display text never includes a source's text. A move-only value that may be
// handed to another thread.
class CorvexaError {
 public:
  // In declaration order; callers rely on this order.
  enum class Kind : std::uint8_t {
    RadurNotFound,
    RadurAlreadyExists,
    CapabilityDenied,
    QuotaExceeded,
    InvalidState,
    SessionNotFound,
    ResourceNotFound,
    Memory,
    ToolExecution,
    LlmDriver,
    Config,
    ManifestParse,
    Sandbox,
    Network,
    Serialization,
    MaxIterationsExceeded,
    ShuttingDown,
    BootFailed,
    Io,
    Internal,
    AuthDenied,
    MeteringError,
    InvalidInput,
    Conflict,
    Unavailable,
    RepeatedToolFailures,
    ContentFiltered,
  };

  static CorvexaError radur_not_found(std::string text);
  static CorvexaError radur_already_exists(std::string text);
  static CorvexaError capability_denied(std::string text);
  static CorvexaError quota_exceeded(std::string text);
  static CorvexaError invalid_state(std::string current, std::string operation);
  static CorvexaError session_not_found(std::string text);
  static CorvexaError resource_not_found(std::string kind, std::string id);

  // Memory kept with `error` as its source and its display text as message.
  template <ErrorValue E>
  static CorvexaError memory(E error) {
    return wrapping(Kind::Memory, std::move(error));
  }
  static CorvexaError memory(std::string message, SourcePtr source);
  // Memory with a message of its own and no source.
  static CorvexaError memory_msg(std::string_view text);

  static CorvexaError tool_execution(std::string tool_id, std::string reason, SourcePtr source = {});
  static CorvexaError llm_driver(std::string message, SourcePtr source = {});
  // LlmDriver for a model call that gave up on a provider's rate limit or
  // overload: whoever tries the work again waits `defer` first. The message
  // is shown as given (it may spell the deferral out for people reading it);
  // code acts on rate_limit_defer(), never on the text.
  static CorvexaError llm_driver_deferred(std::string message, std::chrono::milliseconds defer);
  static CorvexaError config(std::string text);
  static CorvexaError manifest_parse(std::string text);
  static CorvexaError sandbox(std::string text);
  static CorvexaError network(std::string message, SourcePtr source = {});

  // Serialization kept with `error` as its source and its display text as
  // message.
  template <ErrorValue E>
  static CorvexaError serialization(E error) {
    return wrapping(Kind::Serialization, std::move(error));
  }
  static CorvexaError serialization(std::string message, SourcePtr source);

  static CorvexaError max_iterations_exceeded(std::uint32_t count);
  static CorvexaError shutting_down();
  static CorvexaError boot_failed(std::string text);
  static CorvexaError io(std::error_code error);
  static CorvexaError internal(std::string text);
  static CorvexaError auth_denied(std::string text);
  static CorvexaError metering_error(std::string text);
  static CorvexaError invalid_input(std::string text);
  static CorvexaError conflict(std::string text);
  // "<what> not available", for an optional service that is not running.
  static CorvexaError unavailable(std::string_view what);
  static CorvexaError repeated_tool_failures(std::uint32_t iterations, std::uint32_t error_count);
  static CorvexaError content_filtered(std::string message);

  // The conversion from a JSON error (see ConvertsToSerialization).
  template <class E>
    requires ConvertsToSerialization<std::remove_cvref_t<E>>::value
  CorvexaError(E&& error)  // NOLINT(google-explicit-constructor): the conversion is the point
      : CorvexaError(serialization(std::remove_cvref_t<E>(std::forward<E>(error)))) {}

  CorvexaError(CorvexaError&&) noexcept = default;
  CorvexaError& operator=(CorvexaError&&) noexcept = default;

  Kind kind() const { return kind_; }
  // The name of the kind, such as "ResourceNotFound".
  std::string_view kind_name() const;

  // The first text of the kind: its single text, or `message`, `current`,
  // `kind` (ResourceNotFound) or `tool_id`. Empty for kinds without text.
  // Prefer the named accessor below that says what the kind keeps there.
  const std::string& text() const { return first_; }
  // The second text: `operation`, `id` or `reason`. Empty for other kinds.
  const std::string& detail() const { return second_; }

  // The two texts by what each kind keeps in them; empty for other kinds.
  // `message` of Memory, LlmDriver, Network, Serialization, ContentFiltered.
  const std::string& message() const { return first_; }
  // `current` and `operation` of InvalidState.
  const std::string& current_state() const { return first_; }
  const std::string& operation() const { return second_; }
  // `kind` and `id` of ResourceNotFound.
  const std::string& resource_kind() const { return first_; }
  const std::string& resource_id() const { return second_; }
  // `tool_id` and `reason` of ToolExecution.
  const std::string& tool_id() const { return first_; }
  const std::string& reason() const { return second_; }
  // The count of MaxIterationsExceeded, or `iterations`.
  std::uint32_t count() const { return count_; }
  // `error_count` of RepeatedToolFailures.
  std::uint32_t error_count() const { return error_count_; }
  // The operating-system error of Io.
  std::optional<std::error_code> io_error() const;
  // The wait before the work may be tried again, on an error made by
  // llm_driver_deferred; none on every other error.
  std::optional<std::chrono::milliseconds> rate_limit_defer() const { return rate_limit_defer_; }

  // The one-line English text of this error.
  std::string display() const;
  // The diagnostic rendering for log lines: the kind's name and its data in
  // declaration order, such as ResourceNotFound { kind: "agent", id: "a1" } or
  // Memory { message: "x", source: None }.
  std::string debug() const;
  // The cause: the stored source of the five kinds that keep one, the error
  // code of Io, otherwise null. Borrowed from this error.
  const ErrorSource* source() const { return source_.get(); }

 private:
  explicit CorvexaError(Kind kind, std::string first = {}, std::string second = {},
                        SourcePtr source = {}, std::uint32_t count = 0,
                        std::uint32_t error_count = 0);

  // A kind with a message and a source, built from `error`: its display text
  // is rendered now, then the error is moved into the source.
  template <ErrorValue E>
  static CorvexaError wrapping(Kind kind, E error) {
    std::string message = display_of(error);
    return CorvexaError(kind, std::move(message), {}, make_source(std::move(error)));
  }

  Kind kind_;
  std::string first_;
  std::string second_;
  SourcePtr source_;
  std::uint32_t count_;
  std::uint32_t error_count_;
  std::optional<std::chrono::milliseconds> rate_limit_defer_;
};

// The error of integration and extension operations: installing an extension,
// configuring an MCP server, looking up a credential, the credential vault.
// Display text only. A plain value.
class IntegrationError {
 public:
  enum class Kind : std::uint8_t {
    CatalogEntryNotFound,
    ServerNotConfigured,
    CredentialNotFound,
    ServerAlreadyConfigured,
    Vault,
    InstallFailed,
  };

  static IntegrationError catalog_entry_not_found(std::string text) {
    return {Kind::CatalogEntryNotFound, std::move(text)};
  }
  static IntegrationError server_not_configured(std::string text) {
    return {Kind::ServerNotConfigured, std::move(text)};
  }
  static IntegrationError credential_not_found(std::string text) {
    return {Kind::CredentialNotFound, std::move(text)};
  }
  static IntegrationError server_already_configured(std::string text) {
    return {Kind::ServerAlreadyConfigured, std::move(text)};
  }
  static IntegrationError vault(std::string text) { return {Kind::Vault, std::move(text)}; }
  static IntegrationError install_failed(std::string text) {
    return {Kind::InstallFailed, std::move(text)};
  }

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  std::string display() const;

 private:
  IntegrationError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
};

}  // namespace corvexa::types
