#include "kernel/sessions/session_summary.h"

#include <ctime>
#include <system_error>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "core/fs.h"
#include "core/log.h"
#include "core/text.h"
#include "core/text_cut.h"
#include "kernel/corvexa_kernel.h"
#include "memory/knowledge/kv_store.h"

namespace corvexa::kernel {

namespace {

using Level = core::log::Level;
using types::ContentBlock;

constexpr std::string_view kTruncatedMarker = "\n\n\xE2\x80\xA6[truncated]";

std::string key_of(const types::SessionId& session) { return "session_" + session.to_string(); }

}  // namespace

std::string build_trivial_session_summary(const std::vector<types::Message>& messages) {
  std::vector<std::string> user_texts;
  std::size_t assistant_turns = 0;
  std::size_t tool_calls = 0;
  std::size_t tool_results = 0;
  for (const auto& message : messages) {
    const auto* blocks = message.content.blocks();
    if (message.role == types::Role::User) {
      const std::string text(core::trim_white_space(message.content.text_content()));
      if (!text.empty()) user_texts.push_back(text);
      if (blocks) {
        for (const auto& block : *blocks) tool_results += block.get_if<ContentBlock::ToolResult>() ? 1 : 0;
      }
    } else if (message.role == types::Role::Assistant) {
      ++assistant_turns;
      if (blocks) {
        for (const auto& block : *blocks) tool_calls += block.get_if<ContentBlock::ToolUse>() ? 1 : 0;
      }
    }
  }
  std::string out =
      fmt::format("Session on {:%Y-%m-%d} (auto-summary, aux LLM unavailable)\n\n", fmt::gmtime(std::time(nullptr)));
  out += fmt::format("- Turns: {} user / {} assistant\n", user_texts.size(), assistant_turns);
  out += fmt::format("- Tool activity: {} tool calls, {} tool results\n", tool_calls, tool_results);
  if (!user_texts.empty()) {
    out += fmt::format("- First user goal: {}\n", core::prefix_bytes(user_texts.front(), kSummaryGoalMaxBytes));
  }
  if (user_texts.size() >= 2) {
    out += fmt::format("- Last user turn: {}\n", core::prefix_bytes(user_texts.back(), kSummaryGoalMaxBytes));
  }
  return out;
}

void persist_session_summary(const memory::MemorySubstrate& memory, const types::RadurId& radur,
                             const types::SessionId& session, const std::optional<std::filesystem::path>& workspace,
                             std::string digest) {
  if (digest.size() > kSessionSummaryMaxBytes) {
    digest = std::string(core::prefix_bytes(digest, kSessionSummaryMaxBytes)) + std::string(kTruncatedMarker);
  }
  if (core::trim_white_space(digest).empty()) {
    core::log::event(Level::Debug, "Skipping empty session summary",
                     {{"radur_id", radur.to_string()}, {"session_id", session.to_string()}});
    return;
  }
  const std::string key = key_of(session);
  if (auto stored = memory::KvStore(memory.pool()).set(radur, key, Json(digest)); stored) {
    core::log::event(Level::Debug, "Saved session summary to memory before reset",
                     {{"radur_id", radur.to_string()},
                      {"session_id", session.to_string()},
                      {"key", key},
                      {"bytes", digest.size()}});
  } else {
    core::log::event(Level::Warn, "Failed to persist session summary to kv_store",
                     {{"radur_id", radur.to_string()},
                      {"session_id", session.to_string()},
                      {"error", stored.error().display()}});
  }
  if (!workspace) return;
  const std::filesystem::path folder = *workspace / "memory";
  std::error_code code;
  if (!std::filesystem::is_directory(folder, code)) return;
  const std::filesystem::path path = folder / ("session-" + session.to_string() + ".md");
  if (auto written = core::atomic_write(path, digest); !written) {
    core::log::event(Level::Debug, "Failed to write session summary file to workspace",
                     {{"radur_id", radur.to_string()},
                      {"session_id", session.to_string()},
                      {"path", path.string()},
                      {"error", written.error().display()}});
  }
}

void save_session_summary(CorvexaKernel& kernel, const types::RadurId& radur, std::string radur_name,
                          std::optional<std::filesystem::path> workspace, const memory::Session& session) {
  std::shared_ptr<memory::MemorySubstrate> memory = kernel.memory_substrate();
  if (!memory) return;
  (void)radur_name;  // for the summary model's prompt, once one serves
  kernel.supervisor().spawn_supervised(
      "session_summary", [memory, radur, id = session.id, workspace = std::move(workspace),
                          messages = session.messages](std::stop_token) {
        // This build resolves no auxiliary chain for summaries, and the
        // agent's own model is never used for them: the digest is made from
        // counts.
        core::log::event(Level::Warn,
                         "Session-summary aux chain unconfigured (or all entries skipped); falling back to trivial "
                         "summary. Configure [llm.auxiliary] session_summary in config.toml for high-quality "
                         "summaries.",
                         {{"radur_id", radur.to_string()}, {"session_id", id.to_string()}});
        persist_session_summary(*memory, radur, id, workspace, build_trivial_session_summary(messages));
      });
}

}  // namespace corvexa::kernel
