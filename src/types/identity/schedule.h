#pragma once

// How an agent is set going besides the messages sent to it, and its
// priority: the `schedule` and `priority` keys of an agent manifest. The
// background executor acts on the schedule; nothing is scheduled here.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "core/serde/describe.h"

namespace corvexa::types {

inline constexpr std::uint64_t kDefaultCheckIntervalSecs = 300;

// One of four modes, a plain value. The default is Reactive.
struct ScheduleMode {
  // Only reacts to messages.
  struct Reactive {
    friend bool operator==(const Reactive&, const Reactive&) = default;
  };
  // Runs on a cron schedule; the expression is kept as written, unchecked.
  struct Periodic {
    std::string cron;
    friend bool operator==(const Periodic&, const Periodic&) = default;
  };
  // Woken when one of its conditions fires; each becomes a trigger.
  struct Proactive {
    std::vector<std::string> conditions;
    friend bool operator==(const Proactive&, const Proactive&) = default;
  };
  // Runs a loop every `check_interval_secs` seconds (the executor raises a
  // value below its minimum).
  struct Continuous {
    std::uint64_t check_interval_secs = kDefaultCheckIntervalSecs;
    friend bool operator==(const Continuous&, const Continuous&) = default;
  };

  std::variant<Reactive, Periodic, Proactive, Continuous> value;

  template <class V>
  const V* get_if() const {
    return std::get_if<V>(&value);
  }

  friend bool operator==(const ScheduleMode&, const ScheduleMode&) = default;
};

constexpr auto serde_describe(serde::Tag<ScheduleMode::Reactive>) {
  return serde::record<ScheduleMode::Reactive>("Reactive");
}
constexpr auto serde_describe(serde::Tag<ScheduleMode::Periodic>) {
  return serde::record<ScheduleMode::Periodic>("Periodic", serde::field("cron", &ScheduleMode::Periodic::cron));
}
constexpr auto serde_describe(serde::Tag<ScheduleMode::Proactive>) {
  return serde::record<ScheduleMode::Proactive>("Proactive",
                                                serde::field("conditions", &ScheduleMode::Proactive::conditions));
}
constexpr auto serde_describe(serde::Tag<ScheduleMode::Continuous>) {
  return serde::record<ScheduleMode::Continuous>(
      "Continuous", serde::field("check_interval_secs", &ScheduleMode::Continuous::check_interval_secs).defaulted());
}

// Reactive is written as the string "reactive"; a mode with fields as a
// one-entry map from its name to a map of its fields ({"periodic": {"cron":
// ...}}), in TOML the table [schedule.periodic]. Readers also take a
// one-entry map from "reactive" to an empty value, the fields as an array
// (TOML and MessagePack), and in MessagePack the index 0 to 3 in place of a
// name. A mode with fields is never read from its bare name. In TOML text
// the fields table may hold no other key.
constexpr auto serde_describe(serde::Tag<ScheduleMode>) {
  using S = ScheduleMode;
  return serde::externally_tagged("ScheduleMode", &S::value, serde::alternative<S::Reactive>("Reactive", "reactive"),
                                  serde::alternative<S::Periodic>("Periodic", "periodic"),
                                  serde::alternative<S::Proactive>("Proactive", "proactive"),
                                  serde::alternative<S::Continuous>("Continuous", "continuous"));
}

// An agent's priority, lowest first. The default is Normal. Written with
// capitals, "Low" to "Critical", unlike most names of the system.
enum class Priority : std::uint8_t { Low, Normal, High, Critical };

constexpr auto serde_describe(serde::Tag<Priority>) {
  return serde::enumeration<Priority>("Priority", {{Priority::Low, "Low"},
                                                   {Priority::Normal, "Normal"},
                                                   {Priority::High, "High"},
                                                   {Priority::Critical, "Critical"}});
}

}  // namespace corvexa::types
