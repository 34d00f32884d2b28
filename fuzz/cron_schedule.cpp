// Agent schedules as stored: the input is a POSIX day-of-week field, read
// alone (remap_posix_dow_to_cron) and inside the five- and six-field forms
// (parse_schedule), and the whole input is also read as a schedule of its
// own. Whatever the text, the remap ends at once with either the field as
// it was (trimmed) or a sorted list of distinct days 1 to 7; a schedule that
// parses fires on a day that list names, never before the search start, and
// its match is its own next match.

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/cron.h"
#include "core/text.h"
#include "fuzz_check.h"

namespace {

using namespace corvexa::core;
using namespace std::chrono;

const sys_seconds kStart{seconds(1'767'225'600)};  // 2026-01-01T00:00:00Z

// The days of a remapped field when it is a list of numbers; none when the
// remap left the field as it was. Checks the list's shape on the way.
std::optional<std::set<int>> listed_days(std::string_view field, const std::string& mapped) {
  const std::string_view trimmed = trim_white_space(field);
  if (mapped == trimmed) return std::nullopt;
  std::set<int> days;
  int last = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = mapped.find(',', start);
    const std::string item = mapped.substr(start, comma == std::string::npos ? comma : comma - start);
    FUZZ_CHECK(item.size() == 1 && item[0] >= '1' && item[0] <= '7');
    const int day = item[0] - '0';
    FUZZ_CHECK(day > last);  // sorted, no repeats
    last = day;
    days.insert(day);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return days;
}

void check_fires(const cron::CronExpression& expression, const std::optional<std::set<int>>& days) {
  const auto next = expression.first_at_or_after(kStart);
  if (!next) return;
  FUZZ_CHECK(*next >= kStart);
  FUZZ_CHECK(expression.first_at_or_after(*next) == next);
  if (days) {
    const int weekday_number = static_cast<int>(weekday(floor<std::chrono::days>(*next)).c_encoding()) + 1;
    FUZZ_CHECK(days->contains(weekday_number));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view field(reinterpret_cast<const char*>(data), size);
  if (field.size() > cron::kMaxExpressionBytes) return 0;
  const std::string mapped = cron::remap_posix_dow_to_cron(field);
  const auto days = listed_days(field, mapped);

  // A field with blanks inside is several fields: the forms below would not
  // have five or six.
  if (split_white_space(field).size() == 1) {
    for (const std::string& schedule : {"0 9 * * " + std::string(field), "30 0 9 * * " + std::string(field)}) {
      const auto parsed = cron::parse_schedule(schedule);
      if (days) FUZZ_CHECK(parsed.has_value());
      if (parsed) check_fires(*parsed, days);
    }
  }
  if (const auto whole = cron::parse_schedule(field)) check_fires(*whole, std::nullopt);
  return 0;
}
