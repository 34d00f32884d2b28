#pragma once

// The two routers that may move a turn to another model, as pure functions
// over the message: the profile router's complexity estimate and profile
// match (over a ProfileCatalog), and the tier router's complexity score
// (over a ModelRoutingConfig). Safe from any thread.

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "runtime/catalog/profile_catalog.h"
#include "types/model/model_routing.h"
#include "types/model/router_override.h"

namespace corvexa::runtime::catalog {

// The words of `text` (already lower-cased): the non-empty pieces between
// characters that are neither letters, digits (Unicode) nor "-".
std::set<std::string, std::less<>> word_set(std::string_view text);

// The profile router's complexity of a lower-cased message, 0.0 to 1.0: a
// base by its whitespace-separated word count (0.3 above 200, 0.2 above 100,
// 0.1 above 50), +0.08 per complex word (at most 4), -0.05 per simple word
// (at most 3), -0.1 under 6 words; clamped.
float estimate_complexity(std::string_view lowered);

enum class RouteDecision : std::uint8_t { Bypassed, Matched, Fellback, NoCandidate };

// "Bypassed", "Matched", "Fellback", "NoCandidate".
std::string_view route_decision_name(RouteDecision decision);

struct ProfileMatch {
  RouteDecision decision = RouteDecision::NoCandidate;
  std::optional<types::ModelProfile> profile;  // for Matched and Fellback
};

// Picks a profile for one message: none for a fixed override; among the
// profiles the override permits, the eligible ones (score at most their
// `max_complexity`, tier at most the cheapest candidate's when the score is
// below `threshold`) ordered by tag hits, priority (both descending) and
// name; the first with a hit is Matched. Else the override's or the
// configured default profile, when eligible, is Fellback (an unknown or
// ineligible one is logged).
ProfileMatch match_profile(const ProfileCatalog& catalog, const std::optional<types::RadurRouterOverride>& override_,
                           const std::set<std::string, std::less<>>& words, float score, float threshold,
                           const std::optional<std::string>& default_profile);

// The tier router's score of a conversation given as its message texts
// (oldest first): a quarter of their total length in bytes, +30 for each code
// marker in the lower-cased last message (each counted once), +15 per
// message -150 beyond 10 messages. Saturating.
std::uint64_t tier_complexity_score(std::span<const std::string> messages);

}  // namespace corvexa::runtime::catalog
