/*
 * Turns goal text and stored values into typed data. Status names go through the serde
 * enumeration, identifiers through one shared reader that takes null or empty text as none, and
 * chat arguments through a small parser. No state is kept between calls.
 */
#include "types/scheduler/goal.h"

#include "core/serde/serde.h"
#include "core/text.h"

namespace corvexa::types {

namespace {

constexpr std::string_view kLoopEngineeringFlag = "--loop-engineering";

// Reads into a local first, so a failed read leaves `out` as it was.
template <class Id>
bool read_optional_id(const serde::Value& v, std::optional<Id>& out, serde::ReadContext& ctx) {
  if (v.is_null() || (v.is_string() && v.as_string().empty())) {
    out.reset();
    return true;
  }
  Id id;
  if (!serde::Codec<Id>::read(v, id, ctx)) return false;
  out = id;
  return true;
}

}  // namespace

namespace detail {
bool read_goal_ref(const serde::Value& v, std::optional<GoalId>& out, serde::ReadContext& ctx) {
  return read_optional_id(v, out, ctx);
}
bool read_goal_radur(const serde::Value& v, std::optional<RadurId>& out, serde::ReadContext& ctx) {
  return read_optional_id(v, out, ctx);
}
}  // namespace detail

std::string_view display_name(GoalStatus status) { return serde::name_of(status); }

std::optional<GoalStatus> goal_status_from_text(std::string_view text) { return serde::from_name<GoalStatus>(text); }

std::optional<std::pair<std::string, bool>> parse_goal_args(std::string_view text) {
  std::string rest(text);
  const bool loop = rest.find(kLoopEngineeringFlag) != std::string::npos;
  for (std::size_t at = rest.find(kLoopEngineeringFlag); at != std::string::npos;
       at = rest.find(kLoopEngineeringFlag, at + 1)) {
    // The blank keeps the neighbours apart: "fix--loop-engineering tests" ends as "fix tests" with
    // the flag set. The search resumes after it, so repeated flags go too.
    rest.replace(at, kLoopEngineeringFlag.size(), " ");
  }
  std::string joined;
  for (const auto word : core::split_white_space(rest)) {
    if (!joined.empty()) joined += ' ';
    joined.append(word);
  }
  // The flag alone leaves no words and yields nothing.
  if (joined.empty()) return std::nullopt;
  return std::pair{std::move(joined), loop};
}

}  // namespace corvexa::types
