#include "kernel/cron/cron_script.h"

#include <thread>

#include "core/env.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "core/utf8.h"
#include "runtime/tools/process/child_process.h"

namespace corvexa::kernel::cron {

namespace {

using core::log::Level;
namespace process = runtime::tools::process;

}  // namespace

bool wake_decision(std::string_view output) {
  const std::string text = core::utf8_repaired(output);
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto newline = rest.rfind('\n');
    const std::string_view line = newline == std::string_view::npos ? rest : rest.substr(newline + 1);
    rest = newline == std::string_view::npos ? std::string_view() : rest.substr(0, newline);
    const std::string_view trimmed = core::trim_white_space(line);
    if (trimmed.empty()) continue;
    const Json value = Json::parse(trimmed, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded() || !value.is_object()) return true;
    const auto it = value.find("wakeRadur");
    return it == value.end() || !it->is_boolean() || it->get<bool>();
  }
  return true;
}

bool cron_script_wake_gate(std::string_view job, std::string_view script,
                           const std::optional<std::filesystem::path>& cwd) {
  process::ChildLaunch launch;
  launch.program = std::string(script);
  std::error_code ec;
  launch.cwd = cwd ? *cwd : std::filesystem::temp_directory_path(ec);
  for (const char* name : {"PATH", "HOME"}) {
    if (auto value = core::env_get(name); value && core::utf8_valid(*value)) launch.env[name] = *value;
  }
  launch.with_stdin = true;
  launch.separate_stderr = true;
  auto child = process::ChildProcess::spawn(launch);
  if (!child) {
    core::log::event(Level::Warn, "cron: pre-check script failed to launch, waking agent",
                     {{"job", job}, {"script", script}, {"error", child.error()}});
    return true;
  }
  const auto deadline = std::chrono::steady_clock::now() + kScriptTimeLimit;
  const auto exchange = process::exchange_with_child(*child, {}, deadline, kScriptOutputCap, kScriptOutputCap);
  std::optional<int> status;
  while (!exchange.timed_out && !(status = child->try_reap()) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (exchange.timed_out || !status) {
    child->kill_and_reap();
    core::log::event(Level::Warn, "cron: pre-check script timed out after 30s, waking agent",
                     {{"job", job}, {"script", script}});
    return true;
  }
  if (exchange.stdout_truncated) {
    core::log::event(Level::Warn, "cron: pre-check stdout truncated; wake-gate line may be incomplete",
                     {{"job", job}, {"script", script}, {"limit_bytes", kScriptOutputCap}});
  }
  if (child->term_signal() || *status != 0) {
    core::log::event(Level::Warn, "cron: pre-check script exited non-zero, waking agent",
                     {{"job", job}, {"script", script},
                      {"code", child->term_signal() ? std::string("none") : std::to_string(*status)}});
    return true;
  }
  return wake_decision(exchange.stdout_text);
}

}  // namespace corvexa::kernel::cron
