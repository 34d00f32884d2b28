#pragma once

// Agents whose manifest `module` names a program instead of a model: a
// "python:" script answers each message itself. Such a turn uses no tools,
// memory, prompt or model, and touches no session or registry entry; the
// send roads do the bookkeeping around it. WebAssembly modules ("wasm:")
// need a WebAssembly runtime this build does not carry, so the send roads
// refuse them.

#include <expected>
#include <string>
#include <string_view>

#include "kernel/kernel_error.h"
#include "runtime/turn/loop_types.h"
#include "types/identity/ids.h"
#include "types/manifest/radur_manifest.h"

namespace corvexa::kernel {

class CorvexaKernel;

inline constexpr std::string_view kPythonModulePrefix = "python:";
inline constexpr std::string_view kWasmModulePrefix = "wasm:";

// A script runs at least this long before it is stopped, whatever the
// manifest's CPU time says.
inline constexpr std::uint64_t kMinPythonTimeoutSecs = 30;

bool is_python_module(std::string_view module);
bool is_wasm_module(std::string_view module);

// The time limit of a script's run: `max_cpu_time_ms` in whole seconds, at
// least kMinPythonTimeoutSecs.
std::uint64_t python_timeout_secs(const types::RadurManifest& manifest);

// Blocking, up to the script's time limit. One turn of the Python agent
// `radur`: the script after "python:" (resolved under the home directory
// unless absolute) gets the message and {"radur_name", "system_prompt"} as
// its context. The result holds the script's reply, zero usage and one
// iteration. A failed run is KernelError::Python ("Python execution failed:
// …").
std::expected<runtime::turn::RadurLoopResult, KernelError> execute_python_radur(CorvexaKernel& kernel,
                                                                                const types::RadurId& radur,
                                                                                const types::RadurManifest& manifest,
                                                                                std::string_view message);

}  // namespace corvexa::kernel
