#pragma once

// Stand-ins for the chat socket's seams: a ChatKernel with scripted agents
// and turns, and a WsPort that records what is written and hands out the
// frames a test queues (to receive(), or to an attached session on a thread
// of the fake's own that plays the socket's I/O thread).

#include <map>
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/chat/chat_kernel.h"
#include "api/server/websocket_port.h"
#include "core/sync.h"

namespace corvexa::testing {

class FakeChatKernel final : public api::chat::ChatKernel {
 public:
  FakeChatKernel() : config_(std::make_shared<types::KernelConfig>()) {}

  // A scripted turn: the events are sent when the turn starts, then the
  // result is set.
  struct ScriptedTurn {
    std::vector<llm::StreamEvent> events;
    kernel::TurnOutcome outcome;
    std::function<types::CorvexaError()> error;  // set: the turn fails with it
    // Set: the turn's result comes from here instead (a turn that runs on).
    std::optional<std::shared_future<kernel::SendResult>> pending;
  };

  std::shared_ptr<const types::KernelConfig> config() const override {
    std::lock_guard lock(mutex_);
    return config_;
  }
  void set_config(types::KernelConfig config) {
    std::lock_guard lock(mutex_);
    config_ = std::make_shared<types::KernelConfig>(std::move(config));
  }

  std::vector<api::chat::ChatRadur> agents() const override {
    std::lock_guard lock(mutex_);
    return agents_;
  }
  // Like the registry, the fake signals each change of its agent list.
  std::optional<core::BroadcastReceiver<kernel::RegistryChanged>> subscribe_agent_changes() const override {
    return changes_.subscribe();
  }
  std::optional<api::chat::ChatRadur> agent(const types::RadurId& id) const override {
    std::lock_guard lock(mutex_);
    ++lookups;
    for (const auto& agent : agents_) {
      if (agent.id == id) return agent;
    }
    return std::nullopt;
  }
  api::chat::ChatRadur& add_agent(std::string name, std::string author = {}) {
    std::lock_guard lock(mutex_);
    api::chat::ChatRadur agent{types::RadurId::random(), std::move(name), "Running", "openai", "gpt-4o-mini",
                               std::move(author), types::SessionId::random()};
    agents_.push_back(std::move(agent));
    changes_.send(kernel::RegistryChanged{});
    return agents_.back();
  }

  api::chat::ChatResult<std::optional<types::RadurId>> session_owner(const types::SessionId& session) const override {
    std::lock_guard lock(mutex_);
    for (const auto& agent : agents_) {
      if (agent.session_id == session) return std::optional<types::RadurId>(agent.id);
    }
    return std::optional<types::RadurId>();
  }

  std::map<std::string, types::AuthStatus> provider_status;   // what the catalogue says of a provider
  std::map<std::string, runtime::catalog::VisionSupport> vision;          // by model name
  // An upload is readable when its id is in `readable_uploads`; each gives
  // one text block naming it.
  std::expected<std::vector<types::ContentBlock>, std::string> resolve_attachments(
      const std::vector<api::AttachmentRef>& refs, const std::optional<api::AuthenticatedApiUser>&) override {
    std::lock_guard lock(mutex_);
    std::vector<types::ContentBlock> blocks;
    for (const auto& ref : refs) {
      if (std::find(readable_uploads.begin(), readable_uploads.end(), ref.file_id) == readable_uploads.end()) {
        return std::unexpected("access to upload " + ref.file_id + " denied");
      }
      blocks.emplace_back(types::ContentBlock::Text{"file " + ref.file_id, {}});
    }
    return blocks;
  }
  void add_to_session(const types::RadurId&, const std::optional<types::SessionId>& session,
                      std::vector<types::ContentBlock> blocks) override {
    std::lock_guard lock(mutex_);
    added_blocks.push_back({session, std::move(blocks)});
  }

  kernel::StreamingResult start_turn(const types::RadurId&, const std::string& message, kernel::SenderContext sender,
                                     std::optional<bool>, std::optional<types::SessionId>) override {
    std::lock_guard lock(mutex_);
    sent_messages.push_back(message);
    senders.push_back(sender);
    if (start_error) return std::unexpected(kernel::KernelError(start_error()));
    auto [tx, rx] = core::bounded_channel<llm::StreamEvent>(64);
    for (auto& event : next_turn.events) (void)tx.send(event);
    tx.reset();
    std::shared_future<kernel::SendResult> result;
    if (next_turn.pending) {
      result = *next_turn.pending;
      next_turn.pending.reset();
    } else {
      std::promise<kernel::SendResult> promise;
      if (next_turn.error) {
        promise.set_value(std::unexpected(kernel::KernelError(next_turn.error())));
      } else {
        promise.set_value(next_turn.outcome);
      }
      result = promise.get_future().share();
    }
    return kernel::StreamingTurn{std::move(rx), std::move(result), types::SessionId::random(), "turn"};
  }

