/*
 * Loads time zones from TZif files and answers the offset from UTC, in seconds, at an instant.
 * locate_zone checks the name, looks in a process-wide cache and otherwise reads the file.
 * parse_tzif checks the sizes and builds ascending transitions plus an optional rule, which
 * parse_rule reads from the footer. TimeZone::offset_at searches the transitions and leaves
 * instants from the last one on to the rule, if there is one. A malformed file gives a null
 * pointer, but an unreadable footer just leaves the zone without a rule.
 */
#include "core/tz.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

namespace corvexa::core::tz {

namespace {

using std::chrono::days;
using std::chrono::sys_days;

constexpr std::size_t kHeaderBytes = 44;

// Reads a big-endian two's complement integer; a width of 4 is sign-extended, so FF FF B9 B0 is
// -18000. It checks no bounds: callers compare sizes first.
std::int64_t be(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < width; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  if (width == 4) return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
  return static_cast<std::int64_t>(v);
}

// header fills this by position, so the order must stay that of the counts in the file.
struct Counts {
  std::size_t isut, isstd, leap, time, type, chars;
};

std::optional<Counts> header(std::string_view bytes, std::size_t at) {
  // The size test comes first because substr throws when `at` lies past the end, as it can after a
  // large first block.
  if (bytes.size() < at + kHeaderBytes || bytes.substr(at, 4) != "TZif") return std::nullopt;
  // The cast through uint32 undoes the sign extension of be; a count with its top bit set would
  // otherwise become an enormous size_t.
  auto n = [&](std::size_t i) { return static_cast<std::size_t>(static_cast<std::uint32_t>(be(bytes, at + 20 + 4 * i, 4))); };
  return Counts{n(0), n(1), n(2), n(3), n(4), n(5)};
}

std::size_t block_size(const Counts& c, std::size_t time_width) {
  // With 8-byte times, 2 transitions, 2 types, 8 name characters and nothing else, this is 16 + 2
  // + 12 + 8 = 38 bytes.
  return c.time * time_width + c.time + c.type * 6 + c.chars + c.leap * (time_width + 4) + c.isstd + c.isut;
}

// --- the POSIX footer ---

struct RuleDate {
  char form = 'M';  // 'M' (month.week.day), 'J' (1..365, no Feb 29) or 'n' (0..365)
  int month = 0, week = 0, weekday = 0, day = 0;
  std::int64_t time = 7200;  // seconds after local midnight
};

// A cursor over the footer text. A failed step may leave the position partway, so callers give up
// instead of trying another form.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}
  bool done() const { return pos_ >= text_.size(); }
  // The '\0' at the end lets eat be called there without a test of its own.
  char peek() const { return done() ? '\0' : text_[pos_]; }
  bool eat(char c) {
    if (peek() != c) return false;
    ++pos_;
    return true;
  }
  // Skips a zone abbreviation without keeping it. The bracketed form may hold digits and signs, as
  // in "<+03>"; a bare one needs at least three letters.
  bool name() {
    if (eat('<')) {
      const auto close = text_.find('>', pos_);
      if (close == std::string_view::npos) return false;
      pos_ = close + 1;
      return true;
    }
    const std::size_t start = pos_;
    while (!done() && std::isalpha(static_cast<unsigned char>(peek()))) ++pos_;
    return pos_ - start >= 3;
  }
  // Takes at most six digits, so the int cannot overflow; a seventh is left unread for the next
  // step to meet.
  std::optional<int> number() {
    const std::size_t start = pos_;
    int v = 0;
    while (!done() && std::isdigit(static_cast<unsigned char>(peek())) && pos_ - start < 6) v = v * 10 + (text_[pos_++] - '0');
    if (pos_ == start) return std::nullopt;
    return v;
  }
  // [+-]hh[:mm[:ss]] in seconds.
  std::optional<std::int64_t> clock() {
    int sign = 1;
    if (eat('-')) sign = -1;
    else eat('+');
    auto h = number();
    if (!h) return std::nullopt;
    std::int64_t s = std::int64_t{*h} * 3600;
    if (eat(':')) {
      auto m = number();
      if (!m) return std::nullopt;
      s += std::int64_t{*m} * 60;
      if (eat(':')) {
        auto sec = number();
        if (!sec) return std::nullopt;
        s += *sec;
      }
    }
    // The sign covers the minutes and seconds too: "-5:30" is -(18000 + 1800) = -19800.
    return sign * s;
  }
  std::optional<RuleDate> date() {
    RuleDate d;
    if (eat('M')) {
      auto m = number();
      if (!m || !eat('.')) return std::nullopt;
      auto w = number();
      if (!w || !eat('.')) return std::nullopt;
      auto wd = number();
      if (!wd || *m < 1 || *m > 12 || *w < 1 || *w > 5 || *wd > 6) return std::nullopt;
      d.month = *m, d.week = *w, d.weekday = *wd;
    } else {
      d.form = eat('J') ? 'J' : 'n';
      auto n = number();
      if (!n || *n > 365) return std::nullopt;
      d.day = *n;
    }
    // An explicit time replaces the default of 02:00 and, being read by clock, may be negative.
    if (eat('/')) {
      auto t = clock();
      if (!t) return std::nullopt;
      d.time = *t;
    }
    return d;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

sys_days rule_day(const RuleDate& d, int year) {
  using namespace std::chrono;
  const auto y = std::chrono::year(year);
  if (d.form == 'M') {
    const sys_days first = sys_days(y / month(d.month) / 1);
    const int first_weekday = static_cast<int>(weekday(first).c_encoding());
    // Moves to the first wanted weekday, then on by whole weeks. For M3.2.0 in 2024, March 1 is a
    // Friday (5), so 2 + 7 days lead to March 10.
    sys_days day = first + days((d.weekday - first_weekday + 7) % 7 + (d.week - 1) * 7);
    // Week 5 means the last such weekday, so a day past the month's end steps back. M10.5.0 in
    // 2024 first lands on November 3, then on October 27.
    const sys_days last = sys_days(y / month(d.month) / std::chrono::last);
    while (day > last) day -= days(7);
    return day;
  }
  const sys_days jan1 = sys_days(y / January / 1);
  if (d.form == 'n') return jan1 + days(d.day);
  // Jn counts 1..365 and never names February 29.
  const int n = d.day;
  // From day 60, March 1, a leap year needs one more day to step over February 29.
  const bool after_feb = n >= 60 && y.is_leap();
  return jan1 + days(n - 1 + (after_feb ? 1 : 0));
}

}  // namespace

struct TimeZone::Rule {
  std::int64_t std_offset = 0;  // seconds east of UTC
  std::optional<std::int64_t> dst_offset;
  RuleDate start, end;

