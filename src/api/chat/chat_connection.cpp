#include "api/chat/chat_connection.h"

#include <deque>
#include <functional>

#include "api/chat/chat_access.h"
#include "api/chat/chat_threads.h"
#include "api/middleware/rate_limit.h"
#include "api/server/app_state.h"
#include "core/log.h"
#include "core/serde/json_value.h"
#include "core/uuid.h"

namespace corvexa::api::chat {

namespace {

using Clock = std::chrono::steady_clock;
using core::log::Level;
constexpr auto kRateWindow = std::chrono::seconds(60);
// The most frames held back during one turn, whatever their size.
constexpr std::size_t kMaxDeferredFrames = 4096;

// The turn running on its own thread; shared with that thread.
struct RunningTurn {
  std::atomic<bool> done{false};
  std::atomic<bool> send_failed{false};
};

class ChatConnection {
 public:
  ChatConnection(std::shared_ptr<WsPort> port, std::shared_ptr<ChatKernel> kernel, types::RadurId radur,
                 std::string radur_text, ConnectionContext context, ChatLimits limits)
      : port_(port),
        kernel_(std::move(kernel)),
        radur_(radur),
        radur_text_(std::move(radur_text)),
        context_(std::move(context)),
        limits_(limits),
        sender_(std::make_shared<ChatSender>(std::move(port))),
        verbose_(std::make_shared<std::atomic<std::uint8_t>>(2)) {
    std::string id = core::Uuid::new_v4().to_string();
    std::erase(id, '-');
    conn_id_ = std::move(id);
  }

  void run() {
    core::log::event(Level::Info, "WebSocket connected",
                     {{"radur_id", radur_text_},
                      {"conn_id", conn_id_},
                      {"client_ip", context_.client_ip.text()},
                      {"explicit_session", context_.pinned_session ? context_.pinned_session->to_string() : ""}});
    if (send_json_or_close(*sender_, Json{{"type", "connected"}, {"radur_id", radur_text_}})) {
      core::log::event(Level::Info, "WebSocket closed before any message handled (initial frame send failed)",
                       {{"radur_id", radur_text_}, {"conn_id", conn_id_}});
      port_->drop();
      return;
    }
    const auto now = Clock::now();
    last_activity_ = now;
    ping_due_ = now + limits_.ping_interval;
    push_agents(true);
    while (!ended_) {
      if (turn_) {
        turn_pass();
      } else {
        idle_pass();
      }
    }
    core::log::event(Level::Info, "WebSocket disconnected",
                     {{"radur_id", radur_text_},
                      {"conn_id", conn_id_},
                      {"reason", reason_},
                      {"duration_secs", std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started_).count()}});
    port_->drop();
  }

 private:
  void end(std::string_view reason) {
    reason_ = reason;
    ended_ = true;
  }

  bool heartbeat() const { return limits_.ping_interval.count() != 0; }

  // ---- Agent list -----------------------------------------------------------
  // Sends "agents_updated" when the list the caller may see changed. During a
  // turn it only tries the sender, and tries again at the next poll.
  void push_agents(bool wait_for_sender) {
    next_poll_ = Clock::now() + limits_.agents_poll;
    if (agents_stopped_) return;
    Json agents = Json::array();
    std::string digest_input;
    for (const auto& agent : kernel_->agents()) {
      if (!can_access_radur(agent, context_.user)) continue;
      Json item{{"id", agent.id.to_string()},
                {"name", agent.name},
                {"state", agent.state},
                {"model_provider", agent.provider},
                {"model_name", agent.model}};
      digest_input += dump_json(item);
      digest_input.push_back('\xFF');
      agents.push_back(std::move(item));
    }
    const std::size_t digest = std::hash<std::string>{}(digest_input);
    if (sent_digest_ && *sent_digest_ == digest) return;
    const Json frame{{"type", "agents_updated"}, {"agents", std::move(agents)}};
    std::unique_lock lock(sender_->mutex, std::defer_lock);
    if (wait_for_sender) {
      lock.lock();
    } else if (!lock.try_lock()) {
      return;
    }
    auto sent = sender_->port->write_text(dump_json(frame));
    if (!sent) {
      core::log::event(Level::Warn, "WebSocket send_json failed; closing connection", {{"error", sent.error()}});
      (void)sender_->port->write_close(kCloseServerError, std::string(kServerSendFailed));
      agents_stopped_ = true;
      return;
    }
    sent_digest_ = digest;
  }

