#pragma once

// The tools that let an agent arrange its own work in time, through the
// kernel's CronControl role: "schedule_create" (a time phrase such as
// "daily at 9am" or five cron fields), "schedule_list", "schedule_delete"
// and "schedule_resume"; and "cron_create" (the structured job), "cron_list",
// "cron_cancel" and "cron_enable". Neither family removes a job: delete and
// cancel pause it. An agent acts only on its own jobs (another agent's job
// reads as not found). Stateless; any thread may call them.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/json.h"
#include "runtime/tools/tool_error.h"

namespace corvexa::runtime::handle {
class CronControl;
}

namespace corvexa::runtime::tools::agents {

// What the dispatcher hands every tool of the family.
struct CronCaller {
  std::optional<std::string> radur_id;
  std::optional<std::string> peer_id;
  std::optional<std::string> owner;  // the turn's principal, display form
};

// The five-field expression of a schedule phrase or cron text (trimmed and
// lower-cased first), or why it cannot be read ("Minutes must be 1-59, got
// 0", "Could not parse schedule ...").
std::expected<std::string, std::string> parse_schedule_phrase(std::string_view schedule);
// Hour and minute of "9am", "6:30 pm", "18" or "18:05".
std::expected<std::pair<int, int>, std::string> parse_time_to_hour_minute(std::string_view text);
// Nothing when the cron field is within [min, max] ("*", lists, ranges,
// steps); else the message.
std::optional<std::string> validate_cron_field(std::string_view field, std::string_view name, unsigned min,
                                               unsigned max);

ToolOutcome tool_schedule_create(const Json& input, handle::CronControl* kernel, const CronCaller& caller);
ToolOutcome tool_schedule_list(handle::CronControl* kernel, const CronCaller& caller);
ToolOutcome tool_schedule_set_enabled(const Json& input, handle::CronControl* kernel, const CronCaller& caller,
                                      bool enabled);
ToolOutcome tool_cron_create(const Json& input, handle::CronControl* kernel, const CronCaller& caller);
ToolOutcome tool_cron_list(handle::CronControl* kernel, const CronCaller& caller);
ToolOutcome tool_cron_set_enabled(const Json& input, handle::CronControl* kernel, const CronCaller& caller,
                                  bool enabled);

}  // namespace corvexa::runtime::tools::agents
