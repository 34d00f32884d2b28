/*
 * Runs a child program and turns the JSON lines on its pipes into blocking calls. A caller
 * registers a slot under a fresh id, writes its line under the stdin lock and sleeps on the slot;
 * the reader thread finds the slot by the id in the reply and wakes that caller. When the reader
 * loop ends, it marks the transport dead and closes the slots still waiting. The supervising class
 * hands out the live transport as a shared pointer, so a replaced one lasts until its last request
 * has returned.
 */
#include "runtime/tools/process/subprocess_transport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>

#include "core/env.h"
#include "core/log.h"
#include "core/metrics.h"
#include "core/serde/json_value.h"
#include "core/text.h"
#include "core/utf8.h"
#include "runtime/tools/process/line_reader.h"

namespace corvexa::runtime::tools::process {
namespace {

using Level = core::log::Level;
using Clock = std::chrono::steady_clock;

// The reply value of a reply object: "ok" wins, a string "error" is the
// text, another "error" its compact JSON.
std::expected<Json, std::string> reply_value(const Json& reply) {
  // Presence decides, not the value: {"ok":false} and {"ok":null} both count as success.
  if (const auto ok = reply.find("ok"); ok != reply.end()) return *ok;
  if (const auto error = reply.find("error"); error != reply.end()) {
    return std::unexpected(error->is_string() ? error->get<std::string>() : error->dump());
  }
  return std::unexpected(std::string("reply has neither ok nor error"));
}

}  // namespace

// The meeting point of one waiting caller and the reader thread. Both share ownership, so a caller
// that gave up leaves the reader a valid slot to fill.
struct SubprocessTransport::Slot {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<std::expected<Json, std::string>> result;  // guarded by mutex
  bool closed = false;                                      // guarded by mutex
};

TransportConfig TransportConfig::make(std::string program, std::vector<std::string> args, std::uint64_t timeout_secs,
                                      std::string label) {
  TransportConfig config;
  config.program = std::move(program);
  config.args = std::move(args);
  config.request_timeout = std::chrono::seconds(std::min(timeout_secs, kLongestChildWaitSecs));
  config.label = std::move(label);
  return config;
}

std::string TransportError::display() const {
  switch (kind_) {
    case Kind::Dead: return "subprocess transport is dead";
    case Kind::Timeout: return fmt::format("request timed out after {}s", detail_);
    case Kind::Remote: return "subprocess returned an error: " + detail_;
    case Kind::NotObject: return "request must be a JSON object";
  }
  return {};
}

std::expected<void, std::string> write_stdin_with_timeout(int fd, std::string_view data, std::chrono::milliseconds limit) {
  // A child that closed its input gives EPIPE; the SIGPIPE that comes with
  // it is blocked on this thread and taken back before returning.
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &pipe_only, &before);
  std::expected<void, std::string> result;
  const auto deadline = Clock::now() + limit;
  while (!data.empty()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd pfd{fd, POLLOUT, 0};
    // Less than a whole millisecond left counts as zero: poll is skipped and the next check
    // reports the timeout.
    const int ready = left.count() > 0 ? ::poll(&pfd, 1, static_cast<int>(left.count())) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      result = std::unexpected(std::string("subprocess stdin write timed out"));
      break;
    }
    const ssize_t n = ready > 0 ? ::write(fd, data.data(), data.size()) : -1;
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    // The pipe may be full again by the time of the write; the loop then polls anew with the time
    // that is left.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    result = std::unexpected(n == 0 ? std::string("subprocess stdin accepted no bytes")
                                    : fmt::format("subprocess stdin write failed: {}", std::strerror(errno)));
    break;
  }
  const timespec zero{0, 0};
  // A zero wait takes a pending SIGPIPE and returns at once when there is none. This must come
  // before the old mask is restored, or the signal would be delivered then and, by default, end
  // the process.
  while (sigtimedwait(&pipe_only, nullptr, &zero) > 0) {
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return result;
}

SubprocessTransport::SubprocessTransport(const TransportConfig& config, ChildProcess child)
    : label_(config.label),
      request_timeout_(config.request_timeout),
      max_line_bytes_(config.max_line_bytes),
      child_(std::move(child)) {
  reader_ = std::jthread([this](std::stop_token stop) { read_replies(stop); });
  stderr_drain_ = std::jthread([this](std::stop_token stop) { drain_stderr(stop); });
}

