/*
 * Keeps counters and histogram totals in two ordered maps behind one mutex. Writers and the
 * single-value read first turn name and labels into a canonical key, then take the lock for the
 * map access. The listing functions copy the maps out under the same lock, so a caller gets a
 * consistent snapshot and holds no reference into the registry.
 */
#include "core/metrics.h"

#include <algorithm>
#include <limits>
#include <map>
#include <mutex>

namespace corvexa::core::metrics {

namespace {

using Key = std::pair<std::string, Labels>;

struct Registry {
  std::mutex mutex;
  std::map<Key, std::uint64_t> counters;  // guarded by mutex
  std::map<Key, std::pair<std::uint64_t, double>> histograms;  // count and sum, guarded by mutex
};

Registry& registry() {
  static Registry r;
  return r;
}

Key key_of(std::string_view name, Labels labels) {
  // Sorting makes {b=2, a=1} and {a=1, b=2} the same key; without it one series would split in
  // two. Repeated labels are kept, so they make a different key.
  std::ranges::sort(labels);
  return {std::string(name), std::move(labels)};
}

}  // namespace

void increment_counter(std::string_view name, Labels labels, std::uint64_t by) {
  Registry& r = registry();
  Key key = key_of(name, std::move(labels));
  std::lock_guard lock(r.mutex);
  std::uint64_t& value = r.counters[std::move(key)];
  // Tests the room left before adding, because the sum itself could wrap: with value at max - 3,
  // by = 5 gives max, while by = 3 is added normally.
  value = by > std::numeric_limits<std::uint64_t>::max() - value ? std::numeric_limits<std::uint64_t>::max()
                                                                 : value + by;
}

std::uint64_t counter_value(std::string_view name, Labels labels) {
  Registry& r = registry();
  const Key key = key_of(name, std::move(labels));
  std::lock_guard lock(r.mutex);
  // Uses find, not operator[], so that reading an unknown counter does not create it.
  const auto it = r.counters.find(key);
  return it == r.counters.end() ? 0 : it->second;
}

std::vector<CounterSample> counters() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  std::vector<CounterSample> out;
  out.reserve(r.counters.size());
  for (const auto& [key, value] : r.counters) out.push_back({key.first, key.second, value});
  return out;
}

void observe(std::string_view name, Labels labels, double value) {
  Registry& r = registry();
  Key key = key_of(name, std::move(labels));
  std::lock_guard lock(r.mutex);
  // A new key starts at count 0 and sum 0, so a first observation of 2.5 leaves {1, 2.5}.
  auto& [count, sum] = r.histograms[std::move(key)];
  ++count;
  sum += value;
}

std::vector<HistogramSample> histograms() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  std::vector<HistogramSample> out;
  out.reserve(r.histograms.size());
  for (const auto& [key, value] : r.histograms) out.push_back({key.first, key.second, value.first, value.second});
  return out;
}

}  // namespace corvexa::core::metrics
