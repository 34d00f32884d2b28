#pragma once

// IANA time zones read from the system's zone database (TZif files under
// /usr/share/zoneinfo, Debian's tzdata): the offset from UTC a zone has at an
// instant. Beyond the last transition a file lists, the rule of its POSIX
// footer ("CET-1CEST,M3.5.0,M10.5.0/3") is followed.
//
// Zones are read once and kept for the process; a returned zone is constant
// and may be used from any thread.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvexa::core::tz {

// The biggest zone file read; the database's largest is a few kilobytes.
inline constexpr std::size_t kMaxZoneFileBytes = 256 * 1024;

class TimeZone {
 public:
  // The zone's offset from UTC, in seconds, at the instant `t`.
  std::int64_t offset_at(std::chrono::sys_seconds t) const;
  const std::string& name() const { return name_; }

  struct Rule;  // the POSIX footer, when the file has a usable one
  struct Parts {
    std::string name;
    std::vector<std::int64_t> transitions;     // ascending UTC seconds
    std::vector<std::int64_t> offsets_after;   // offset from each transition on
    std::int64_t initial_offset = 0;           // before the first transition
    std::shared_ptr<const Rule> rule;
  };
  explicit TimeZone(Parts parts);

 private:
  std::string name_;
  std::vector<std::int64_t> transitions_;
  std::vector<std::int64_t> offsets_after_;
  std::int64_t initial_offset_ = 0;
  std::shared_ptr<const Rule> rule_;
};

// The zone named exactly `name` ("Europe/Berlin", "UTC"), read from
// `database` (the system's by default); none for a name the database does not
// hold, one that is no plain zone path ("..", a leading "/"), or a file that
// is no TZif file. Blocking the first time a name is asked for (reads the
// file); any thread.
std::shared_ptr<const TimeZone> locate_zone(std::string_view name, std::string_view database = "/usr/share/zoneinfo");

// Reads TZif text (versions 1 to 4); none when it is not one.
std::shared_ptr<const TimeZone> parse_tzif(std::string_view name, std::string_view bytes);

}  // namespace corvexa::core::tz
