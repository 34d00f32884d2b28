#pragma once
// The process-wide registry of counters and histograms that the program
// exports: each is a name plus a set of labels (pairs of name and value),
// raised from anywhere. Counters only grow. Every function here may be called from any thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvexa::core::metrics {

using Labels = std::vector<std::pair<std::string, std::string>>;

// Adds `by` to the counter `name` with `labels` (their order does not
// matter), creating it at 0 first; saturates instead of wrapping.
void increment_counter(std::string_view name, Labels labels, std::uint64_t by = 1);

// The counter's value; 0 for one never raised.
std::uint64_t counter_value(std::string_view name, Labels labels);

// One counter as the exposition reads it, labels sorted by name.
struct CounterSample {
  std::string name;
  Labels labels;
  std::uint64_t value = 0;
};

// Every counter, ordered by name then labels.
std::vector<CounterSample> counters();

// Records one observation of the histogram `name` with `labels`: its count
// grows by one and its sum by `value`. No buckets are kept.
void observe(std::string_view name, Labels labels, double value);

struct HistogramSample {
  std::string name;
  Labels labels;
  std::uint64_t count = 0;
  double sum = 0;
};

// Every histogram, ordered by name then labels.
std::vector<HistogramSample> histograms();

}  // namespace corvexa::core::metrics
