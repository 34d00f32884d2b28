#include "runtime/plugins/sidecar_context_engine.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/env.h"
#include "core/log.h"
#include "core/serde/json_text.h"
#include "core/serde/json_value.h"
#include "core/serde/serde.h"
#include "core/text.h"
#include "core/text_cut.h"
#include "runtime/context/session_repair.h"
#include "runtime/tools/process/child_process.h"

namespace corvexa::runtime::plugins {

using core::log::Level;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kStderrLineChars = 1'000;
constexpr int kPollSliceMs = 50;

// Blocks SIGPIPE on this thread while it lives, so a write to a sidecar
// that has gone is an EPIPE error, not the end of the daemon.
class PipeSignalBlock {
 public:
  PipeSignalBlock() {
    sigemptyset(&only_);
    sigaddset(&only_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &only_, &before_);
  }
  ~PipeSignalBlock() {
    const timespec zero{0, 0};
    while (sigtimedwait(&only_, nullptr, &zero) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &before_, nullptr);
  }

 private:
  sigset_t only_{};
  sigset_t before_{};
};

}  // namespace

struct SidecarContextEngine::Process {
  tools::process::ChildProcess child;
  std::string out_buffer;  // bytes read past the last full line
  std::string err_buffer;
  std::string label;

  // Logs each complete line of standard error, capped.
  void flush_stderr(bool all) {
    std::size_t end = 0;
    while ((end = err_buffer.find('\n')) != std::string::npos || (all && !err_buffer.empty())) {
      const std::string_view line = std::string_view(err_buffer).substr(0, end);
      if (!core::trim_white_space(line).empty()) {
        core::log::event(Level::Info, "context engine sidecar stderr",
                         {{"sidecar", label}, {"line", std::string(core::prefix_chars(line, kStderrLineChars))}});
      }
      err_buffer.erase(0, end == std::string::npos ? err_buffer.size() : end + 1);
    }
  }
  void read_stderr() {
    std::array<char, 4096> chunk{};
    const ssize_t n = ::read(child.error_output().get(), chunk.data(), chunk.size());
    if (n > 0) err_buffer.append(chunk.data(), static_cast<std::size_t>(n));
    if (err_buffer.size() > kStderrLineChars * 4) flush_stderr(true);  // a line without end is cut, not kept
    flush_stderr(false);
  }
};

SidecarContextEngine::SidecarContextEngine(SidecarTransportConfig transport,
                                           std::unique_ptr<context::DefaultContextEngine> inner)
    : ForwardingContextEngine(std::move(inner)), transport_(std::move(transport)) {}

SidecarContextEngine::~SidecarContextEngine() = default;