  // A running turn takes injected text while `accept_injections` is set.
  api::chat::ChatResult<bool> inject_into_running_turn(const types::RadurId&,
                                                            const std::optional<types::SessionId>&,
                                                            const std::string& text) override {
    std::lock_guard lock(mutex_);
    if (!accept_injections) return false;
    injected.push_back(text);
    return true;
  }

  api::chat::ChatResult<types::SessionId> new_session(const types::RadurId&) override {
    ++writes;
    return types::SessionId::random();
  }
  api::chat::ChatResult<void> reset_sessions(const types::RadurId&) override {
    ++writes;
    return {};
  }
  api::chat::ChatResult<void> reboot_sessions(const types::RadurId&) override {
    ++writes;
    return {};
  }
  api::chat::ChatResult<std::string> compact(const types::RadurId&) override { return std::string("compacted"); }
  api::chat::ChatResult<bool> stop_runs(const types::RadurId&) override {
    ++writes;
    return false;
  }
  api::chat::ChatResult<void> set_model(const types::RadurId& id, const std::string& model) override {
    ++writes;
    std::lock_guard lock(mutex_);
    for (auto& agent : agents_) {
      if (agent.id == id) agent.model = model;
    }
    changes_.send(kernel::RegistryChanged{});
    return {};
  }
  api::chat::ChatResult<api::chat::ChatUsage> usage(const types::RadurId&) override { return usage_value; }
  api::chat::ChatResult<Json> context_report(const types::RadurId&) override {
    return std::unexpected(kernel::KernelError(types::CorvexaError::unavailable("Context reports")));
  }
  bool has_active_turn(const types::RadurId&) override { return false; }
  // Unset: the metering failure.
  api::chat::ChatResult<api::chat::ChatBudget> budget() override {
    if (!budget_value) return std::unexpected(kernel::KernelError(types::CorvexaError::internal("ledger locked")));
    return *budget_value;
  }
  std::optional<api::chat::ChatBudget> budget_value;
  std::optional<types::AuthStatus> provider_auth_status(std::string_view provider) const override {
    std::lock_guard lock(mutex_);
    const auto it = provider_status.find(std::string(provider));
    return it == provider_status.end() ? std::nullopt : std::optional(it->second);
  }
  runtime::catalog::VisionSupport vision_support_for(std::string_view model) const override {
    std::lock_guard lock(mutex_);
    const auto it = vision.find(std::string(model));
    return it == vision.end() ? runtime::catalog::VisionSupport::Unknown : it->second;
  }
  std::size_t turns_started() const {
    std::lock_guard lock(mutex_);
    return sent_messages.size();
  }

  // Set by tests before a turn; read under the kernel's own mutex.
  ScriptedTurn next_turn;
  std::function<types::CorvexaError()> start_error;
  api::chat::ChatUsage usage_value;
  mutable int lookups = 0;
  int writes = 0;
  bool accept_injections = false;
  std::vector<std::string> injected;  // guarded by mutex_
  std::vector<std::string> sent_messages;
  std::vector<kernel::SenderContext> senders;
  std::vector<std::string> readable_uploads;
  std::vector<std::pair<std::optional<types::SessionId>, std::vector<types::ContentBlock>>> added_blocks;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<types::KernelConfig> config_;
  std::vector<api::chat::ChatRadur> agents_;
  core::BroadcastSender<kernel::RegistryChanged> changes_{kernel::kRegistryChangeSignals};
};

class FakeWsPort final : public api::WsPort {
 public:
  using Clock = std::chrono::steady_clock;

  ~FakeWsPort() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_all();
    // Tests settle() the port before letting it go, so the last owner is
    // never a task of the loop itself.
    if (loop_.joinable()) loop_.join();
  }

  api::WsReceive receive(std::chrono::steady_clock::time_point deadline) override {
    std::unique_lock lock(mutex_);
    ready_.wait_until(lock, deadline, [this] { return !incoming_.empty() || interrupted_ || ended_; });
    if (!incoming_.empty()) {
      api::WsReceive out{api::WsReceive::Status::Frame, std::move(incoming_.front()), {}};
      incoming_.pop_front();
      return out;
    }
    if (interrupted_) {
      interrupted_ = false;
      return {api::WsReceive::Status::Interrupted, {}, {}};
    }
    if (ended_) return {api::WsReceive::Status::End, {}, {}};
    return {api::WsReceive::Status::Timeout, {}, {}};
  }
  void interrupt() override {
    std::lock_guard lock(mutex_);
    interrupted_ = true;
    ready_.notify_all();
  }
  std::expected<void, std::string> write_text(std::string text) override {
    std::lock_guard lock(mutex_);
    if (fail_writes) return std::unexpected(std::string("broken pipe"));
    written_.push_back(std::move(text));
    ready_.notify_all();
    return {};
  }
  std::expected<void, std::string> write_ping(std::string) override {
    std::lock_guard lock(mutex_);
    ++pings;
    return {};
  }
  std::expected<void, std::string> write_pong(std::string) override { return {}; }
  std::expected<void, std::string> write_close(std::uint16_t code, std::string) override {
    std::lock_guard lock(mutex_);
    closes.push_back(code);
    return {};
  }