  // ---- Idle ---------------------------------------------------------------
  void idle_pass() {
    if (!deferred_.empty()) {
      WsFrame frame = std::move(deferred_.front());
      deferred_.pop_front();
      deferred_bytes_ -= std::min(deferred_bytes_, frame.payload.size());
      idle_frame(std::move(frame));
      return;
    }
    const auto idle_due = last_activity_ + limits_.idle_timeout;
    auto deadline = std::min(idle_due, next_poll_);
    if (heartbeat()) deadline = std::min(deadline, ping_due_);
    WsReceive got = port_->receive(deadline);
    switch (got.status) {
      case WsReceive::Status::Frame: idle_frame(std::move(got.frame)); return;
      case WsReceive::Status::End: end("stream_end"); return;
      case WsReceive::Status::Error:
        core::log::event(Level::Debug, "WebSocket receive error",
                         {{"radur_id", radur_text_}, {"conn_id", conn_id_}, {"error", got.error}});
        end("receive_error");
        return;
      case WsReceive::Status::Timeout:
      case WsReceive::Status::Interrupted: break;
    }
    const auto now = Clock::now();
    if (now >= idle_due) {
      core::log::event(Level::Info, "WebSocket idle timeout",
                       {{"radur_id", radur_text_}, {"conn_id", conn_id_}, {"timeout_secs", limits_.idle_timeout.count()}});
      (void)send_json_or_close(*sender_, Json{{"type", "error"},
                                              {"content", "Connection closed due to inactivity (" +
                                                              std::to_string(limits_.idle_timeout.count()) +
                                                              "s timeout)"}});
      end("idle_timeout");
      return;
    }
    if (heartbeat() && now >= ping_due_) {
      if (ping_outstanding_) {
        core::log::event(Level::Info, "WebSocket peer did not answer a ping",
                         {{"radur_id", radur_text_}, {"conn_id", conn_id_}, {"interval_secs", limits_.ping_interval.count()}});
        end("heartbeat_timeout");
        return;
      }
      std::lock_guard lock(sender_->mutex);
      if (!sender_->port->write_ping({})) {
        end("send_error");
        return;
      }
      ping_outstanding_ = true;
      ping_due_ = now + limits_.ping_interval;
    }
    if (now >= next_poll_) push_agents(true);
  }

  void idle_frame(WsFrame frame) {
    const auto now = Clock::now();
    ping_outstanding_ = false;
    ping_due_ = now + limits_.ping_interval;
    switch (frame.kind) {
      case WsFrame::Kind::Text: break;
      case WsFrame::Kind::Ping:
        // The transport has answered it with a Pong of the same payload. A
        // ping is no activity: a client that only pings is still idle.
        return;
      case WsFrame::Kind::Pong:
      case WsFrame::Kind::Binary: return;
      case WsFrame::Kind::Close:
        core::log::event(Level::Info, "WebSocket closed by client",
                         {{"radur_id", radur_text_},
                          {"conn_id", conn_id_},
                          {"close_code", frame.close_code ? std::to_string(*frame.close_code) : std::string("<none>")},
                          {"close_reason", frame.close_reason}});
        end("client_close");
        return;
    }
    last_activity_ = now;
    if (frame.payload.size() > kMaxTextFrameBytes) {
      if (send_json_or_close(*sender_, Json{{"type", "error"}, {"content", "Message too large (max 64KB)"}})) {
        end("send_error");
      }
      return;
    }
    while (!rate_window_.empty() && now - rate_window_.front() >= kRateWindow) rate_window_.pop_front();
    if (rate_window_.size() >= limits_.messages_per_minute) {
      const Json refusal{{"type", "error"},
                         {"content", "Rate limit exceeded. Max " + std::to_string(limits_.messages_per_minute) +
                                         " messages per minute."}};
      if (send_json_or_close(*sender_, refusal)) end("send_error");
      return;
    }
    rate_window_.push_back(now);
    start_turn(std::move(frame.payload));
  }

  void start_turn(std::string text) {
    turn_ = std::make_shared<RunningTurn>();
    spawn_chat_thread([turn = turn_, port = port_, kernel = kernel_, radur = radur_, sender = sender_, verbose = verbose_,
                 context = context_, text = std::move(text)] {
      bool failed = true;
      try {
        failed = handle_text_message(kernel, radur, text, sender, verbose, context);
      } catch (const std::exception& error) {
        core::log::event(Level::Error, "chat turn failed", {{"error", std::string_view(error.what())}});
      }
      turn->send_failed.store(failed);
      turn->done.store(true);
      port->interrupt();
    });
  }

  // ---- Turn ---------------------------------------------------------------
  void turn_pass() {
    if (turn_->done.load()) {
      const bool failed = turn_->send_failed.load();
      turn_.reset();
      if (failed) end("send_error");
      return;
    }
    WsReceive got = port_->receive(next_poll_);
    switch (got.status) {
      case WsReceive::Status::Frame: turn_frame(std::move(got.frame)); return;
      case WsReceive::Status::End: detach("stream_end"); return;
      case WsReceive::Status::Error:
        core::log::event(Level::Debug, "WebSocket receive error during a turn",
                         {{"radur_id", radur_text_}, {"conn_id", conn_id_}, {"error", got.error}});
        detach("receive_error");
        return;
      case WsReceive::Status::Timeout:
      case WsReceive::Status::Interrupted: break;
    }
    if (Clock::now() >= next_poll_) push_agents(false);
  }