std::expected<Json, std::string> SidecarContextEngine::exchange(const Json& request, std::uint64_t id) {
  const auto deadline_write = Clock::now() + transport_.request_timeout;
  if (!process_ || process_->child.try_reap()) {
    process_.reset();
    const auto now = Clock::now();
    if (last_start_ && now - *last_start_ < kSidecarRespawnCooldown) {
      return std::unexpected("sidecar restart is cooling down");
    }
    last_start_ = now;
    tools::process::ChildLaunch launch;
    launch.program = transport_.command;
    launch.args = transport_.args;
    launch.env = core::child_environment();
    launch.with_stdin = true;
    launch.separate_stderr = true;
    auto spawned = tools::process::ChildProcess::spawn(launch);
    if (!spawned) return std::unexpected(spawned.error());
    process_ = std::make_unique<Process>(Process{std::move(*spawned), {}, {}, transport_.label});
    for (const int fd : {process_->child.input().get(), process_->child.output().get(),
                         process_->child.error_output().get()}) {
      ::fcntl(fd, F_SETFL, O_NONBLOCK);
    }
  }
  PipeSignalBlock block;
  Process& p = *process_;
  const auto fail = [&](std::string why) -> std::expected<Json, std::string> {
    process_->child.kill_and_reap();
    process_->flush_stderr(true);
    process_.reset();
    return std::unexpected(std::move(why));
  };
  std::string line = dump_json(request);
  line.push_back('\n');
  std::string_view rest = line;
  while (!rest.empty()) {
    if (Clock::now() >= deadline_write) return fail("timed out writing the request");
    pollfd fd{p.child.input().get(), POLLOUT, 0};
    if (::poll(&fd, 1, kPollSliceMs) <= 0) continue;
    const ssize_t n = ::write(p.child.input().get(), rest.data(), rest.size());
    if (n > 0) rest.remove_prefix(static_cast<std::size_t>(n));
    if (n < 0 && errno != EINTR && errno != EAGAIN) return fail(fmt::format("write failed: {}", std::strerror(errno)));
  }
  const auto deadline_reply = Clock::now() + transport_.request_timeout;
  while (true) {
    for (std::size_t end; (end = p.out_buffer.find('\n')) != std::string::npos;) {
      const std::string text = p.out_buffer.substr(0, end);
      p.out_buffer.erase(0, end + 1);
      if (core::trim_white_space(text).empty()) continue;
      auto parsed = core::serde::parse_json(text, kMaxSidecarReplyDepth);
      if (!parsed) continue;  // not a reply line
      Json reply = core::serde::value_to_json(*parsed);
      if (!reply.is_object() || !reply.contains("id") || reply["id"] != Json(id)) continue;
      if (reply.contains("ok")) return std::move(reply["ok"]);
      if (reply.contains("error")) {
        const Json& e = reply["error"];
        return std::unexpected(e.is_string() ? e.get<std::string>() : dump_json(e));
      }
      return std::unexpected("reply has neither ok nor error");
    }
    if (p.out_buffer.size() > kMaxSidecarLineBytes) return fail("reply line too long");
    if (Clock::now() >= deadline_reply) return fail("timed out waiting for the reply");
    std::array<pollfd, 2> fds{pollfd{p.child.output().get(), POLLIN, 0}, pollfd{p.child.error_output().get(), POLLIN, 0}};
    if (::poll(fds.data(), fds.size(), kPollSliceMs) <= 0) continue;
    if (fds[1].revents != 0) p.read_stderr();
    if (fds[0].revents != 0) {
      std::array<char, 16 * 1024> chunk{};
      const ssize_t n = ::read(p.child.output().get(), chunk.data(), chunk.size());
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return fail("sidecar closed its output");
      if (n > 0) p.out_buffer.append(chunk.data(), static_cast<std::size_t>(n));
    }
  }
}

std::optional<Json> SidecarContextEngine::call(std::string_view method, Json params) {
  std::lock_guard lock(mutex_);
  const std::uint64_t id = next_id_++;
  Json request = Json::object();
  request["method"] = std::string(method);
  request["params"] = std::move(params);
  request["id"] = id;
  auto reply = exchange(request, id);
  if (!reply) {
    core::log::event(Level::Warn, "context engine sidecar call failed; falling back",
                     {{"method", std::string(method)}, {"error", reply.error()}});
    return std::nullopt;
  }
  return std::move(*reply);
}

std::expected<void, types::CorvexaError> SidecarContextEngine::bootstrap(const context::ContextEngineConfig& config) {
  if (auto done = inner().bootstrap(config); !done) return done;
  (void)call("bootstrap", Json{{"context_window_tokens", config.context_window_tokens},
                               {"max_recall_results", config.max_recall_results},
                               {"stable_prefix_mode", config.stable_prefix_mode}});
  return {};
}

