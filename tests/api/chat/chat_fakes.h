#pragma once

// Stand-ins for the chat socket's seams: a ChatKernel with scripted agents
// and turns, and a WsPort that records what is written and hands out the
// frames a test queues.

#include <map>
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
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
    return agents_.back();
  }

  std::expected<std::optional<types::RadurId>, std::string> session_owner(const types::SessionId& session) const override {
    std::lock_guard lock(mutex_);
    for (const auto& agent : agents_) {
      if (agent.session_id == session) return std::optional<types::RadurId>(agent.id);
    }
    return std::optional<types::RadurId>();
  }

  std::map<std::string, types::AuthStatus> provider_status;   // what the catalogue says of a provider
  std::map<std::string, runtime::VisionSupport> vision;          // by model name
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

  std::expected<types::SessionId, std::string> new_session(const types::RadurId&) override {
    ++writes;
    return types::SessionId::random();
  }
  std::expected<void, std::string> reset_sessions(const types::RadurId&) override {
    ++writes;
    return {};
  }
  std::expected<void, std::string> reboot_sessions(const types::RadurId&) override {
    ++writes;
    return {};
  }
  std::expected<std::string, std::string> compact(const types::RadurId&) override { return std::string("compacted"); }
  std::expected<bool, std::string> stop_runs(const types::RadurId&) override {
    ++writes;
    return false;
  }
  std::expected<void, std::string> set_model(const types::RadurId& id, const std::string& model) override {
    ++writes;
    std::lock_guard lock(mutex_);
    for (auto& agent : agents_) {
      if (agent.id == id) agent.model = model;
    }
    return {};
  }
  std::expected<api::chat::ChatUsage, std::string> usage(const types::RadurId&) override { return usage_value; }
  std::expected<Json, std::string> context_report(const types::RadurId&) override {
    return std::unexpected(std::string("Context reports not available"));
  }
  bool has_active_turn(const types::RadurId&) override { return false; }
  std::optional<types::AuthStatus> provider_auth_status(std::string_view provider) const override {
    std::lock_guard lock(mutex_);
    const auto it = provider_status.find(std::string(provider));
    return it == provider_status.end() ? std::nullopt : std::optional(it->second);
  }
  runtime::VisionSupport vision_support_for(std::string_view model) const override {
    std::lock_guard lock(mutex_);
    const auto it = vision.find(std::string(model));
    return it == vision.end() ? runtime::VisionSupport::Unknown : it->second;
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
  std::vector<std::string> sent_messages;
  std::vector<kernel::SenderContext> senders;
  std::vector<std::string> readable_uploads;
  std::vector<std::pair<std::optional<types::SessionId>, std::vector<types::ContentBlock>>> added_blocks;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<types::KernelConfig> config_;
  std::vector<api::chat::ChatRadur> agents_;
};

class FakeWsPort final : public api::WsPort {
 public:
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
  void drop() override {
    std::lock_guard lock(mutex_);
    dropped = true;
    ended_ = true;
    ready_.notify_all();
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
    incoming_.push_back(std::move(frame));
    ready_.notify_all();
  }
  // Waits until the loop has dropped the port (or 10 s).
  bool wait_dropped() {
    std::unique_lock lock(mutex_);
    return ready_.wait_for(lock, std::chrono::seconds(10), [this] { return dropped; });
  }
  void end_stream() {
    std::lock_guard lock(mutex_);
    ended_ = true;
    ready_.notify_all();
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
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<api::WsFrame> incoming_;
  std::vector<std::string> written_;
  bool interrupted_ = false;
  bool ended_ = false;
};

}  // namespace corvexa::testing
