#include "kernel/kernel_error.h"

namespace corvexa::kernel {

namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

std::string KernelError::display() const {
  return std::visit(Overloaded{[](const types::CorvexaError& e) { return e.display(); },
                               [](const Hand& e) { return e.text; },
                               [](const WasmSandbox& e) { return "WASM execution failed: " + e.text; },
                               [](const Python& e) { return "Python execution failed: " + e.text; },
                               [](const Backpressure& e) { return "Backpressure: " + e.text; }},
                    value_);
}

}  // namespace corvexa::kernel
