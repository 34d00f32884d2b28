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

class ChatConnection final : public WsSession, public std::enable_shared_from_this<ChatConnection> {
 public:
  ChatConnection(std::shared_ptr<WsPort> port, std::shared_ptr<ChatKernel> kernel, types::RadurId radur,
                 std::string radur_text, ConnectionContext context, ChatLimits limits, WsConnectionGuard guard,
                 std::shared_ptr<HandlerPool> pool)
      : port_(port),
        kernel_(std::move(kernel)),
        radur_(radur),
        radur_text_(std::move(radur_text)),
        context_(std::move(context)),
        limits_(limits),
        sender_(std::make_shared<ChatSender>(std::move(port))),
        verbose_(std::make_shared<std::atomic<std::uint8_t>>(2)),
        pool_(std::move(pool)),
        agent_changes_(kernel_->subscribe_agent_changes()),
        guard_(std::move(guard)) {
    std::string id = core::Uuid::new_v4().to_string();
    std::erase(id, '-');
    conn_id_ = std::move(id);
  }

  // On the I/O thread, once attached.
  void start() {
    core::log::event(Level::Info, "WebSocket connected",
                     {{"radur_id", radur_text_},
                      {"conn_id", conn_id_},
                      {"client_ip", context_.client_ip.text()},
                      {"explicit_session", context_.pinned_session ? context_.pinned_session->to_string() : ""}});
    if (!send(Json{{"type", "connected"}, {"radur_id", radur_text_}})) {
      core::log::event(Level::Info, "WebSocket closed before any message handled (initial frame send failed)",
                       {{"radur_id", radur_text_}, {"conn_id", conn_id_}});
      close_with(kCloseServerError, std::string(kServerSendFailed));
      end("send_error");
      return;
    }
    const auto now = Clock::now();
    last_activity_ = now;
    ping_due_ = now + limits_.ping_interval;
    push_agents();
    arm();
  }

  void on_frame(WsFrame frame) override {
    if (ended_) return;
    if (turn_running_) {
      turn_frame(std::move(frame));
    } else {
      idle_frame(std::move(frame));
    }
    arm();
  }

  void on_end(WsReceive::Status status, std::string error) override {
    if (ended_) return;
    const std::string_view reason = status == WsReceive::Status::Error ? "receive_error" : "stream_end";
    if (status == WsReceive::Status::Error) {
      core::log::event(Level::Debug, "WebSocket receive error",
                       {{"radur_id", radur_text_}, {"conn_id", conn_id_}, {"error", error}});
    }
    if (turn_running_) {
      detach(reason);
    } else {
      end(reason);
    }
  }

  void on_timer() override {
    if (ended_) return;
    const auto now = Clock::now();
    if (!turn_running_) {
      if (now >= last_activity_ + limits_.idle_timeout) {
        core::log::event(Level::Info, "WebSocket idle timeout",
                         {{"radur_id", radur_text_}, {"conn_id", conn_id_}, {"timeout_secs", limits_.idle_timeout.count()}});
        (void)send(Json{{"type", "error"},
                        {"content", "Connection closed due to inactivity (" +
                                        std::to_string(limits_.idle_timeout.count()) + "s timeout)"}});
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
        WsFrame ping;
        ping.kind = WsFrame::Kind::Ping;
        if (!port_->send_async(std::move(ping))) {
          end("send_error");
          return;
        }
        ping_outstanding_ = true;
        ping_due_ = now + limits_.ping_interval;
      }
    }
    if (now >= next_poll_) push_agents();
    arm();
  }

 private:
  bool heartbeat() const { return limits_.ping_interval.count() != 0; }

  // Queues `frame`; false when the socket can take no more (it is then
  // being dropped).
  bool send(const Json& frame) {
    WsFrame text;
    text.payload = dump_json(frame);
    return port_->send_async(std::move(text));
  }

  void close_with(std::uint16_t code, std::string reason) {
    WsFrame close;
    close.kind = WsFrame::Kind::Close;
    close.close_code = code;
    close.close_reason = std::move(reason);
    (void)port_->send_async(std::move(close));
  }

  // The next moment something is due: the idle limit and the heartbeat
  // while no turn runs, the agent list's next look always.
  void arm() {
    if (ended_) return;
    auto deadline = next_poll_;
    if (!turn_running_) {
      deadline = std::min(deadline, last_activity_ + limits_.idle_timeout);
      if (heartbeat()) deadline = std::min(deadline, ping_due_);
    }
    port_->set_timer(deadline);
  }