  std::int64_t offset_at(std::int64_t t) const {
    if (!dst_offset) return std_offset;
    using namespace std::chrono;
    const int year = static_cast<int>(year_month_day(floor<days>(sys_seconds(seconds(t)))).year());
    // Rule times are local, so the offset in force just before the change is subtracted to get
    // UTC: standard time for the start, daylight time for the end. 02:00 at -18000 is 07:00 UTC.
    auto at = [&](const RuleDate& d, std::int64_t before, int y) {
      return sys_seconds(rule_day(d, y)).time_since_epoch().count() + d.time - before;
    };
    const std::int64_t begins = at(start, std_offset, year);
    const std::int64_t ends = at(end, *dst_offset, year);
    // When the start falls later in the year than the end, as in the southern hemisphere, daylight
    // time runs across the new year and the test is inverted.
    const bool in_dst = begins < ends ? (t >= begins && t < ends) : (t < ends || t >= begins);
    return in_dst ? *dst_offset : std_offset;
  }
};

namespace {

// Reads the standard name and offset, then optionally a daylight name, its offset and two dates.
// "EST5EDT,M3.2.0,M11.1.0" gives -18000 and -14400. A daylight name without dates is refused.
std::shared_ptr<const TimeZone::Rule> parse_rule(std::string_view text) {
  Reader r(text);
  TimeZone::Rule rule;
  if (!r.name()) return nullptr;
  auto std_off = r.clock();
  if (!std_off) return nullptr;
  rule.std_offset = -*std_off;  // POSIX counts west of UTC
  if (r.done()) return std::make_shared<const TimeZone::Rule>(rule);
  if (!r.name()) return nullptr;
  // Daylight time is one hour ahead unless the text gives its own offset.
  rule.dst_offset = rule.std_offset + 3600;
  if (r.peek() != ',') {
    auto dst = r.clock();
    if (!dst) return nullptr;
    rule.dst_offset = -*dst;
  }
  if (!r.eat(',')) return nullptr;
  auto start = r.date();
  if (!start || !r.eat(',')) return nullptr;
  auto end = r.date();
  if (!end || !r.done()) return nullptr;
  rule.start = *start;
  rule.end = *end;
  return std::make_shared<const TimeZone::Rule>(rule);
}

// The name becomes part of a file path, so "." and ".." parts are refused, as is a slash at either
// end. Line breaks are refused as well, which keeps the cache key of locate_zone unambiguous.
bool plain_zone_name(std::string_view name) {
  if (name.empty() || name.size() > 128 || name.front() == '/' || name.back() == '/') return false;
  std::size_t start = 0;
  while (start <= name.size()) {
    const auto slash = name.find('/', start);
    const auto part = name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    for (char c : part) {
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '+')) return false;
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return true;
}

}  // namespace

TimeZone::TimeZone(Parts parts)
    : name_(std::move(parts.name)),
      transitions_(std::move(parts.transitions)),
      offsets_after_(std::move(parts.offsets_after)),
      initial_offset_(parts.initial_offset),
      rule_(std::move(parts.rule)) {}

std::int64_t TimeZone::offset_at(std::chrono::sys_seconds t) const {
  const std::int64_t s = t.time_since_epoch().count();
  if (transitions_.empty()) return rule_ ? rule_->offset_at(s) : initial_offset_;
  if (s < transitions_.front()) return initial_offset_;
  if (s >= transitions_.back() && rule_) return rule_->offset_at(s);
  // Finds the first transition after s; the one before it is in force, so an instant equal to a
  // transition already has the new offset. The earlier test against front() guarantees that index
  // - 1 exists.
  const auto it = std::upper_bound(transitions_.begin(), transitions_.end(), s);
  return offsets_after_[static_cast<std::size_t>(it - transitions_.begin()) - 1];
}

std::shared_ptr<const TimeZone> parse_tzif(std::string_view name, std::string_view bytes) {
  auto first = header(bytes, 0);
  if (!first) return nullptr;
  const char version = bytes[4];
  std::size_t at = kHeaderBytes;
  std::size_t width = 4;
  Counts counts = *first;
  // From version 2 on, the first block is skipped for a second one with its own header and 8-byte
  // times.
  if (version >= '2') {
    at += block_size(counts, 4);
    auto second = header(bytes, at);
    if (!second) return nullptr;
    counts = *second;
    at += kHeaderBytes;
    width = 8;
  }
  // This one check covers the reads of times, indices and types below. At least one type is
  // required because type 0 supplies the initial offset.
  if (counts.type == 0 || bytes.size() < at + block_size(counts, width)) return nullptr;
  TimeZone::Parts parts;
  parts.name = std::string(name);
  const std::size_t times = at;
  const std::size_t indices = times + counts.time * width;
  const std::size_t types = indices + counts.time;
  auto type_offset = [&](std::size_t i) { return be(bytes, types + i * 6, 4); };
  for (std::size_t i = 0; i < counts.time; ++i) {
    const auto type = static_cast<unsigned char>(bytes[indices + i]);
    if (type >= counts.type) return nullptr;
    const std::int64_t when = be(bytes, times + i * width, width);
    // Keeps the times strictly ascending, as the binary search needs; skipping both pushes keeps
    // the two vectors the same length.
    if (!parts.transitions.empty() && when <= parts.transitions.back()) continue;
    parts.transitions.push_back(when);
    parts.offsets_after.push_back(type_offset(type));
  }
  parts.initial_offset = type_offset(0);
  if (version >= '2') {
    const std::size_t footer = at + block_size(counts, width);
    // The footer is the text between two newlines after the data block; "\nUTC0\n" yields "UTC0".
    if (footer < bytes.size() && bytes[footer] == '\n') {
      const auto close = bytes.find('\n', footer + 1);
      if (close != std::string_view::npos) parts.rule = parse_rule(bytes.substr(footer + 1, close - footer - 1));
    }
  }
  return std::make_shared<const TimeZone>(std::move(parts));
}

std::shared_ptr<const TimeZone> locate_zone(std::string_view name, std::string_view database) {
  if (!plain_zone_name(name)) return nullptr;
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<const TimeZone>, std::less<>> cache;
  const std::string key = std::string(database) + "\n" + std::string(name);
  {
    // The lock is not held while the file is read, so two threads may load the same zone; emplace
    // then keeps the first entry, and each thread still returns a valid zone.
    std::lock_guard lock(mutex);
    if (auto it = cache.find(key); it != cache.end()) return it->second;
  }
  std::shared_ptr<const TimeZone> zone;
  std::ifstream in(std::string(database) + "/" + std::string(name), std::ios::binary);
  if (in) {
    std::string bytes;
    // Asks for one byte over the limit, so that a file which is too large can be told from one
    // that just fits.
    bytes.resize(kMaxZoneFileBytes + 1);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (bytes.size() <= kMaxZoneFileBytes) zone = parse_tzif(name, bytes);
  }
  // Only zones found are kept: an unknown name costs one failed open.
  if (zone) {
    std::lock_guard lock(mutex);
    cache.emplace(key, zone);
  }
  return zone;
}

}  // namespace corvexa::core::tz
