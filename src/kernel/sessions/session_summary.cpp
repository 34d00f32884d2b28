#include "kernel/sessions/session_summary.h"

#include <ctime>
#include <system_error>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/fs.h"
#include "core/log.h"
#include "core/text.h"
#include "core/text_cut.h"
#include "kernel/corvexa_kernel.h"
#include "kernel/drivers/side_task_client.h"
#include "memory/knowledge/kv_store.h"
#include "runtime/catalog/aux_client.h"
#include "runtime/catalog/model_catalog.h"
#include "runtime/turn/deadline_stop.h"

namespace corvexa::kernel {

namespace {

using Level = core::log::Level;
using types::ContentBlock;

constexpr std::string_view kTruncatedMarker = "\n\n\xE2\x80\xA6[truncated]";

std::string key_of(const types::SessionId& session) { return "session_" + session.to_string(); }

std::string_view role_label(types::Role role) {
  switch (role) {
    case types::Role::System: return "system";
    case types::Role::User: return "user";
    default: return "assistant";
  }
}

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

std::string render_summary_transcript(const std::vector<types::Message>& messages) {
  std::string out;
  for (const auto& message : messages) {
    std::string content;
    if (const auto* blocks = message.content.blocks()) {
      std::vector<std::string> shown;
      for (const auto& block : *blocks) {
        if (const auto* text = block.get_if<ContentBlock::Text>()) {
          shown.push_back(text->text);
        } else if (block.get_if<ContentBlock::Image>() || block.get_if<ContentBlock::ImageFile>()) {
          shown.emplace_back("[image]");
        } else if (const auto* use = block.get_if<ContentBlock::ToolUse>()) {
          shown.push_back("[tool_use: " + use->name + "(" + use->input.dump() + ")]");
        } else if (const auto* result = block.get_if<ContentBlock::ToolResult>()) {
          shown.push_back("[tool_result: " + result->content + "]");
        }
      }
      content = fmt::format("{}", fmt::join(shown, " "));
    } else {
      content = message.content.text_content();
    }
    const std::string_view trimmed = core::trim_white_space(content);
    if (trimmed.empty()) continue;
    if (!out.empty()) out += "\n\n";
    out += fmt::format("{}: {}", role_label(message.role), trimmed);
  }
  // The oldest text goes; the cut moves forward to a character boundary.
  if (out.size() > kSummaryTranscriptMaxBytes) {
    out.erase(0, core::utf8_ceil_boundary(out, out.size() - kSummaryTranscriptMaxBytes));
  }
  return out;
}

namespace {

// What a detached summary job works from, copied when it starts.
struct SummaryJob {
  std::shared_ptr<memory::MemorySubstrate> memory;
  std::shared_ptr<const runtime::catalog::AuxClient> aux;
  std::shared_ptr<const runtime::catalog::ModelCatalog> catalog;
  types::RadurId radur;
  std::string radur_name;
  types::SessionId session;
  std::optional<std::filesystem::path> workspace;
  std::vector<types::Message> messages;
};

std::string build_session_summary(const SummaryJob& job, const std::stop_token& stop) {
  const std::string radur_id = job.radur.to_string();
  const std::string session_id = job.session.to_string();
  const auto chain = job.aux->resolve(types::AuxTask::SessionSummary);
  // The agent's own model is never used for summaries.
  if (chain.used_primary) {
    core::log::event(Level::Warn,
                     "Session-summary aux chain unconfigured (or all entries skipped); falling back to trivial "
                     "summary. Configure [llm.auxiliary] session_summary in config.toml for high-quality "
                     "summaries.",
                     {{"radur_id", radur_id}, {"session_id", session_id}});
    return build_trivial_session_summary(job.messages);
  }
  const std::string transcript = render_summary_transcript(job.messages);
  if (transcript.empty()) return build_trivial_session_summary(job.messages);

  llm::CompletionRequest request;
  request.model = chain.resolved.empty() ? std::string() : chain.resolved.front().second;
  request.messages = std::vector<types::Message>{types::Message::user(
      fmt::format("Radur: {}\nSession: {}\n\nConversation transcript follows. Summarise it per the "
                  "instructions.\n\n{}",
                  job.radur_name, job.session.to_string(), transcript))};
  request.system = std::string(kSummarySystemPrompt);
  request.sampling.max_tokens = kSummaryMaxTokens;
  request.sampling.temperature = kSummaryTemperature;
  const auto* known = job.catalog ? job.catalog->find_model(request.model) : nullptr;
  request.reasoning_echo_policy = known ? known->reasoning_echo_policy : types::ModelCatalogEntry{}.reasoning_echo_policy;
  request.radur_id = radur_id;
  request.session_id = session_id;
  runtime::turn::DeadlineStop deadline(stop, kSummaryCallTimeout);
  request.stop = deadline.token();
  auto answered = chain.driver->complete(std::move(request));
  if (deadline.expired()) {
    core::log::event(Level::Warn, "Session-summary aux LLM call timed out; falling back to trivial summary",
                     {{"radur_id", radur_id}, {"session_id", session_id}, {"timeout_ms", kSummaryCallTimeout.count()}});
    return build_trivial_session_summary(job.messages);
  }
  if (!answered) {
    core::log::event(Level::Warn, "Session-summary aux LLM call failed; falling back to trivial summary",
                     {{"radur_id", radur_id}, {"session_id", session_id}, {"error", answered.error().display()}});
    return build_trivial_session_summary(job.messages);
  }
  const std::string text(core::trim_white_space(answered->text()));
  if (text.empty()) {
    core::log::event(Level::Warn, "Session-summary aux LLM returned empty text; falling back to trivial summary",
                     {{"radur_id", radur_id}, {"session_id", session_id}});
    return build_trivial_session_summary(job.messages);
  }
  return text;
}

}  // namespace

void save_session_summary(CorvexaKernel& kernel, const types::RadurId& radur, std::string radur_name,
                          std::optional<std::filesystem::path> workspace, const memory::Session& session) {
  std::shared_ptr<memory::MemorySubstrate> memory = kernel.memory_substrate();
  if (!memory) return;
  auto job = std::make_shared<SummaryJob>(
      SummaryJob{memory, std::make_shared<const runtime::catalog::AuxClient>(side_task_client(kernel)),
                 kernel.model_catalog(), radur, std::move(radur_name), session.id, std::move(workspace),
                 session.messages});
  kernel.spawn_radur_task(radur, "session_summary", [job](std::stop_token stop) {
    persist_session_summary(*job->memory, job->radur, job->session, job->workspace, build_session_summary(*job, stop));
  });
}

}  // namespace corvexa::kernel
