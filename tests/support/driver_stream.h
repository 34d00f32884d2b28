#pragma once
// Runs one streamed call of a driver and keeps what it sent: for tests that
// compare a stream's events and result with a blocking call's.

#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/sync.h"
#include "llm/llm_driver.h"

namespace corvexa::testing {

struct StreamedCall {
  llm::CompletionResult result;
  std::vector<llm::StreamEvent> events;

  // Whether the stream sent its closing ContentComplete event.
  bool completed() const {
    for (const auto& e : events) {
      if (e.get_if<llm::StreamEvent::ContentComplete>()) return true;
    }
    return false;
  }
};

inline StreamedCall run_stream(llm::LlmDriver& driver, llm::CompletionRequest request) {
  auto [tx, rx] = core::bounded_channel<llm::StreamEvent>(512);
  StreamedCall out{driver.stream(std::move(request), std::move(tx)), {}};
  while (auto e = rx.receive()) out.events.push_back(*std::move(e));
  return out;
}

// Feeds `wire` to a fresh stream reader (`make(sender)`) once per size in
// `steps`, cut into pieces of that size, and answers each finished result:
// a reader must give the same reply wherever its chunks were cut. A piece
// the reader refuses ends that run early with its result.
template <class Make>
std::vector<llm::CompletionResult> feed_in_steps(const std::string& wire, std::initializer_list<std::size_t> steps,
                                                 Make make) {
  std::vector<llm::CompletionResult> results;
  for (std::size_t step : steps) {
    auto [tx, rx] = core::bounded_channel<llm::StreamEvent>(4096);
    auto reader = make(tx);
    for (std::size_t at = 0; at < wire.size(); at += step) {
      if (!reader.feed(std::string_view(wire).substr(at, step))) break;
    }
    results.push_back(reader.finish());
  }
  return results;
}

}  // namespace corvexa::testing
