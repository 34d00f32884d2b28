#include "runtime/tools/agents/cron_tools.h"

#include <fmt/format.h>

#include <array>
#include <charconv>

#include "core/decimal.h"
#include "core/text.h"
#include "core/utf8.h"
#include "runtime/handle/cron_control.h"

namespace corvexa::runtime::tools::agents {
namespace {

constexpr std::size_t kMaxNameChars = 128;
constexpr std::string_view kDefaultName = "scheduled-task";
constexpr std::string_view kCronCharacters = "0123456789*/,-";

std::optional<std::uint32_t> number(std::string_view text) { return core::parse_plus_decimal_u32(text); }

struct FieldRule {
  std::string_view name;
  unsigned min;
  unsigned max;
};

constexpr std::array<FieldRule, 5> kFieldRules = {{
    {"minute", 0, 59}, {"hour", 0, 23}, {"day of month", 1, 31}, {"month", 1, 12}, {"day of week", 0, 7}}};

struct Phrase {
  std::string_view text;
  std::string_view cron;
};

constexpr std::array<Phrase, 8> kEveryUnits = {{{"minute", "* * * * *"},
                                                {"1 minute", "* * * * *"},
                                                {"hour", "0 * * * *"},
                                                {"1 hour", "0 * * * *"},
                                                {"day", "0 0 * * *"},
                                                {"1 day", "0 0 * * *"},
                                                {"week", "0 0 * * 0"},
                                                {"1 week", "0 0 * * 0"}}};

constexpr std::array<Phrase, 4> kWords = {
    {{"daily", "0 0 * * *"}, {"hourly", "0 * * * *"}, {"weekly", "0 0 * * 0"}, {"monthly", "0 0 1 * *"}}};

struct AtPhrase {
  std::string_view prefix;
  std::string_view days;  // the day fields after minute and hour
};

constexpr std::array<AtPhrase, 3> kAtPhrases = {
    {{"daily at ", "* * *"}, {"weekdays at ", "* * 1-5"}, {"weekends at ", "* * 0,6"}}};

std::optional<std::string> text_member(const Json& input, std::string_view key) {
  if (!input.is_object()) return std::nullopt;
  const auto it = input.find(key);
  if (it == input.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The job name kept from a description: letters, digits, spaces, hyphens
// and underscores, at most 128 of them.
std::string job_name_of(std::string_view description) {
  std::string name;
  std::size_t kept = 0;
  const char* p = description.data();
  const char* end = p + description.size();
  while (p < end && kept < kMaxNameChars) {
    const std::size_t n = core::utf8_sequence_length(p, end);
    if (n == 0) {
      ++p;
      continue;
    }
    char32_t cp = static_cast<unsigned char>(p[0]);
    if (n > 1) {
      cp &= 0x7F >> n;
      for (std::size_t i = 1; i < n; ++i) cp = (cp << 6) | (static_cast<unsigned char>(p[i]) & 0x3F);
    }
    if (cp == U' ' || cp == U'-' || cp == U'_' || core::is_alphanumeric(cp)) {
      name.append(p, n);
      ++kept;
    }
    p += n;
  }
  return name.empty() ? std::string(kDefaultName) : name;
}

std::expected<std::string, ToolError> owned_id(const Json& input, handle::CronControl* kernel,
                                                const CronCaller& caller, std::string_view tool,
                                                std::string_view id_key, std::string_view kind) {
  if (kernel == nullptr) return std::unexpected(ToolError::unavailable("Kernel handle"));
  if (!caller.radur_id) return std::unexpected(caller_radur_id_missing(tool));
  auto jobs = kernel->cron_list(*caller.radur_id);
  if (!jobs) return std::unexpected(ToolError::upstream(std::move(jobs.error())));
  const std::string id = text_member(input, id_key).value_or(text_member(input, "job_id").value_or(""));
  for (const Json& job : *jobs) {
    if (job.is_object() && job.contains("id") && job["id"].is_string() && job["id"].get<std::string>() == id) return id;
  }
  return std::unexpected(ToolError::not_found(kind, id));
}

}  // namespace

std::optional<std::string> validate_cron_field(std::string_view field, std::string_view name, unsigned min,
                                               unsigned max) {
  if (field == "*") return std::nullopt;
  std::string_view rest = field;
  while (true) {
    const auto comma = rest.find(',');
    const std::string_view element = rest.substr(0, comma);
    const auto slash = element.find('/');
    const std::string_view base = element.substr(0, slash);
    if (slash != std::string_view::npos) {
      const auto step = number(element.substr(slash + 1));
      if (!step) return fmt::format("Invalid {} step in cron: '{}'", name, element);
      if (*step == 0) return fmt::format("{} step must be >= 1, got 0", name);
    }
    if (base == "*") {
      if (slash == std::string_view::npos) return fmt::format("Invalid {} value in cron: '{}'", name, element);
    } else if (const auto dash = base.find('-'); dash != std::string_view::npos) {
      const auto start = number(base.substr(0, dash));
      if (!start) return fmt::format("Invalid {} range start in cron: '{}'", name, base);
      const auto end = number(base.substr(dash + 1));
      if (!end) return fmt::format("Invalid {} range end in cron: '{}'", name, base);
      if (*start < min || *start > max) return fmt::format("{} must be {}-{}, got {}", name, min, max, *start);
      if (*end < min || *end > max) return fmt::format("{} must be {}-{}, got {}", name, min, max, *end);
      if (*start > *end) return fmt::format("{} range start {} > end {}", name, *start, *end);
    } else {
      const auto value = number(base);
      if (!value) return fmt::format("Invalid {} value in cron: '{}'", name, element);
      if (*value < min || *value > max) return fmt::format("{} must be {}-{}, got {}", name, min, max, *value);
    }
    if (comma == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(comma + 1);
  }
}

std::expected<std::pair<int, int>, std::string> parse_time_to_hour_minute(std::string_view text) {
  const std::string t = core::ascii_lower(core::trim_white_space(text));
  const auto invalid = [&] { return std::unexpected("Invalid time: " + t); };
  std::string_view view = t;
  const bool am = view.ends_with("am");
  const bool pm = view.ends_with("pm");
  if (am || pm) {
    view.remove_suffix(2);
    view = core::trim_white_space(view);
    std::optional<std::uint32_t> hour;
    std::uint32_t minute = 0;
    if (const auto colon = view.find(':'); colon != std::string_view::npos) {
      hour = number(core::trim_white_space(view.substr(0, colon)));
      const auto m = number(core::trim_white_space(view.substr(colon + 1)));
      if (!hour || !m) return invalid();
      if (*m > 59) return std::unexpected(fmt::format("Minute must be 0-59, got {}", *m));
      minute = *m;
    } else {
      hour = number(view);
      if (!hour) return invalid();
    }
    if (*hour < 1 || *hour > 12) return std::unexpected(fmt::format("Invalid hour: {}", *hour));
    int h = static_cast<int>(*hour % 12);
    if (pm) h += 12;
    return std::pair{h, static_cast<int>(minute)};
  }
  if (const auto colon = view.find(':'); colon != std::string_view::npos) {
    const auto hour = number(core::trim_white_space(view.substr(0, colon)));
    const auto minute = number(core::trim_white_space(view.substr(colon + 1)));
    if (!hour || !minute) return invalid();
    if (*hour > 23) return std::unexpected(fmt::format("Hour must be 0-23, got {}", *hour));
    if (*minute > 59) return std::unexpected(fmt::format("Minute must be 0-59, got {}", *minute));
    return std::pair{static_cast<int>(*hour), static_cast<int>(*minute)};
  }
  const auto hour = number(view);
  if (!hour) return invalid();
  if (*hour > 23) return std::unexpected(fmt::format("Hour must be 0-23, got {}", *hour));
  return std::pair{static_cast<int>(*hour), 0};
}

std::expected<std::string, std::string> parse_schedule_phrase(std::string_view schedule) {
  const std::string s = core::ascii_lower(core::trim_white_space(schedule));
  const auto parts = core::split_white_space(s);
  const bool cron_text = parts.size() == 5 && std::ranges::all_of(parts, [](std::string_view part) {
                           return part.find_first_not_of(kCronCharacters) == std::string_view::npos;
                         });
  if (cron_text) {
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (auto problem = validate_cron_field(parts[i], kFieldRules[i].name, kFieldRules[i].min, kFieldRules[i].max)) {
        return std::unexpected(*problem);
      }
    }
    return s;
  }
  const std::string_view view = s;
  if (view.starts_with("every ")) {
    const std::string_view unit = view.substr(6);
    for (const auto& phrase : kEveryUnits) {
      if (unit == phrase.text) return std::string(phrase.cron);
    }
    for (const auto& [suffix, minutes] : {std::pair<std::string_view, bool>{" minutes", true}, {" hours", false}}) {
      if (!unit.ends_with(suffix)) continue;
      const auto n = number(core::trim_white_space(unit.substr(0, unit.size() - suffix.size())));
      if (!n) return std::unexpected("Invalid number in '" + s + "'");
      if (minutes) {
        if (*n < 1 || *n > 59) return std::unexpected(fmt::format("Minutes must be 1-59, got {}", *n));
        return fmt::format("*/{} * * * *", *n);
      }
      if (*n < 1 || *n > 23) return std::unexpected(fmt::format("Hours must be 1-23, got {}", *n));
      return fmt::format("0 */{} * * *", *n);
    }
  }
  for (const auto& at : kAtPhrases) {
    if (!view.starts_with(at.prefix)) continue;
    auto time = parse_time_to_hour_minute(view.substr(at.prefix.size()));
    if (!time) return std::unexpected(time.error());
    return fmt::format("{} {} {}", time->second, time->first, at.days);
  }
  for (const auto& word : kWords) {
    if (view == word.text) return std::string(word.cron);
  }
  return std::unexpected("Could not parse schedule '" + s +
                         "'. Try: 'every 5 minutes', 'daily at 9am', 'weekdays at 6pm', or a cron expression like "
                         "'0 */5 * * *'");
}

ToolOutcome tool_schedule_create(const Json& input, handle::CronControl* kernel, const CronCaller& caller) {
  if (kernel == nullptr) return std::unexpected(ToolError::unavailable("Kernel handle"));
  if (!caller.radur_id) return std::unexpected(caller_radur_id_missing("schedule_create"));
  const auto description = text_member(input, "description");
  if (!description) return std::unexpected(ToolError::missing_parameter("description"));
  const auto schedule = text_member(input, "schedule");
  if (!schedule) return std::unexpected(ToolError::missing_parameter("schedule"));
  auto cron = parse_schedule_phrase(*schedule);
  if (!cron) return std::unexpected(ToolError::invalid_parameter("schedule", std::move(cron.error())));
  Json job = Json::object();
  job["name"] = job_name_of(*description);
  Json when = Json::object();
  when["kind"] = "cron";
  when["expr"] = *cron;
  if (auto tz = text_member(input, "tz")) when["tz"] = *tz;
  job["schedule"] = std::move(when);
  Json action = Json::object();
  action["kind"] = "radur_turn";
  action["message"] = text_member(input, "message").value_or(*description);
  job["action"] = std::move(action);
  job["delivery"] = Json{{"kind", "none"}};
  if (caller.peer_id && !caller.peer_id->empty()) job["peer_id"] = *caller.peer_id;
  auto reply = kernel->cron_create(*caller.radur_id, std::move(job), caller.owner);
  if (!reply) return std::unexpected(ToolError::upstream(std::move(reply.error())));
  return fmt::format("Schedule created and will execute automatically.\n  Cron: {}\n  Original: {}\n  {}", *cron,
                     *schedule, *reply);
}

ToolOutcome tool_schedule_list(handle::CronControl* kernel, const CronCaller& caller) {
  if (kernel == nullptr) return std::unexpected(ToolError::unavailable("Kernel handle"));
  if (!caller.radur_id) return std::unexpected(caller_radur_id_missing("schedule_list"));
  auto jobs = kernel->cron_list(*caller.radur_id);
  if (!jobs) return std::unexpected(ToolError::upstream(std::move(jobs.error())));
  if (jobs->empty()) return std::string("No scheduled tasks.");
  std::string out = fmt::format("Scheduled tasks ({}):\n\n", jobs->size());
  for (const Json& job : *jobs) {
    const auto text = [&](const char* key, std::string_view fallback) {
      return job.contains(key) && job[key].is_string() ? job[key].get<std::string>() : std::string(fallback);
    };
    const bool paused = job.contains("enabled") && job["enabled"].is_boolean() && !job["enabled"].get<bool>();
    std::string schedule = "?";
    if (job.contains("schedule") && job["schedule"].is_object()) {
      const Json& s = job["schedule"];
      if (s.contains("expr") && s["expr"].is_string()) {
        schedule = s["expr"].get<std::string>();
      } else if (s.contains("every_secs") && s["every_secs"].is_number_unsigned()) {
        schedule = "interval";
      }
    }
    out += fmt::format("  [{}] {} — {}\n    Schedule: {}\n    Next run: {}\n\n", paused ? "paused" : "active",
                       text("id", "?"), text("name", "?"), schedule, text("next_run", "pending"));
  }
  return out;
}

ToolOutcome tool_schedule_set_enabled(const Json& input, handle::CronControl* kernel, const CronCaller& caller,
                                      bool enabled) {
  const std::string_view tool = enabled ? "schedule_resume" : "schedule_delete";
  if (kernel == nullptr) return std::unexpected(ToolError::unavailable("Kernel handle"));
  if (!text_member(input, "id") && !text_member(input, "job_id")) {
    return std::unexpected(ToolError::missing_parameter("id"));
  }
  auto id = owned_id(input, kernel, caller, tool, "id", "Schedule");
  if (!id) return std::unexpected(std::move(id.error()));
  if (auto set = kernel->cron_set_enabled(*id, enabled); !set) {
    return std::unexpected(ToolError::upstream(std::move(set.error())));
  }
  if (enabled) return fmt::format("Schedule '{}' resumed (re-enabled).", *id);
  return fmt::format("Schedule '{}' disabled (paused). Its configuration is preserved — resume it with schedule_resume.",
                     *id);
}

ToolOutcome tool_cron_create(const Json& input, handle::CronControl* kernel, const CronCaller& caller) {
  if (kernel == nullptr) return std::unexpected(ToolError::unavailable("Kernel handle"));
  if (!caller.radur_id) return std::unexpected(caller_radur_id_missing("cron_create"));
  Json job = input;
  // A job only ever carries the peer of the conversation that made it.
  if (job.is_object()) {
    if (caller.peer_id && !caller.peer_id->empty()) {
      job["peer_id"] = *caller.peer_id;
    } else {
      job.erase("peer_id");
    }
  }
  auto reply = kernel->cron_create(*caller.radur_id, std::move(job), caller.owner);
  if (!reply) return std::unexpected(ToolError::upstream(std::move(reply.error())));
  return std::move(*reply);
}

ToolOutcome tool_cron_list(handle::CronControl* kernel, const CronCaller& caller) {
  if (kernel == nullptr) return std::unexpected(ToolError::unavailable("Kernel handle"));
  if (!caller.radur_id) return std::unexpected(caller_radur_id_missing("cron_list"));
  auto jobs = kernel->cron_list(*caller.radur_id);
  if (!jobs) return std::unexpected(ToolError::upstream(std::move(jobs.error())));
  Json list = Json::array();
  for (Json& job : *jobs) list.push_back(std::move(job));
  return dump_json(list, 2);
}

ToolOutcome tool_cron_set_enabled(const Json& input, handle::CronControl* kernel, const CronCaller& caller,
                                  bool enabled) {
  const std::string_view tool = enabled ? "cron_enable" : "cron_cancel";
  const auto job_id = text_member(input, "job_id");
  if (!job_id) return std::unexpected(ToolError::missing_parameter("job_id"));
  if (job_id->empty()) return std::unexpected(ToolError::invalid_parameter("job_id", "must not be empty"));
  auto id = owned_id(input, kernel, caller, tool, "job_id", "Cron job");
  if (!id) return std::unexpected(std::move(id.error()));
  if (auto set = kernel->cron_set_enabled(*id, enabled); !set) {
    return std::unexpected(ToolError::upstream(std::move(set.error())));
  }
  if (enabled) return fmt::format("Cron job '{}' enabled (resumed).", *id);
  return fmt::format("Cron job '{}' disabled (paused). Its configuration is preserved — re-enable it with cron_enable.",
                     *id);
}

}  // namespace corvexa::runtime::tools::agents