SubprocessTransport::~SubprocessTransport() {
  // Stop first, so the readers take the end that follows for a shutdown.
  reader_.request_stop();
  stderr_drain_.request_stop();
  child_.kill_group();
  if (reader_.joinable()) reader_.join();
  if (stderr_drain_.joinable()) stderr_drain_.join();
}

std::expected<std::shared_ptr<SubprocessTransport>, std::string> SubprocessTransport::spawn(const TransportConfig& config) {
  ChildLaunch launch;
  launch.program = config.program;
  launch.args = config.args;
  launch.env = core::child_environment();
  launch.with_stdin = true;
  launch.separate_stderr = true;
  auto child = ChildProcess::spawn(launch);
  if (!child) return std::unexpected(std::move(child.error()));
  if (!child->input().valid()) return std::unexpected(std::string("subprocess stdin unavailable"));
  if (!child->output().valid()) return std::unexpected(std::string("subprocess stdout unavailable"));
  ::fcntl(child->input().get(), F_SETFL, O_NONBLOCK);
  std::shared_ptr<SubprocessTransport> transport(new SubprocessTransport(config, std::move(*child)));
  core::log::event(Level::Debug, "subprocess transport spawned", {{"label", config.label}, {"command", config.program}});
  return transport;
}

void SubprocessTransport::read_replies(std::stop_token stop) {
  LineReader reader(child_.output().get(), max_line_bytes_);
  std::string line;
  LineReader::Outcome outcome;
  while ((outcome = reader.next(line, stop)) == LineReader::Outcome::Line) take_reply(line);
  if (outcome == LineReader::Outcome::TooLong) {
    core::log::event(Level::Warn, "subprocess transport: reply line exceeded cap; dropping transport and falling back",
                     {{"label", label_}, {"cap", max_line_bytes_}});
  }
  // Cleared before the waiters wake, so that a woken caller that tries again finds the transport
  // dead.
  alive_ = false;
  fail_all_pending();
  // Counted on a requested shutdown too; only the warning below is held back then.
  core::metrics::increment_counter(kTransportExitedMetric, {{"label", label_}});
  if (!stop.stop_requested()) {
    core::log::event(Level::Warn,
                     "subprocess transport process exited; callers now fall back until the transport is recreated",
                     {{"label", label_}});
  }
}

void SubprocessTransport::take_reply(std::string_view raw) {
  const std::string decoded = core::utf8_repaired(raw);
  const std::string_view line = core::trim_white_space(decoded);
  if (line.empty()) return;
  auto parsed = core::serde::parse_json_value(line);
  if (!parsed) {
    core::log::event(Level::Warn, "subprocess transport: non-JSON reply dropped", {{"label", label_}});
    return;
  }
  const auto id = parsed->is_object() ? parsed->find("id") : parsed->end();
  // Ids are stamped from an unsigned counter, so a negative, fractional or string id can't belong
  // to a request.
  if (id == parsed->end() || !id->is_number_unsigned()) {
    core::log::event(Level::Warn, "subprocess transport: reply without id dropped", {{"label", label_}});
    return;
  }
  std::shared_ptr<Slot> slot;
  {
    std::lock_guard lock(pending_mutex_);
    const auto it = pending_.find(id->get<std::uint64_t>());
    // The request may have timed out and been forgotten, or been answered already. If request 7
    // gave up and its reply arrives later, the reply is dropped here without a log line.
    if (it == pending_.end()) return;
    slot = std::move(it->second);
    pending_.erase(it);
  }
  std::lock_guard lock(slot->mutex);
  slot->result = reply_value(*parsed);
  slot->ready.notify_all();
}

void SubprocessTransport::fail_all_pending() {
  std::map<std::uint64_t, std::shared_ptr<Slot>> taken;
  {
    std::lock_guard lock(pending_mutex_);
    // The map is emptied under its lock and the slots are closed afterwards, so pending_mutex_ and
    // a slot's lock are never held together. The same holds in take_reply and request.
    taken.swap(pending_);
  }
  for (auto& [id, slot] : taken) {
    std::lock_guard lock(slot->mutex);
    slot->closed = true;
    slot->ready.notify_all();
  }
}

