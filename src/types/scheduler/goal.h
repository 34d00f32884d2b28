#pragma once

// The goal record: a long-horizon objective an agent works on over many
// turns, as the goal runner, the goal routes and the chat command exchange
// it, and the parser of the chat command's arguments. Goals are stored as
// one JSON array of these records per store (key "__corvexa_goals"). Plain
// values and pure functions; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/serde/describe.h"
#include "core/time.h"
#include "types/identity/ids.h"

namespace corvexa::types {

// Identifies a goal; a new goal gets a random id.
class GoalId : public UuidIdentifier<GoalId> {
 public:
  using UuidIdentifier::UuidIdentifier;
};

// Where a goal stands.
enum class GoalStatus : std::uint8_t { Pending, InProgress, Completed, Cancelled };

constexpr auto serde_describe(serde::Tag<GoalStatus>) {
  return serde::enumeration<GoalStatus>("GoalStatus", {{GoalStatus::Pending, "pending"},
                                                       {GoalStatus::InProgress, "in_progress"},
                                                       {GoalStatus::Completed, "completed"},
                                                       {GoalStatus::Cancelled, "cancelled"}});
}

// "pending", "in_progress", "completed" or "cancelled".
std::string_view display_name(GoalStatus status);
// The status of one of those four texts, or nothing.
std::optional<GoalStatus> goal_status_from_text(std::string_view text);

struct Goal {
  GoalId id;
  std::string title;
  std::string description;
  std::optional<GoalId> parent_id;
  GoalStatus status = GoalStatus::Pending;
  std::uint8_t progress = 0;  // percent; the routes keep it within 0-100
  std::optional<RadurId> radur_id;
  bool loop_engineering = false;
  std::optional<RadurId> verify_radur_id;
  std::optional<std::string> evaluator_model;
  std::optional<std::uint64_t> tick_interval_secs;
  core::Timestamp created_at{};
  core::Timestamp updated_at{};

  friend bool operator==(const Goal&, const Goal&) = default;
};

// Earlier documents may hold null for `description` and `loop_engineering`
// and an empty text for an identifier: each reads as absent.
namespace detail {
// Optional identifiers of a goal: null and the empty text read as none.
bool read_goal_ref(const serde::Value& v, std::optional<GoalId>& out, serde::ReadContext& ctx);
bool read_goal_radur(const serde::Value& v, std::optional<RadurId>& out, serde::ReadContext& ctx);
}  // namespace detail

constexpr auto serde_describe(serde::Tag<Goal>) {
  using serde::field;
  using R = Goal;
  return serde::record<R>(
      "Goal", field("id", &R::id), field("title", &R::title), field("description", &R::description).defaulted().null_as_absent(),
      field("parent_id", &R::parent_id).read_with(detail::read_goal_ref).omit_if_none(),
      field("status", &R::status), field("progress", &R::progress).defaulted(),
      field("radur_id", &R::radur_id).read_with(detail::read_goal_radur).omit_if_none(),
      field("loop_engineering", &R::loop_engineering).defaulted().null_as_absent(),
      field("verify_radur_id", &R::verify_radur_id).read_with(detail::read_goal_radur).omit_if_none(),
      field("evaluator_model", &R::evaluator_model).omit_if_none(),
      field("tick_interval_secs", &R::tick_interval_secs).omit_if_none(), field("created_at", &R::created_at),
      field("updated_at", &R::updated_at));
}

// The text after the chat command that starts a goal ("<description>
// [--loop-engineering]"): the description with white space runs collapsed
// to single blanks, and whether the flag was given anywhere (also inside a
// word, which it then splits). Nothing when no description is left.
std::optional<std::pair<std::string, bool>> parse_goal_args(std::string_view text);

}  // namespace corvexa::types

namespace corvexa::core::serde {
template <>
struct Codec<types::GoalId> : UuidIdentifierCodec<types::GoalId> {};
}  // namespace corvexa::core::serde

template <>
struct std::hash<corvexa::types::GoalId> : corvexa::types::UuidIdentifierHash {};
