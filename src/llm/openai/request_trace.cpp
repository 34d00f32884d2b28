/*
 * Reads two environment switches and writes outgoing request bodies to disk. The dump path
 * resolves the home folder, serializes the body, secures the folder, then writes the file; a
 * failure at any of these steps is logged as a warning and goes no further, so the caller is not
 * told. The trace switch is held in one process-wide atomic.
 */
#include "llm/openai/request_trace.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "core/env.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/text.h"
#include "types/identity/home.h"

namespace corvexa::llm::openai {
namespace {

using core::log::Level;

constexpr std::string_view kDumpVariable = "RADUR_OSTREL_DUMP_REQUEST";
constexpr std::string_view kTraceVariable = "RADUR_OSTREL_HTTP_TRACE";

// 0 unknown, 1 off, 2 on.
std::atomic<std::uint8_t> trace_state{0};

}  // namespace

bool request_dump_enabled() { return core::env_get(kDumpVariable).has_value(); }

void dump_outbound_body(const Json& body) {
  auto home = types::home_dir();
  if (!home) {
    core::log::event(Level::Warn, "failed to write request dump", {{"path", ""}, {"error", home.error().display()}});
    return;
  }
  dump_outbound_body_in(*home / kRequestDumpFolder, body);
}

void dump_outbound_body_in(const std::filesystem::path& folder, const Json& body) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // A system clock set before 1970 gives a negative count, which becomes 0, so the file name never
  // carries a minus sign.
  const auto ms = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
  const auto path = folder / fmt::format("radur-ostrel-request-{}.json", ms);
  std::string text;
  // Serializing comes before any disk work, so a body that cannot be dumped leaves neither folder
  // nor file behind.
  try {
    text = dump_json(body, 2);
  } catch (const Json::exception& e) {
    core::log::event(Level::Warn, "failed to serialize outbound request for dump", {{"error", e.what()}});
    return;
  }
  auto written = core::ensure_private_dir(folder, core::PrivateDirCheck::NoAccessByOthers);
  // Both steps share `written`: the file is attempted only once the folder has passed its check,
  // and either error reaches the one report below.
  if (written) written = core::atomic_write(path, text, core::FileMode::Secret);
  if (!written) {
    core::log::event(Level::Warn, "failed to write request dump",
                     {{"path", path.string()}, {"error", written.error().display()}});
    return;
  }
  core::log::event(Level::Warn, "dumped outbound LLM request (RADUR_OSTREL_DUMP_REQUEST)", {{"path", path.string()}});
}

bool http_trace_enabled() {
  // Relaxed order is enough because no other data is published through this value; threads that
  // race on 0 each read the environment and store their own answer.
  std::uint8_t state = trace_state.load(std::memory_order_relaxed);
  if (state == 0) {
    const auto value = core::env_get(kTraceVariable);
    bool on = false;
    if (value && core::is_valid_utf8(*value)) {
      const std::string word = core::ascii_lower(core::trim_white_space(*value));
      on = word == "1" || word == "true" || word == "yes" || word == "on";
    }
    state = on ? 2 : 1;
    trace_state.store(state, std::memory_order_relaxed);
  }
  return state == 2;
}

}  // namespace corvexa::llm::openai