void SubprocessTransport::drain_stderr(std::stop_token stop) {
  if (!child_.error_output().valid()) return;
  LineReader reader(child_.error_output().get(), kTransportMaxStderrLineBytes);
  std::string line;
  LineReader::Outcome outcome;
  while ((outcome = reader.next(line, stop)) == LineReader::Outcome::Line) {
    core::log::event(Level::Debug, core::utf8_repaired(line), {{"target", "subprocess_transport"}, {"label", label_}});
  }
  if (outcome == LineReader::Outcome::TooLong) {
    core::log::event(Level::Warn, "subprocess transport: stderr line exceeded cap; dropping stderr drain",
                     {{"label", label_}, {"cap", kTransportMaxStderrLineBytes}});
    // Closed rather than left unread: a child writing more then sees a
    // broken pipe instead of blocking on a full one.
    child_.close_error_output();
  }
}

std::expected<Json, TransportError> SubprocessTransport::request(Json request) {
  if (!alive_) return std::unexpected(TransportError::dead());
  if (!request.is_object()) return std::unexpected(TransportError::not_object());
  const std::uint64_t id = next_id_.fetch_add(1);
  request["id"] = id;
  // Without an indent dump() writes one line, and line breaks inside strings are escaped, so the
  // added newline is the only one.
  const std::string line = request.dump() + "\n";
  auto slot = std::make_shared<Slot>();
  {
    // Registered before the write, because the child may answer before the write call returns.
    std::lock_guard lock(pending_mutex_);
    pending_.emplace(id, slot);
  }
  const auto forget = [&] {
    std::lock_guard lock(pending_mutex_);
    pending_.erase(id);
  };
  {
    // Keeps the lines of different callers from interleaving. The wait for this lock isn't part of
    // the limit: with 30 s, a call may spend 30 s writing and 30 s on its reply, plus its turn
    // here.
    std::lock_guard lock(stdin_mutex_);
    if (auto written = write_stdin_with_timeout(child_.input().get(), line, request_timeout_); !written) {
      core::log::event(Level::Warn, "subprocess transport: write timed out or failed", {{"label", label_}});
      // A failed write may have left half a line in the pipe, and the next request would be glued
      // onto it, so the transport is given up for all callers.
      alive_ = false;
      forget();
      return std::unexpected(TransportError::dead());
    }
  }
  std::unique_lock lock(slot->mutex);
  // The condition is tested before sleeping, so a reply that came during the write isn't missed. A
  // timeout leaves the transport alive; only this id is forgotten.
  if (!slot->ready.wait_for(lock, request_timeout_, [&] { return slot->result.has_value() || slot->closed; })) {
    lock.unlock();
    forget();
    return std::unexpected(TransportError::timeout(request_timeout_));
  }
  if (!slot->result) return std::unexpected(TransportError::dead());
  if (!*slot->result) return std::unexpected(TransportError::remote(std::move(slot->result->error())));
  return std::move(**slot->result);
}

std::shared_ptr<SubprocessTransport> SupervisedTransport::ensure_live() {
  std::lock_guard lock(current_mutex_);
  if (current_ && current_->alive()) return current_;
  const auto now = Clock::now();
  // Within the cooldown callers fail at once instead of waiting. With a start at 0 s and a child
  // dead at 2 s, requests fail until 5 s, and the first one from then on starts a new child.
  if (last_attempt_ && now - *last_attempt_ < kTransportRespawnCooldown) return nullptr;
  // Set before the start, so a failed start also uses up the cooldown.
  last_attempt_ = now;
  auto spawned = SubprocessTransport::spawn(config_);
  if (!spawned) {
    current_.reset();
    core::log::event(Level::Warn, "subprocess transport (re)spawn failed",
                     {{"label", config_.label}, {"error", spawned.error()}});
    return nullptr;
  }
  // Drops the previous transport; when no request still holds it, its destructor kills the child
  // and joins the threads here, with current_mutex_ held.
  current_ = std::move(*spawned);
  return current_;
}

std::expected<Json, TransportError> SupervisedTransport::request(Json request) {
  auto live = ensure_live();
  if (!live) return std::unexpected(TransportError::dead());
  return live->request(std::move(request));
}

}  // namespace corvexa::runtime::tools::process