  void attach(std::shared_ptr<api::WsSession> session) override {
    std::lock_guard lock(mutex_);
    session_ = std::move(session);
    if (!loop_.joinable()) loop_ = std::thread([this] { run_loop(); });
  }
  void post(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    ready_.notify_all();
  }
  void set_timer(Clock::time_point when) override {
    std::lock_guard lock(mutex_);
    timer_ = when;
    ready_.notify_all();
  }
  // Text fails as the write itself would when `fail_writes`; Close and Ping
  // are recorded.
  bool send_async(api::WsFrame frame) override {
    std::lock_guard lock(mutex_);
    if (dropped) return false;
    switch (frame.kind) {
      case api::WsFrame::Kind::Ping: ++pings; return true;
      case api::WsFrame::Kind::Close: closes.push_back(frame.close_code.value_or(1000)); return true;
      case api::WsFrame::Kind::Pong: return true;
      case api::WsFrame::Kind::Text:
      case api::WsFrame::Kind::Binary: break;
    }
    if (fail_writes) return false;
    written_.push_back(std::move(frame.payload));
    ready_.notify_all();
    return true;
  }
  void drop_when_sent() override { drop(); }
  void drop() override {
    std::lock_guard lock(mutex_);
    dropped = true;
    end_locked();
  }

  void push_text(std::string text) { push(frame(api::WsFrame::Kind::Text, std::move(text))); }
  static api::WsFrame frame(api::WsFrame::Kind kind, std::string payload) {
    api::WsFrame out;
    out.kind = kind;
    out.payload = std::move(payload);
    return out;
  }
  void push(api::WsFrame frame) {
    std::lock_guard lock(mutex_);
    if (session_) {
      tasks_.push_back([session = session_, frame = std::move(frame)]() mutable { session->on_frame(std::move(frame)); });
    } else {
      incoming_.push_back(std::move(frame));
    }
    ready_.notify_all();
  }
  // Waits until the fake I/O thread has run every task and let the session
  // go (or 10 s), so that the test's handle is the port's last.
  bool settle() {
    std::unique_lock lock(mutex_);
    return ready_.wait_for(lock, std::chrono::seconds(10), [this] { return tasks_.empty() && !running_ && !session_; });
  }
  // Waits until the connection has dropped the port (or 10 s).
  bool wait_dropped() {
    std::unique_lock lock(mutex_);
    return ready_.wait_for(lock, std::chrono::seconds(10), [this] { return dropped; });
  }
  void end_stream() {
    std::lock_guard lock(mutex_);
    end_locked();
  }
  std::vector<std::string> written() const {
    std::lock_guard lock(mutex_);
    return written_;
  }
  // Waits until `count` frames have been written (or 10 s).
  std::vector<std::string> wait_written(std::size_t count) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, std::chrono::seconds(10), [&] { return written_.size() >= count; });
    return written_;
  }

  bool fail_writes = false;
  int pings = 0;
  std::vector<std::uint16_t> closes;
  bool dropped = false;

 private:
  // The socket's end: a blocking reader sees it; an attached session hears
  // on_end once, then the port lets it go.
  void end_locked() {
    ended_ = true;
    if (session_) {
      tasks_.push_back([session = std::move(session_)] { session->on_end(api::WsReceive::Status::End, {}); });
    }
    ready_.notify_all();
  }

  // The fake I/O thread: posted tasks in order, and the timer.
  void run_loop() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      if (!tasks_.empty()) {
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        running_ = true;
        lock.unlock();
        task();
        task = nullptr;
        lock.lock();
        running_ = false;
        ready_.notify_all();
        continue;
      }
      if (timer_ && Clock::now() >= *timer_) {
        timer_.reset();
        auto session = session_;
        if (!session) continue;
        running_ = true;
        lock.unlock();
        session->on_timer();
        session.reset();
        lock.lock();
        running_ = false;
        ready_.notify_all();
        continue;
      }
      if (timer_) {
        ready_.wait_until(lock, *timer_);
      } else {
        ready_.wait(lock);
      }
    }
  }

  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<api::WsFrame> incoming_;
  std::vector<std::string> written_;
  bool interrupted_ = false;
  bool ended_ = false;
  std::shared_ptr<api::WsSession> session_;
  std::deque<std::function<void()>> tasks_;
  std::optional<Clock::time_point> timer_;
  bool stopping_ = false;
  bool running_ = false;  // a task or the timer's call is running
  std::thread loop_;
};

}  // namespace corvexa::testing
