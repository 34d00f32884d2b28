// Every event of a streaming turn is copied once onto its session's broadcast
// (whether or not anyone listens) before it reaches the originator. The
// broadcast send and one subscriber's receive are timed beside the bare cost
// of the same hand-over through the bounded channel the turn already uses,
// and a send with no subscriber beside copying the event.

#include <benchmark/benchmark.h>

#include <string>

#include "core/broadcast.h"
#include "core/sync.h"
#include "llm/stream_event.h"

namespace {

using namespace corvexa;

llm::StreamEvent sample_event() { return llm::StreamEvent{llm::StreamEvent::TextDelta{std::string(48, 'x')}}; }

void BM_BroadcastOneSubscriber(benchmark::State& state) {
  core::BroadcastSender<llm::StreamEvent> sender(1024);
  auto receiver = sender.subscribe();
  const auto event = sample_event();
  for (auto _ : state) {
    sender.send(event);
    benchmark::DoNotOptimize(receiver.try_receive());
  }
}
BENCHMARK(BM_BroadcastOneSubscriber);

void BM_BareBoundedChannel(benchmark::State& state) {
  auto [sender, receiver] = core::bounded_channel<llm::StreamEvent>(1024);
  const auto event = sample_event();
  for (auto _ : state) {
    (void)sender.try_send(event);
    benchmark::DoNotOptimize(receiver.try_receive());
  }
}
BENCHMARK(BM_BareBoundedChannel);

void BM_BroadcastNoSubscriber(benchmark::State& state) {
  core::BroadcastSender<llm::StreamEvent> sender(1024);
  const auto event = sample_event();
  for (auto _ : state) benchmark::DoNotOptimize(sender.send(event));
}
BENCHMARK(BM_BroadcastNoSubscriber);

void BM_BareEventCopy(benchmark::State& state) {
  const auto event = sample_event();
  for (auto _ : state) {
    llm::StreamEvent copy = event;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_BareEventCopy);

}  // namespace

BENCHMARK_MAIN();
