/*
 * Runs JSON-RPC with a child process over its pipes. request() files a slot under a fresh id,
 * writes its line and sleeps on changed_; the reader thread parses incoming lines, fills the slot
 * with that id and wakes the sleepers. close_all() records why the session ended, and waiting
 * requests fail with that reason. mutex_ guards pending_ and closed_, while write_mutex_ keeps
 * lines whole. write_line() may take mutex_ while holding write_mutex_, so it must be called
 * without mutex_ held.
 */
#include "runtime/mcp/stdio_session.h"

#include <fcntl.h>

#include "core/log.h"
#include "core/serde/json_value.h"
#include "core/text.h"
#include "core/utf8.h"
#include "runtime/tools/process/line_reader.h"
#include "runtime/tools/process/subprocess_transport.h"

namespace corvexa::runtime::mcp {
namespace {

using Level = core::log::Level;
using tools::process::LineReader;

// How long one message may take to be written to a child that reads slowly.
constexpr std::chrono::seconds kWriteLimit{30};
// How often a waiting request looks at its stop request.
constexpr std::chrono::milliseconds kStopSlice{100};

RpcFailure transport_failure(std::string message) {
  return RpcFailure{RpcFailure::Kind::Transport, std::move(message), std::nullopt};
}

}  // namespace

// The child's input is made non-blocking so that a write to a full pipe returns instead of hanging
// and the limit in write_line() can take effect. This precedes the reader thread, which may write
// replies at once.
StdioSession::StdioSession(tools::process::ChildProcess child, std::vector<McpRoot> roots, std::string label)
    : roots_(std::move(roots)), label_(std::move(label)), child_(std::move(child)) {
  ::fcntl(child_.input().get(), F_SETFL, O_NONBLOCK);
  reader_ = std::jthread([this](std::stop_token stop) { read_messages(stop); });
  stderr_drain_ = std::jthread([this](std::stop_token stop) { drain_stderr(stop); });
}

StdioSession::~StdioSession() {
  reader_.request_stop();
  stderr_drain_.request_stop();
  // Killed before the joins: the dead group's pipe ends close, so a thread still waiting for
  // output reaches the end.
  child_.kill_group();
  if (reader_.joinable()) reader_.join();
  if (stderr_drain_.joinable()) stderr_drain_.join();
}

std::expected<Json, RpcFailure> StdioSession::request(std::string_view method, const Json& params, Deadline deadline,
                                                      std::stop_token stop) {
  const std::uint64_t id = next_id_++;
  auto slot = std::make_shared<Slot>();
  {
    // The slot is filed before the message is written, since a fast reply to an unknown id would
    // be dropped. Checking closed_ under the same lock means a closing shows either here or in the
    // loop below.
    std::lock_guard lock(mutex_);
    if (closed_) return std::unexpected(transport_failure(*closed_));
    pending_[id] = slot;
  }
  Json message = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
  if (!params.is_null()) message["params"] = params;
  if (!write_line(message)) {
    std::lock_guard lock(mutex_);
    pending_.erase(id);
    return std::unexpected(transport_failure(closed_.value_or("transport closed")));
  }
  std::unique_lock lock(mutex_);
  // The result is checked first, so a reply that has arrived is returned even if the session has
  // closed or the deadline has passed. Paths that give up erase their entry; on success
  // take_message() already has.
  while (!slot->result) {
    if (closed_) {
      pending_.erase(id);
      return std::unexpected(transport_failure(*closed_));
    }
    if (stop.stop_requested()) {
      pending_.erase(id);
      return std::unexpected(RpcFailure{RpcFailure::Kind::Cancelled, "request cancelled", std::nullopt});
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      pending_.erase(id);
      return std::unexpected(RpcFailure{RpcFailure::Kind::Timeout, "request timed out", std::nullopt});
    }
    // A stop request does not signal changed_, hence the slices. With a deadline 250 ms away and
    // no reply, the loop wakes at about 100, 200 and 250 ms, then times out.
    changed_.wait_until(lock, std::min(deadline, now + kStopSlice));
  }
  return std::move(*slot->result);
}

void StdioSession::notify(std::string_view method) {
  if (!write_line(Json{{"jsonrpc", "2.0"}, {"method", method}})) {
    core::log::event(Level::Debug, "MCP notification not delivered", {{"server", label_}, {"method", method}});
  }
}

bool StdioSession::write_line(const Json& message) {
  const std::string line = dump_json(message) + "\n";
  std::lock_guard lock(write_mutex_);
  auto written = tools::process::write_stdin_with_timeout(child_.input().get(), line, kWriteLimit);
  if (!written) {
    // A failed write may leave half a line in the pipe, which the next message would run on from,
    // so the whole session closes.
    close_all("MCP transport closed: " + written.error());
    return false;
  }
  return true;
}

void StdioSession::read_messages(std::stop_token stop) {
  LineReader reader(child_.output().get(), kMaxStdioMessageBytes);
  std::string line;
  LineReader::Outcome outcome;
  while ((outcome = reader.next(line, stop)) == LineReader::Outcome::Line) take_message(line);
  if (outcome == LineReader::Outcome::TooLong) {
    core::log::event(Level::Warn, "MCP server message exceeded the size cap; closing the session",
                     {{"server", label_}, {"cap", kMaxStdioMessageBytes}});
    // Recorded before the kill because the first reason stands: a write failing on the dead child
    // must not hide the size message.
    close_all("MCP server message exceeded " + std::to_string(kMaxStdioMessageBytes) + " bytes");
    child_.kill_group();
    return;
  }
  close_all("MCP server closed its output");
}

void StdioSession::take_message(std::string_view raw) {
  const std::string_view line = core::trim_white_space(raw);
  if (line.empty()) return;
  auto parsed = core::serde::parse_json_value(line);
  if (!parsed || !parsed->is_object()) {
    core::log::event(Level::Debug, "MCP server wrote a line that is not a JSON-RPC message", {{"server", label_}});
    return;
  }
  const Json& message = *parsed;
  // Tested before ids are matched, because the server numbers its own requests: its request 1 is
  // not the reply to our request 1. Notifications, which carry no id, are ignored.
  if (message.contains("method")) {
    if (message.contains("id")) answer_server_request(message);
    return;
  }
  const auto id = message.find("id");
  if (id == message.end() || !id->is_number_unsigned()) return;
  std::expected<Json, RpcFailure> result = [&]() -> std::expected<Json, RpcFailure> {
    if (const auto error = message.find("error"); error != message.end()) {
      const auto text = error->is_object() ? error->find("message") : error->end();
      std::string detail = text != error->end() && text->is_string() ? text->get<std::string>() : dump_json(*error);
      return std::unexpected(RpcFailure{RpcFailure::Kind::Remote, std::move(detail), std::nullopt});
    }
    const auto result_value = message.find("result");
    if (result_value == message.end()) return std::unexpected(transport_failure("reply without result"));
    return *result_value;
  }();
  std::lock_guard lock(mutex_);
  const auto it = pending_.find(id->get<std::uint64_t>());
  // An id without an entry, such as one whose request timed out or was already answered, is
  // dropped.
  if (it == pending_.end()) return;
  it->second->result = std::move(result);
  pending_.erase(it);
  changed_.notify_all();
}

// Expects "method" and "id" to be present, as take_message() has checked. The id goes back
// unchanged, and a method that is not a string gets the method-not-found reply.
void StdioSession::answer_server_request(const Json& message) {
  const Json& id = message["id"];
  const std::string method = message["method"].is_string() ? message["method"].get<std::string>() : std::string();
  Json reply;
  if (method == "roots/list") {
    Json roots = Json::array();
    for (const McpRoot& root : roots_) {
      Json item = {{"uri", root.uri}};
      if (root.name) item["name"] = *root.name;
      roots.push_back(std::move(item));
    }
    reply = make_response(id, Json{{"roots", std::move(roots)}});
  } else if (method == "ping") {
    reply = make_response(id, Json::object());
  } else {
    reply = make_error(id, kMethodNotFound, "Method not found: " + method);
  }
  (void)write_line(reply);
}

void StdioSession::close_all(std::string reason) {
  std::lock_guard lock(mutex_);
  // pending_ is left alone here; the woken requests erase their own entries.
  if (!closed_) closed_ = std::move(reason);
  changed_.notify_all();
}

void StdioSession::drain_stderr(std::stop_token stop) {
  if (!child_.error_output().valid()) return;
  LineReader reader(child_.error_output().get(), kStderrLineBytes);
  std::string line;
  std::size_t seen = 0;
  // Outcomes TooLong, TooLong, Line are one long line: the first piece is logged with an ellipsis,
  // the other two are dropped, and seen grows by one.
  bool in_long_line = false;
  while (true) {
    const LineReader::Outcome outcome = reader.next(line, stop);
    if (outcome == LineReader::Outcome::End) return;
    const bool truncated = outcome == LineReader::Outcome::TooLong;
    if (in_long_line) {
      // The rest of a line already logged in part: read and dropped.
      in_long_line = truncated;
      continue;
    }
    in_long_line = truncated;
    if (seen < kStderrLogLines) {
      std::string text = core::utf8_repaired(line);
      while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
      core::log::event(Level::Debug, "MCP stdio stderr: " + text + (truncated ? "\u2026" : ""), {{"server", label_}});
    } else if (seen == kStderrLogLines) {
      // seen is 0 to 99 for logged lines and 100 here, so this notice appears once.
      core::log::event(Level::Debug,
                       "MCP stdio stderr drain reached " + std::to_string(kStderrLogLines) +
                           "-line log cap; continuing to discard further output to keep the pipe drained",
                       {{"server", label_}});
    }
    ++seen;
  }
}

}  // namespace corvexa::runtime::mcp
