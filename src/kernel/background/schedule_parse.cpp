/*
 * Reads schedule texts, which are either an "every" interval or a cron expression.
 * is_calendar_schedule tells the two apart, and next_calendar_fire finds the next time for an
 * expression. parse_cron_to_secs_raw instead reduces a text to seconds and falls back to a fixed
 * interval rather than fail. schedule_refusal validates only calendar schedules, so a malformed
 * interval is not refused there.
 */
#include "kernel/background/schedule_parse.h"

#include <array>
#include <charconv>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "core/cron.h"
#include "core/log.h"
#include "core/text.h"

namespace corvexa::kernel::background {

namespace {

namespace log = core::log;

// The space belongs to the prefix, so "every5m" is not an interval.
constexpr std::string_view kEveryPrefix = "every ";

struct Unit {
  char suffix;
  std::uint64_t seconds;
};
constexpr std::array<Unit, 4> kUnits = {{{'s', 1}, {'m', 60}, {'h', 3'600}, {'d', 86'400}}};

// An unsigned decimal count: an optional single "+", then digits only.
std::optional<std::uint64_t> read_count(std::string_view text) {
  // from_chars takes no plus sign, so one is removed first: "+5" reads as 5, while "++5" and "-5"
  // are refused.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// count * unit, or the overflow warning and the fallback.
std::uint64_t scaled(std::uint64_t count, std::uint64_t unit, std::string_view text) {
  // Dividing the limit avoids the wrap that multiplying first would hide; for days the largest
  // count is 213,503,982,334,601.
  if (count > std::numeric_limits<std::uint64_t>::max() / unit) {
    log::event(log::Level::Warn, "Cron interval overflows u64 seconds, defaulting to 300s", {{"cron", text}});
    return kFallbackIntervalSecs;
  }
  return count * unit;
}

}  // namespace

bool is_calendar_schedule(std::string_view schedule) {
  const std::string_view trimmed = core::trim_white_space(schedule);
  const std::string lower = core::ascii_lower(trimmed);
  // Tested before the fields are counted, since an interval text with enough words would otherwise
  // pass as cron.
  if (lower.size() > kEveryPrefix.size() - 1 && lower.starts_with(kEveryPrefix)) return false;
  const std::size_t fields = core::split_white_space(trimmed).size();
  return fields == 5 || fields == 6;
}

std::uint64_t parse_cron_to_secs_raw(std::string_view text) {
  const std::string s = core::ascii_lower(core::trim_white_space(text));
  if (s.starts_with(kEveryPrefix)) {
    const std::string_view rest = core::trim_white_space(std::string_view(s).substr(kEveryPrefix.size()));
    for (const Unit& unit : kUnits) {
      if (!rest.ends_with(unit.suffix)) continue;
      // "every 5 m" leaves "5" here and gives 300. An unreadable count falls through to the field
      // check below.
      if (auto count = read_count(core::trim_white_space(rest.substr(0, rest.size() - 1)))) {
        return scaled(*count, unit.seconds, text);
      }
    }
  }
  const auto fields = core::split_white_space(text);
  // Six fields count as a calendar schedule above but get the fallback here.
  if (fields.size() != 5) {
    log::event(log::Level::Warn, "Unparseable cron expression, defaulting to 300s", {{"cron", text}});
    return kFallbackIntervalSecs;
  }
  const std::string_view minute = fields[0];
  if (minute == "*") return 60;
  if (minute.starts_with("*/")) {
    if (auto count = read_count(minute.substr(2))) return scaled(*count, 60, text);
  }
  return 3'600;
}

std::optional<core::Timestamp> next_calendar_fire(std::string_view expression, core::Timestamp now,
                                                  std::optional<core::Timestamp> last_fire) {
  // If the clock was set back to 09:59 after a fire at 10:00, the search starts from 10:00 and
  // that fire is not repeated.
  const core::Timestamp base = last_fire && *last_fire > now ? *last_fire : now;
  return core::cron::next_fire_after(expression, base);
}

std::optional<std::string> schedule_refusal(const types::ScheduleMode& schedule) {
  const auto* periodic = schedule.get_if<types::ScheduleMode::Periodic>();
  if (periodic == nullptr || !is_calendar_schedule(periodic->cron)) return std::nullopt;
  const auto parsed = core::cron::parse_schedule(periodic->cron);
  if (parsed) return std::nullopt;
  return fmt::format("Invalid cron schedule '{}': {}", periodic->cron, parsed.error());
}

}  // namespace corvexa::kernel::background