  void end(std::string_view reason) {
    if (ended_) return;
    ended_ = true;
    core::log::event(Level::Info, "WebSocket disconnected",
                     {{"radur_id", radur_text_},
                      {"conn_id", conn_id_},
                      {"reason", reason},
                      {"duration_secs", std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started_).count()}});
    deferred_.clear();
    guard_.reset();
    // What was queued (an error frame, a close) still goes out first.
    port_->drop_when_sent();
  }

  // ---- Agent list -----------------------------------------------------------
  // Sends "agents_updated" when the list the caller may see changed.
  void push_agents() {
    next_poll_ = Clock::now() + limits_.agents_poll;
    if (agents_stopped_) return;
    if (sent_digest_ && !agents_changed()) return;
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
    if (!send(Json{{"type", "agents_updated"}, {"agents", std::move(agents)}})) {
      core::log::event(Level::Warn, "WebSocket send_json failed; closing connection", {{"error", "send queue closed"}});
      agents_stopped_ = true;
      return;
    }
    sent_digest_ = digest;
  }

  // Whether a change signal came since the last look (a lost one counts);
  // true when the kernel gives no signals.
  bool agents_changed() {
    if (!agent_changes_) return true;
    bool changed = false;
    while (true) {
      auto signal = agent_changes_->try_receive();
      if (signal || signal.error().kind == core::BroadcastRecvError::Kind::Lagged) {
        changed = true;
        continue;
      }
      return changed || signal.error().kind == core::BroadcastRecvError::Kind::Closed;
    }
  }

  // ---- Idle ---------------------------------------------------------------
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
      if (!send(Json{{"type", "error"}, {"content", "Message too large (max 64KB)"}})) end("send_error");
      return;
    }
    while (!rate_window_.empty() && now - rate_window_.front() >= kRateWindow) rate_window_.pop_front();
    if (rate_window_.size() >= limits_.messages_per_minute) {
      const Json refusal{{"type", "error"},
                         {"content", "Rate limit exceeded. Max " + std::to_string(limits_.messages_per_minute) +
                                         " messages per minute."}};
      if (!send(refusal)) end("send_error");
      return;
    }
    rate_window_.push_back(now);
    start_turn(std::move(frame.payload));
  }

  // The frame's work (a turn, a command, a pong) on the Waiting lane; its
  // end comes back to this thread through the port.
  void start_turn(std::string text) {
    std::weak_ptr<ChatConnection> weak = weak_from_this();
    auto job = counted_chat_task([weak, port = port_, kernel = kernel_, radur = radur_, sender = sender_,
                                  verbose = verbose_, context = context_, text = std::move(text)] {
      bool failed = true;
      try {
        failed = handle_text_message(kernel, radur, text, sender, verbose, context);
      } catch (const std::exception& error) {
        core::log::event(Level::Error, "chat turn failed", {{"error", std::string_view(error.what())}});
      }
      port->post([weak, failed] {
        if (auto self = weak.lock()) self->turn_done(failed);
      });
    });
    if (!pool_->try_post(HandlerLane::Waiting, std::move(job))) {
      if (!send(Json{{"type", "error"}, {"content", "The server is busy; retry in a moment"}, {"code", "server_busy"}})) {
        end("send_error");
      }
      return;
    }
    turn_running_ = true;
  }

  // On the I/O thread once the frame's work is done: the frames held back
  // meanwhile are taken in order until one starts the next turn.
  void turn_done(bool failed) {
    turn_running_ = false;
    if (ended_) return;
    if (failed) {
      end("send_error");
      return;
    }
    while (!ended_ && !turn_running_ && !deferred_.empty()) {
      WsFrame frame = std::move(deferred_.front());
      deferred_.pop_front();
      deferred_bytes_ -= std::min(deferred_bytes_, frame.payload.size());
      idle_frame(std::move(frame));
    }
    arm();
  }

  // ---- Turn ---------------------------------------------------------------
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
      // Answered at once, between the turn's frames.
      if (!send(Json{{"type", "pong"}})) {
        detach("send_error");
        return;
      }
      last_activity_ = Clock::now();
      return;
    }
    if (frame.kind == WsFrame::Kind::Text && frame.payload.size() <= kMaxTextFrameBytes && inject(frame.payload)) {
      return;
    }
    deferred_bytes_ += frame.payload.size();
    if (deferred_bytes_ > kDeferralBudgetBytes || deferred_.size() >= kMaxDeferredFrames) {
      overflow();
      return;
    }
    deferred_.push_back(std::move(frame));
  }

  // A plain message typed while the turn runs goes into that turn, between
  // its steps, instead of waiting to start a turn of its own. True when the
  // turn took it (the client is told); false leaves the frame to be held
  // back as before (a command, a message with attachments, a turn that has
  // already finished its loop, a full channel). Never waits.
  bool inject(const std::string& payload) {
    const auto text = plain_message_text(payload);
    if (!text) return false;
    const auto now = Clock::now();
    while (!rate_window_.empty() && now - rate_window_.front() >= kRateWindow) rate_window_.pop_front();
    if (rate_window_.size() >= limits_.messages_per_minute) return false;
    auto delivered = kernel_->inject_into_running_turn(radur_, context_.pinned_session, *text);
    if (!delivered || !*delivered) return false;
    rate_window_.push_back(now);
    last_activity_ = now;
    if (!send(Json{{"type", "injected"}, {"content", "Message added to the running turn."}})) detach("send_error");
    return true;
  }

  void overflow() {
    core::log::event(Level::Warn, "WebSocket peer queued more mid-turn than the deferral budget allows",
                     {{"radur_id", radur_text_},
                      {"conn_id", conn_id_},
                      {"deferred_bytes", deferred_bytes_},
                      {"limit", kDeferralBudgetBytes}});
    close_with(kCloseTooBig, "too much data queued while a turn was running");
    detach("deferred_overflow");
  }

  // The peer left during a turn: the kernel finishes the turn and saves the
  // session; only its streaming to this socket stops.
  void detach(std::string_view reason) {
    core::log::event(Level::Info, "WebSocket peer left during a turn — detaching; the agent loop finishes and persists",
                     {{"radur_id", radur_text_}, {"conn_id", conn_id_}, {"reason", reason}});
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
  const std::shared_ptr<HandlerPool> pool_;
  // Subscribed before the first list is read, so no change is missed.
  std::optional<core::BroadcastReceiver<kernel::RegistryChanged>> agent_changes_;
  const Clock::time_point started_ = Clock::now();
  std::string conn_id_;

  // Touched on the socket's I/O thread only.
  std::optional<WsConnectionGuard> guard_;
  bool ended_ = false;
  bool turn_running_ = false;
  Clock::time_point last_activity_;
  Clock::time_point ping_due_;
  Clock::time_point next_poll_;
  bool ping_outstanding_ = false;
  std::deque<Clock::time_point> rate_window_;
  std::deque<WsFrame> deferred_;
  std::size_t deferred_bytes_ = 0;
  std::optional<std::size_t> sent_digest_;
  bool agents_stopped_ = false;
};

}  // namespace

ChatLimits chat_limits_of(const types::KernelConfig& config) {
  // Longer spans than this are "never" for a connection and would overflow
  // the clock's arithmetic.
  static constexpr std::uint64_t kLongestSecs = 100ULL * 365 * 24 * 3600;
  const auto secs = [](std::uint64_t value) { return std::chrono::seconds(std::min(value, kLongestSecs)); };
  ChatLimits limits;
  limits.messages_per_minute = config.rate_limit.ws_messages_per_minute;
  limits.idle_timeout = secs(config.rate_limit.ws_idle_timeout_secs);
  limits.ping_interval = secs(config.rate_limit.ws_ping_interval_secs);
  return limits;
}

void handle_radur_ws(std::shared_ptr<WsPort> port, std::shared_ptr<ChatKernel> kernel, types::RadurId radur,
                     std::string radur_text, ConnectionContext context, WsConnectionGuard guard, ChatLimits limits,
                     std::shared_ptr<HandlerPool> pool) {
  auto connection = std::make_shared<ChatConnection>(port, std::move(kernel), radur, std::move(radur_text),
                                                     std::move(context), limits, std::move(guard), std::move(pool));
  port->attach(connection);
  port->post([connection] { connection->start(); });
}

}  // namespace corvexa::api::chat
