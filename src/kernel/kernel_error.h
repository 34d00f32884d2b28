#pragma once

// The error of the kernel's own operations (sending to an agent, running a
// turn, spawning). Most failures are a core CorvexaError carried through
// unchanged; the other variants are the failures only the kernel meets.
// A plain value, safe to move between threads.

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "types/error.h"

namespace corvexa::kernel {

class KernelError {
 public:
  // The failures of the layers the kernel drives that have no error type of
  // their own yet carry their display text.
  struct Hand {
    std::string text;
  };
  struct WasmSandbox {
    std::string text;
  };
  struct Python {
    std::string text;
  };
  // A bounded queue refused work; the text says which and asks to retry.
  struct Backpressure {
    std::string text;
  };
  using Variant = std::variant<types::CorvexaError, Hand, WasmSandbox, Python, Backpressure>;

  KernelError(types::CorvexaError error) : value_(std::move(error)) {}  // NOLINT: implicit by design
  KernelError(Hand error) : value_(std::move(error)) {}                 // NOLINT
  KernelError(WasmSandbox error) : value_(std::move(error)) {}          // NOLINT
  KernelError(Python error) : value_(std::move(error)) {}               // NOLINT
  KernelError(Backpressure error) : value_(std::move(error)) {}         // NOLINT

  // The core error, or null for the kernel's own variants.
  const types::CorvexaError* corvexa() const { return std::get_if<types::CorvexaError>(&value_); }
  types::CorvexaError* corvexa() { return std::get_if<types::CorvexaError>(&value_); }
  const Variant& value() const { return value_; }
  // The wait a provider's rate limit asks before the work is tried again
  // (CorvexaError::rate_limit_defer); none for every other failure.
  std::optional<std::chrono::milliseconds> rate_limit_defer() const {
    const auto* core = corvexa();
    return core != nullptr ? core->rate_limit_defer() : std::nullopt;
  }

  // Core and hand errors show their own text unchanged; the sandbox and
  // Python errors are prefixed ("WASM execution failed: ", "Python execution
  // failed: "), back-pressure shows "Backpressure: " and its text.
  std::string display() const;

 private:
  Variant value_;
};

}  // namespace corvexa::kernel
