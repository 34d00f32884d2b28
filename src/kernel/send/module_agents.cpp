#include "kernel/send/module_agents.h"

#include <algorithm>

#include "core/log.h"
#include "kernel/corvexa_kernel.h"
#include "kernel/registry/module_path.h"
#include "runtime/tools/process/python_runtime.h"

namespace corvexa::kernel {

namespace process = runtime::tools::process;

bool is_python_module(std::string_view module) { return module.starts_with(kPythonModulePrefix); }
bool is_wasm_module(std::string_view module) { return module.starts_with(kWasmModulePrefix); }

std::uint64_t python_timeout_secs(const types::RadurManifest& manifest) {
  return std::max<std::uint64_t>(manifest.resources.max_cpu_time_ms / 1000, kMinPythonTimeoutSecs);
}

std::expected<runtime::turn::RadurLoopResult, KernelError> execute_python_radur(CorvexaKernel& kernel,
                                                                                const types::RadurId& radur,
                                                                                const types::RadurManifest& manifest,
                                                                                std::string_view message) {
  std::string_view script_text = manifest.module;
  if (script_text.starts_with(kPythonModulePrefix)) {
    script_text.remove_prefix(kPythonModulePrefix.size());
  } else {
    script_text = {};
  }
  const auto script = resolve_module_path(script_text, kernel.home_dir());
  core::log::event(core::log::Level::Info, "Executing Python agent",
                   {{"radur", manifest.name}, {"path", script.string()}});
  process::PythonConfig config;
  config.timeout_secs = python_timeout_secs(manifest);
  config.working_dir = script.has_parent_path() ? script.parent_path() : std::filesystem::path(".");
  config.interpreter = process::find_python_interpreter();
  // A script still running at shutdown is stopped rather than waited for.
  config.stop = kernel.shutdown_token();
  const Json context{{"radur_name", manifest.name}, {"system_prompt", manifest.model.system_prompt}};
  auto reply = process::run_python_radur(script, radur.to_string(), message, context, config);
  if (!reply) return std::unexpected(KernelError(KernelError::Python{reply.error().display()}));
  core::log::event(core::log::Level::Info, "Python agent execution complete", {{"radur", manifest.name}});
  runtime::turn::RadurLoopResult result;
  result.response = std::move(*reply);
  result.iterations = 1;
  return result;
}

}  // namespace corvexa::kernel