  static bool is_ping_frame(const std::string& text) {
    const Json parsed = core::serde::parse_json_value(text).value_or(Json());
    if (!parsed.is_object()) return false;
    const auto it = parsed.find("type");
    return it != parsed.end() && it->is_string() && it->get_ref<const std::string&>() == "ping";
  }

  void turn_frame(WsFrame frame) {
    if (frame.kind == WsFrame::Kind::Close) {
      detach("client_close");
      return;
    }
    if (frame.kind == WsFrame::Kind::Ping) return;  // answered by the transport already; no activity
    if (frame.kind == WsFrame::Kind::Text && frame.payload.size() <= kMaxTextFrameBytes &&
        is_ping_frame(frame.payload)) {
      std::unique_lock lock(sender_->mutex, std::try_to_lock);
      if (!lock.owns_lock()) {
        // Not counted in the byte budget, but a flood of them still ends
        // the connection rather than the queue growing without bound.
        if (deferred_.size() >= kMaxDeferredFrames) {
          overflow();
          return;
        }
        deferred_.push_back(std::move(frame));
        return;
      }
      if (!sender_->port->write_text(dump_json(Json{{"type", "pong"}}))) {
        (void)sender_->port->write_close(kCloseServerError, std::string(kServerSendFailed));
        lock.unlock();
        detach("send_error");
        return;
      }
      last_activity_ = Clock::now();
      return;
    }
    deferred_bytes_ += frame.payload.size();
    if (deferred_bytes_ > kDeferralBudgetBytes || deferred_.size() >= kMaxDeferredFrames) {
      overflow();
      return;
    }
    deferred_.push_back(std::move(frame));
  }

  void overflow() {
    {
      core::log::event(Level::Warn, "WebSocket peer queued more mid-turn than the deferral budget allows",
                       {{"radur_id", radur_text_},
                        {"conn_id", conn_id_},
                        {"deferred_bytes", deferred_bytes_},
                        {"limit", kDeferralBudgetBytes}});
      std::unique_lock lock(sender_->mutex, std::try_to_lock);
      if (lock.owns_lock()) {
        (void)sender_->port->write_close(kCloseTooBig, "too much data queued while a turn was running");
      }
    }
    detach("deferred_overflow");
  }

  // The peer left during a turn: the kernel finishes the turn and saves the
  // session; only its streaming to this socket stops.
  void detach(std::string_view reason) {
    core::log::event(Level::Info, "WebSocket peer left during a turn — detaching; the agent loop finishes and persists",
                     {{"radur_id", radur_text_}, {"conn_id", conn_id_}, {"reason", reason}});
    turn_.reset();
    end(reason);
  }

  // Constant after construction.
  const std::shared_ptr<WsPort> port_;
  const std::shared_ptr<ChatKernel> kernel_;
  const types::RadurId radur_;
  const std::string radur_text_;
  const ConnectionContext context_;
  const ChatLimits limits_;
  const SharedSender sender_;
  const VerboseCell verbose_;
  const Clock::time_point started_ = Clock::now();
  std::string conn_id_;

  // Touched by the loop's thread only.
  bool ended_ = false;
  std::string reason_ = "stream_end";
  Clock::time_point last_activity_;
  Clock::time_point ping_due_;
  Clock::time_point next_poll_;
  bool ping_outstanding_ = false;
  std::deque<Clock::time_point> rate_window_;
  std::deque<WsFrame> deferred_;
  std::size_t deferred_bytes_ = 0;
  std::optional<std::size_t> sent_digest_;
  bool agents_stopped_ = false;
  std::shared_ptr<RunningTurn> turn_;
};

}  // namespace

ChatLimits chat_limits_of(const types::KernelConfig& config) {
  // Longer spans than this are "never" for a connection and would overflow
  // the clock's arithmetic.
  static constexpr std::uint64_t kLongestSecs = 100ULL * 365 * 24 * 3600;
  const auto secs = [&config](std::string_view key, std::uint64_t fallback) {
    return std::chrono::seconds(std::min(section_uint(config.rate_limit, key, fallback), kLongestSecs));
  };
  ChatLimits limits;
  limits.messages_per_minute = section_uint(config.rate_limit, "ws_messages_per_minute", kDefaultWsMessagesPerMinute);
  limits.idle_timeout = secs("ws_idle_timeout_secs", kDefaultWsIdleTimeoutSecs);
  limits.ping_interval = secs("ws_ping_interval_secs", kDefaultWsPingIntervalSecs);
  return limits;
}

void handle_radur_ws(std::shared_ptr<WsPort> port, std::shared_ptr<ChatKernel> kernel, types::RadurId radur,
                     std::string radur_text, ConnectionContext context, WsConnectionGuard guard, ChatLimits limits) {
  const WsConnectionGuard slot = std::move(guard);
  ChatConnection(std::move(port), std::move(kernel), radur, std::move(radur_text), std::move(context), limits).run();
}

}  // namespace corvexa::api::chat
