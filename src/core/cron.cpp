/*
 * Turns schedule text into seven tables of permitted values and walks the calendar forward to the
 * next instant found in all seven. The shorter five- and six-field forms are first rewritten as
 * seven fields, so a single reader and a single search serve every form. The search tests whole
 * days and looks at the time of day only inside a day that matches. The zone-aware variant runs
 * that search on wall-clock time and converts each result back to UTC, trying again when the zone
 * skips the time found.
 */
#include "core/cron.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <set>
#include <vector>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"

namespace corvexa::core::cron {

namespace {

using namespace std::chrono;

constexpr std::size_t kFieldCount = 7;
constexpr int kDaysPerWeek = 7;
// Longer runs of digits are refused before they are converted; no field
// value needs more than four.
constexpr std::size_t kMaxNumberDigits = 9;

constexpr std::string_view kNegative = "a value must not be negative";
constexpr std::string_view kUnknownValue = "unknown value";
constexpr int kSecondsPerDay = 86'400;

constexpr std::array<std::string_view, 12> kMonthNames = {"jan", "feb", "mar", "apr", "may", "jun",
                                                          "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr std::array<std::string_view, 7> kDayNames = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};

// One field's range of values and, for months and days, its names (the
// first name stands for `min`).
struct FieldRule {
  std::string_view name;
  int min;
  int max;
  const std::string_view* names = nullptr;
  std::size_t name_count = 0;
};

// The order is the order of the fields in the text, and the table of targets in
// CronExpression::parse must list its members in the same order.
constexpr std::array<FieldRule, kFieldCount> kRules = {{
    {"seconds", 0, 59},
    {"minutes", 0, 59},
    {"hours", 0, 23},
    {"days of month", 1, 31},
    {"months", 1, 12, kMonthNames.data(), kMonthNames.size()},
    {"days of week", 1, 7, kDayNames.data(), kDayNames.size()},
    {"years", kFirstYear, kLastYear},
}};

// A run of ASCII digits (no sign) of at most kMaxNumberDigits, or none.
std::optional<int> read_number(std::string_view text) {
  if (text.empty() || text.size() > kMaxNumberDigits) return std::nullopt;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  int value = 0;
  // Nine digits give at most 999,999,999, which fits an int, so the conversion cannot overflow.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A number or, for months and days, a name; the reason otherwise.
std::expected<int, std::string_view> read_value(std::string_view text, const FieldRule& rule) {
  // The number comes back without a range check, which is left to read_field. A field without
  // names has a name_count of 0, so text that is not a number ends as an error.
  if (auto number = read_number(text)) return *number;
  if (text.starts_with('-')) return std::unexpected(kNegative);
  const std::string lower = ascii_lower(text);
  for (std::size_t i = 0; i < rule.name_count; ++i) {
    if (rule.names[i] == lower) return rule.min + static_cast<int>(i);
  }
  return std::unexpected(kUnknownValue);
}

// Reads one field into `out` (indexed by value).
std::expected<void, std::string> read_field(std::string_view text, const FieldRule& rule, std::vector<bool>& out) {
  // One slot more than the maximum lets a value serve directly as its index: the years table has
  // 2101 slots, and those below kFirstYear stay false.
  out.assign(static_cast<std::size_t>(rule.max) + 1, false);
  const auto invalid = [&](std::string_view why) {
    return std::unexpected(fmt::format("invalid {} field '{}': {}", rule.name, text, why));
  };
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    const std::string_view item = text.substr(start, comma == std::string_view::npos ? comma : comma - start);
    std::string_view base = item;
    int step = 1;
    if (const std::size_t slash = item.find('/'); slash != std::string_view::npos) {
      base = item.substr(0, slash);
      const auto parsed = read_number(item.substr(slash + 1));
      if (!parsed || *parsed < 1) return invalid("a step must be a whole number of at least 1");
      step = *parsed;
    }
    // The bounds start as the whole field, which is what "*" and "?" mean. A single value with a
    // step keeps the upper bound, so "5/15" in the seconds field marks 5, 20, 35 and 50, while a
    // plain "5" lowers it to 5.
    int low = rule.min;
    int high = rule.max;
    if (base != "*" && base != "?") {
      // Checked before looking for a dash, which would otherwise take the sign for a range
      // separator with nothing in front of it.
      if (base.starts_with('-')) return invalid(kNegative);
      const std::size_t dash = base.find('-');
      const auto first = read_value(base.substr(0, dash), rule);
      if (!first) return invalid(first.error());
      low = *first;
      if (dash != std::string_view::npos) {
        const auto last = read_value(base.substr(dash + 1), rule);
        if (!last) return invalid(last.error());
        high = *last;
      } else if (item.find('/') == std::string_view::npos) {
        high = low;
      }
      if (low < rule.min || high > rule.max) {
        return invalid(fmt::format("value out of range {} to {}", rule.min, rule.max));
      }
      // Also refuses a stepped start above the maximum: "70/5" in the minutes field gives low 70
      // and high 59. Past this point min <= low <= high <= max holds, which keeps the writes below
      // inside the table.
      if (low > high) return invalid("a range must not run backwards");
    }
    // Items only ever set slots, so a comma list is the union of its parts and duplicates do no
    // harm.
    for (int v = low; v <= high; v += step) out[static_cast<std::size_t>(v)] = true;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return {};
}

bool at(const std::vector<bool>& set, int value) {
  return value >= 0 && static_cast<std::size_t>(value) < set.size() && set[static_cast<std::size_t>(value)];
}

// A POSIX day-of-week part: "*", "n" or "a-b" (numbers 0 to 7), with an
// optional step; the days it names (0 = Sunday), or none for another form.
std::optional<std::vector<int>> posix_days(std::string_view part) {
  int step = 1;
  if (const std::size_t slash = part.find('/'); slash != std::string_view::npos) {
    const auto parsed = read_number(part.substr(slash + 1));
    if (!parsed || *parsed < 1) return std::nullopt;
    step = *parsed;
    part = part.substr(0, slash);
  }
  int from = 0;
  int to = kDaysPerWeek - 1;
  if (part != "*") {
    const std::size_t dash = part.find('-');
    const auto a = read_number(trim_white_space(part.substr(0, dash)));
    if (!a || *a > kDaysPerWeek) return std::nullopt;
    // Both 0 and 7 stand for Sunday, and the remainder turns 7 into 0.
    from = *a % kDaysPerWeek;
    to = from;
    if (dash != std::string_view::npos) {
      const auto b = read_number(trim_white_space(part.substr(dash + 1)));
      if (!b || *b > kDaysPerWeek) return std::nullopt;
      to = *b % kDaysPerWeek;
    }
  }
  // At most one week's walk, wrapping past Saturday.
  std::vector<int> walk;
  // The walk is circular: "5-1" visits 5, 6, 0, 1. Counting the days visited bounds the loop at
  // one week.
  for (int d = from, n = 0; n < kDaysPerWeek; d = (d + 1) % kDaysPerWeek, ++n) {
    walk.push_back(d);
    if (d == to) break;
  }
  std::vector<int> days;
  // The step counts positions in the walk, not day numbers, so it carries on across the wrap:
  // "5-1/2" takes 5 and 0 from 5, 6, 0, 1.
  for (std::size_t i = 0; i < walk.size(); i += static_cast<std::size_t>(step)) days.push_back(walk[i]);
  return days;
}

}  // namespace

std::expected<CronExpression, std::string> CronExpression::parse(std::string_view text) {
  if (text.size() > kMaxExpressionBytes) return std::unexpected(std::string("expression too long"));
  const std::vector<std::string_view> fields = split_white_space(text);
  if (fields.size() != kFieldCount) {
    return std::unexpected(fmt::format("expected {} fields, found {}", kFieldCount, fields.size()));
  }
  CronExpression e;
  std::array<std::vector<bool>*, kFieldCount> targets = {&e.seconds_,       &e.minutes_, &e.hours_, &e.days_of_month_,
                                                         &e.months_,        &e.days_of_week_, &e.years_};
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    // The first field that fails ends the reading, and the partly filled expression is dropped
    // with it.
    if (auto read = read_field(fields[i], kRules[i], *targets[i]); !read) return std::unexpected(read.error());
  }
  return e;
}

bool CronExpression::day_matches(year_month_day day) const {
  // c_encoding() counts from 0 for Sunday, while the table counts from 1.
  const int weekday_number = static_cast<int>(weekday(sys_days(day)).c_encoding()) + 1;  // Sunday is 1
  return at(years_, static_cast<int>(day.year())) && at(months_, static_cast<int>(unsigned(day.month()))) &&
         at(days_of_month_, static_cast<int>(unsigned(day.day()))) && at(days_of_week_, weekday_number);
}

// Jumps to the start of the next hour or minute as soon as the larger unit fails, so the smaller
// units restart at zero. For 09:30:00 and `from` 0, t steps by hours to 32400, by minutes to
// 34200, and is returned. Each branch that does not return moves t forward, and a jump past hour
// 23 reaches 86400 and ends the loop with none.
std::optional<int> CronExpression::first_time_of_day(int from) const {
  for (int t = from; t < kSecondsPerDay;) {
    const int h = t / 3600;
    const int m = t / 60 % 60;
    const int s = t % 60;
    if (!at(hours_, h)) {
      t = (h + 1) * 3600;
    } else if (!at(minutes_, m)) {
      t = h * 3600 + (m + 1) * 60;
    } else if (!at(seconds_, s)) {
      ++t;
    } else {
      return t;
    }
  }
  return std::nullopt;
}

std::optional<sys_seconds> CronExpression::first_at_or_after(sys_seconds start) const {
  sys_days day = floor<days>(start);
  int from = static_cast<int>((start - day).count());
  const sys_days last = sys_days(year(kLastYear) / December / 31);
  // An earlier start moves to midnight of the first supported day. Its time of day has to go too,
  // or matches early on that day would be lost.
  if (day < sys_days(year(kFirstYear) / January / 1)) {
    day = sys_days(year(kFirstYear) / January / 1);
    from = 0;
  }
  // Only the first day is searched from `from`; later days start at midnight. An expression that
  // can never match, such as day 30 of month 2, walks every day up to the last one before giving
  // none.
  for (; day <= last; day += days(1), from = 0) {
    if (!day_matches(year_month_day(day))) continue;
    if (auto t = first_time_of_day(from)) return day + seconds(*t);
  }
  return std::nullopt;
}

std::string remap_posix_dow_to_cron(std::string_view field) {
  const std::string_view trimmed = trim_white_space(field);
  if (trimmed == "*" || trimmed == "?") return std::string(trimmed);
  std::set<int> mapped;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = trimmed.find(',', start);
    const std::string_view part =
        trim_white_space(trimmed.substr(start, comma == std::string_view::npos ? comma : comma - start));
    const auto days = posix_days(part);
    // One part that cannot be read returns the whole field as written, dropping the days already
    // mapped, so the result never mixes the two numberings.
    if (!days) return std::string(trimmed);
    // The shift by one moves Sunday from 0 to 1. The set sorts the days and merges repeats: "0,7"
    // gives a single "1".
    for (const int d : *days) mapped.insert(d + 1);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  std::string out;
  for (const int d : mapped) {
    if (!out.empty()) out += ',';
    out += std::to_string(d);
  }
  return out;
}

std::expected<CronExpression, std::string> parse_schedule(std::string_view expression) {
  if (expression.size() > kMaxExpressionBytes) return std::unexpected(std::string("expression too long"));
  const std::string_view trimmed = trim_white_space(expression);
  const std::vector<std::string_view> f = split_white_space(trimmed);
  if (f.size() == 5) {
    // Seconds become 0 and the year "*": "30 9 * * 1-5" turns into "0 30 9 * * 2,3,4,5,6 *". Error
    // texts therefore quote the rewritten day-of-week field where it was remapped.
    return CronExpression::parse(
        fmt::format("0 {} {} {} {} {} *", f[0], f[1], f[2], f[3], remap_posix_dow_to_cron(f[4])));
  }
  if (f.size() == 6) {
    return CronExpression::parse(
        fmt::format("{} {} {} {} {} {} *", f[0], f[1], f[2], f[3], f[4], remap_posix_dow_to_cron(f[5])));
  }
  return CronExpression::parse(trimmed);
}

std::optional<Timestamp> next_fire_after(std::string_view expression, Timestamp after) {
  auto parsed = parse_schedule(expression);
  if (!parsed) {
    log::event(log::Level::Warn, fmt::format("Failed to parse cron expression '{}': {}", expression, parsed.error()));
    return std::nullopt;
  }
  const auto start = floor<seconds>(after + seconds(2));
  const auto next = parsed->first_at_or_after(start);
  if (!next) {
    log::event(log::Level::Warn, "Cron expression parsed but has no future fire time", {{"expr", expression}});
    return std::nullopt;
  }
  return Timestamp(*next);
}

namespace {

// Wall-clock searches give up after this many skipped local times (a gap
// holds at most a few thousand matching seconds).
constexpr int kMaxLocalCandidates = 100'000;

std::string local_text(sys_seconds utc, std::int64_t offset) {
  const sys_seconds local = utc + seconds(offset);
  const char sign = offset < 0 ? '-' : '+';
  // The sign is taken off before dividing so that hours and minutes both come out positive: an
  // offset of -12600 seconds prints as "-0330".
  const std::int64_t magnitude = offset < 0 ? -offset : offset;
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}{}{:02}{:02}", local, sign, magnitude / 3600, (magnitude / 60) % 60);
}

}  // namespace

std::optional<Timestamp> next_fire_after_in_zone(std::string_view expression, const tz::TimeZone& zone,
                                                 Timestamp after) {
  auto parsed = parse_schedule(expression);
  if (!parsed) {
    log::event(log::Level::Warn, fmt::format("Failed to parse cron expression '{}': {}", expression, parsed.error()));
    return std::nullopt;
  }
  // Used only to choose the offset that the result is compared with for the warning; the search
  // itself begins at `start`.
  const sys_seconds base = floor<seconds>(after + seconds(1));
  const sys_seconds start = floor<seconds>(after + seconds(2));
  // From here on, cursor and `local` hold wall-clock readings in a sys_seconds, not instants, and
  // must have an offset subtracted before they are compared with `start`.
  sys_seconds cursor = start + seconds(zone.offset_at(start));
  for (int i = 0; i < kMaxLocalCandidates; ++i) {
    const auto local = parsed->first_at_or_after(cursor);
    if (!local) break;
    // The instants whose wall clock reads `local`: one per offset the zone
    // has around it that maps back onto it; the earliest not before `start`.
    std::optional<sys_seconds> found;
    // Probing a day to each side picks up the offsets before and after a nearby change. Take a
    // zone going from -5 h to -4 h at 07:00 UTC: local 02:30 gives 07:30 and 06:30 UTC, neither of
    // which has the offset that produced it, so the time does not exist. Going back from -4 h to
    // -5 h at 06:00 UTC, local 01:30 gives 05:30 and 06:30 UTC, both valid, and the earlier one
    // wins.
    for (const auto probe : {*local - days(1), *local + days(1)}) {
      const std::int64_t offset = zone.offset_at(probe);
      const sys_seconds utc = *local - seconds(offset);
      if (zone.offset_at(utc) != offset || utc < start) continue;
      if (!found || utc < *found) found = utc;
    }
    if (!found) {
      // Moving one second on makes the search leave this reading behind; without it the same local
      // time would be found again each round.
      cursor = *local + seconds(1);
      continue;
    }
    const std::int64_t base_offset = zone.offset_at(base);
    const std::int64_t result_offset = zone.offset_at(*found);
    // Differing offsets show only that a change lies between now and the result, so a job whose
    // own local time was not touched is reported as well.
    if (base_offset != result_offset) {
      const std::string utc_text = fmt::format("{:%Y-%m-%dT%H:%M:%S}Z", *found);
      log::event(log::Level::Warn,
                 fmt::format("Cron job next-fire crosses a DST boundary in timezone '{}'; scheduled local time may "
                             "have been skipped (spring-forward) or moved to the first occurrence (fall-back). "
                             "Next fire adjusted to {}",
                             zone.name(), utc_text),
                 {{"expr", expression},
                  {"timezone", zone.name()},
                  {"base_local", local_text(base, base_offset)},
                  {"adjusted_utc", utc_text},
                  {"adjusted_local", local_text(*found, result_offset)}});
    }
    return Timestamp(*found);
  }
  // Reached both when no match is left up to the last year and when the candidate limit runs out.
  log::event(log::Level::Warn, "Cron expression parsed but has no future fire time", {{"expr", expression}});
  return std::nullopt;
}

}  // namespace corvexa::core::cron