std::expected<context::IngestResult, types::CorvexaError> SidecarContextEngine::ingest(
    types::RadurId radur_id, std::string_view user_message, std::optional<std::string_view> peer_id) {
  auto reply = call("ingest", Json{{"radur_id", radur_id.to_string()},
                                   {"user_message", std::string(user_message)},
                                   {"peer_id", peer_id ? Json(std::string(*peer_id)) : Json()}});
  if (!reply) return inner().ingest(radur_id, user_message, peer_id);
  if (!reply->is_object() || !reply->contains("recalled_memories")) {
    core::log::event(Level::Warn, "context engine sidecar: ingest reply missing recalled_memories");
    return inner().ingest(radur_id, user_message, peer_id);
  }
  auto memories = serde::from_json_value<std::vector<types::MemoryFragment>>((*reply)["recalled_memories"]);
  if (!memories) {
    core::log::event(Level::Warn, "context engine sidecar: bad ingest reply; falling back",
                     {{"error", memories.error().display()}});
    return inner().ingest(radur_id, user_message, peer_id);
  }
  return context::IngestResult{std::move(*memories)};
}

std::expected<context::AssembleResult, types::CorvexaError> SidecarContextEngine::assemble(
    types::RadurId radur_id, std::vector<types::Message>& messages, std::string_view system_prompt,
    const std::vector<types::ToolDefinition>& tools, std::uint64_t context_window_tokens) {
  auto reply = call("assemble", Json{{"radur_id", radur_id.to_string()},
                                     {"messages", serde::to_json_value(messages)},
                                     {"system_prompt", std::string(system_prompt)},
                                     {"tools", serde::to_json_value(tools)},
                                     {"context_window_tokens", context_window_tokens}});
  const auto fallback = [&] { return inner().assemble(radur_id, messages, system_prompt, tools, context_window_tokens); };
  if (!reply) return fallback();
  if (!reply->is_object() || !reply->contains("messages")) {
    core::log::event(Level::Warn, "context engine sidecar: assemble reply missing messages");
    return fallback();
  }
  auto returned = serde::from_json_value<std::vector<types::Message>>((*reply)["messages"]);
  if (!returned) {
    core::log::event(Level::Warn, "context engine sidecar: bad assemble reply; falling back",
                     {{"error", returned.error().display()}});
    return fallback();
  }
  auto repaired = context::ensure_starts_with_user(context::validate_and_repair_with_stats(*returned).messages);
  const bool has_user = std::ranges::any_of(repaired, [](const types::Message& m) { return m.role == types::Role::User; });
  if (!has_user) {
    core::log::event(Level::Warn, "context engine sidecar: assemble window has no user turn after repair; falling back",
                     {{"returned", returned->size()}});
    return fallback();
  }
  messages = std::move(repaired);
  context::AssembleResult result;
  if (const auto it = reply->find("recovery"); it != reply->end() && it->is_number_unsigned() &&
                                               it->get<std::uint64_t>() <= context::kRecoveryFinalError) {
    result.recovery = static_cast<context::RecoveryStage>(it->get<std::uint64_t>());
  }
  return result;
}

std::expected<context::CompactionResult, types::CorvexaError> SidecarContextEngine::compact_with_config(
    types::RadurId radur_id, const std::vector<types::Message>& messages, std::shared_ptr<llm::LlmDriver> driver,
    std::string_view model, std::uint64_t context_window_tokens, types::ReasoningEchoPolicy policy,
    const std::optional<context::CompactionConfig>& config) {
  return inner().compact_with_config(radur_id, messages, std::move(driver), model, context_window_tokens, policy,
                                     config);
}

std::expected<void, types::CorvexaError> SidecarContextEngine::after_turn(types::RadurId radur_id,
                                                                         const std::vector<types::Message>& messages) {
  if (call("after_turn", Json{{"radur_id", radur_id.to_string()}, {"messages", serde::to_json_value(messages)}})) {
    return {};
  }
  return inner().after_turn(radur_id, messages);
}

bool SidecarContextEngine::should_compress(std::uint64_t current_tokens, std::uint64_t context_window_tokens) {
  return inner().should_compress(current_tokens, context_window_tokens);
}

void SidecarContextEngine::update_model(std::string_view model, std::uint64_t context_window_tokens) {
  inner().update_model(model, context_window_tokens);
}

}  // namespace corvexa::runtime::plugins
