/*
 * Scores messages and picks model profiles in two independent ways that share no state. For the
 * profile router, a caller lower-cases the message, gets a score from estimate_complexity() and a
 * word set from word_set(), and hands both to match_profile(), which filters the profiles by
 * permission, complexity and cost before ranking them by tag hits. For the tier router,
 * tier_complexity_score() turns a whole conversation into an unbounded integer. The two scores
 * have different scales and cannot be compared with each other.
 */
#include "runtime/catalog/model_router.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

#include "core/log.h"
#include "core/text.h"

namespace corvexa::runtime::catalog {

namespace {

// Compared with whole words, so "build" counts but "building" does not. "multi-step" can match
// because word_set() keeps the hyphen inside a word. Entries must be lower case, like the text
// they are compared with.
constexpr std::array<std::string_view, 17> kComplexWords = {
    "analyze", "architecture", "audit", "build", "compliance", "debug", "deploy", "design", "implement",
    "investigate", "migrate", "multi-step", "optimize", "pipeline", "refactor", "research", "security"};
constexpr std::array<std::string_view, 11> kSimpleWords = {"check", "classify", "count", "echo", "extract", "format",
                                                           "list", "ping", "summarize", "translate", "validate"};
// Searched as substrings, not as words. The trailing space keeps "class " from matching
// "classify", though ordinary prose such as "first class ticket" still counts as a hit.
constexpr std::array<std::string_view, 11> kCodeMarkers = {"```", "fn ", "def ", "class ", "import ", "function ",
                                                           "async ", "await ", "struct ", "impl ", "return "};
constexpr std::uint64_t kCodeMarkerWeight = 30;
// Tied to the 150 in tier_complexity_score(), which is 15 times this value. With a smaller limit,
// such as 5, the sixth message would give 15 * 6 - 150, which wraps around in unsigned arithmetic.
constexpr std::size_t kLongConversation = 10;

// Counts list entries found in the set, so a word repeated in the message counts once.
template <std::size_t N>
int hits_in(const std::set<std::string, std::less<>>& words, const std::array<std::string_view, N>& list) {
  return static_cast<int>(std::ranges::count_if(list, [&](std::string_view w) { return words.contains(w); }));
}

// Counts the changes from space to non-space, so runs of blanks and blanks at either end add
// nothing: "  a  b " gives 2. Only ASCII whitespace separates here, and punctuation stays part of
// a word, unlike in word_set().
std::size_t whitespace_words(std::string_view text) {
  std::size_t count = 0;
  bool in_word = false;
  for (const char c : text) {
    const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    if (!space && !in_word) ++count;
    in_word = !space;
  }
  return count;
}

// Comparing `a` with max - b avoids doing the overflowing addition in the test itself; max - b
// cannot wrap.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

// Walks the UTF-8 text one code point at a time and copies the original bytes of kept characters.
// For example, "fix multi-step, v2" gives "fix", "multi-step" and "v2". The text is not
// lower-cased here, so upper-case input would miss the word lists.
std::set<std::string, std::less<>> word_set(std::string_view text) {
  std::set<std::string, std::less<>> words;
  std::string current;
  std::int32_t at = 0;
  const auto length = static_cast<std::int32_t>(text.size());
  while (at < length) {
    const std::int32_t start = at;
    UChar32 c = 0;
    // U8_NEXT moves `at` past the character and sets `c` negative for malformed UTF-8. The c >= 0
    // test below then makes such bytes a separator instead of passing them to the property
    // lookups.
    U8_NEXT(text.data(), at, length, c);
    const bool kept = c == '-' || (c >= 0 && (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
                                              u_charType(c) == U_DECIMAL_DIGIT_NUMBER ||
                                              u_charType(c) == U_LETTER_NUMBER || u_charType(c) == U_OTHER_NUMBER));
    if (kept) {
      current.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
    } else if (!current.empty()) {
      words.insert(std::move(current));
      // A moved-from string has an unspecified value, so it is cleared before the next word is
      // collected.
      current.clear();
    }
  }
  // A word that runs to the end of the text has no separator after it and is added here.
  if (!current.empty()) words.insert(std::move(current));
  return words;
}

// "refactor the build pipeline and list errors" has 7 words, 3 complex hits and 1 simple hit: 0 +
// 0.24 - 0.05 = 0.19. The highest reachable score is about 0.62 (0.3 plus four complex hits), so
// match_profile() with a threshold clearly above that applies its cost cap to every message.
float estimate_complexity(std::string_view lowered) {
  const std::size_t n = whitespace_words(lowered);
  // The limits are strict: 50 words add nothing and 51 add 0.1.
  float score = n > 200 ? 0.3f : n > 100 ? 0.2f : n > 50 ? 0.1f : 0.0f;
  const auto words = word_set(lowered);
  score += 0.08f * static_cast<float>(std::min(hits_in(words, kComplexWords), 4));
  score -= 0.05f * static_cast<float>(std::min(hits_in(words, kSimpleWords), 3));
  if (n < 6) score -= 0.1f;
  // Short simple messages go below zero before this step: "ping" gives -0.05 - 0.1, which becomes
  // 0.
  return std::clamp(score, 0.0f, 1.0f);
}

// The enum value is the index, so the names must stay in the order of RouteDecision, and a new
// enumerator needs a name at the same position.
std::string_view route_decision_name(RouteDecision decision) {
  constexpr std::array<std::string_view, 4> kNames = {"Bypassed", "Matched", "Fellback", "NoCandidate"};
  return kNames[static_cast<std::size_t>(decision)];
}

// Runs in stages: permission, cost cap, ranking by tag hits, then the default profile. Candidates
// are pointers into `catalog`, which must stay unchanged during the call; the chosen profile is
// copied into the result. Tags are compared exactly with `words`, so a tag containing a space or a
// capital letter cannot match words taken from lower-cased text.
ProfileMatch match_profile(const ProfileCatalog& catalog, const std::optional<types::RadurRouterOverride>& override_,
                           const std::set<std::string, std::less<>>& words, float score, float threshold,
                           const std::optional<std::string>& default_profile) {
  if (override_ && override_->fixed) return {RouteDecision::Bypassed, std::nullopt};
  std::vector<const types::ModelProfile*> candidates;
  for (const auto& profile : catalog.profiles) {
    if (!override_ || override_->permits(profile)) candidates.push_back(&profile);
  }
  if (candidates.empty()) return {RouteDecision::NoCandidate, std::nullopt};
  auto cap = types::CostTier::Expensive;
  if (score < threshold) {
    // The minimum is taken over all permitted profiles, before max_complexity is looked at.
    // Candidates that share the cheapest tier all pass the cap. Dereferencing the result is valid
    // because an empty list has already returned above.
    cap = (*std::ranges::min_element(candidates, {}, &types::ModelProfile::cost_tier))->cost_tier;
  }
  const auto eligible = [&](const types::ModelProfile& p) { return score <= p.max_complexity && p.cost_tier <= cap; };
  const types::ModelProfile* best = nullptr;
  int best_hits = 0;
  for (const auto* profile : candidates) {
    if (!eligible(*profile)) continue;
    const int hits = static_cast<int>(
        std::ranges::count_if(profile->tags, [&](const std::string& tag) { return words.contains(tag); }));
    // Tag hits come first: 2 hits at priority 1 beat 1 hit at priority 9. Priority decides between
    // equal hits, and the smaller name decides after that, so the order of the catalogue does not
    // matter between profiles with different names.
    const bool better = best == nullptr || hits > best_hits ||
                        (hits == best_hits && (profile->priority > best->priority ||
                                               (profile->priority == best->priority && profile->name < best->name)));
    if (better) {
      best = profile;
      best_hits = hits;
    }
  }
  // `best` may be an eligible profile without a single hit, chosen on priority alone. That is not
  // a match, and the default profile is tried instead.
  if (best != nullptr && best_hits > 0) return {RouteDecision::Matched, *best};
  // The override's default replaces the configured one entirely; if it proves unusable, the
  // configured default is not tried as a second choice.
  const auto fallback = override_ && override_->default_profile ? override_->default_profile : default_profile;
  if (!fallback) return {RouteDecision::NoCandidate, std::nullopt};
  // Searching the candidates rather than the catalogue, and applying the same `eligible` test,
  // keeps the default within the override's permissions, its own complexity limit and the cost
  // cap.
  for (const auto* profile : candidates) {
    if (profile->name == *fallback && eligible(*profile)) return {RouteDecision::Fellback, *profile};
  }
  core::log::event(core::log::Level::Warn,
                   "model_router default_profile is unknown or not permitted for this agent — keeping the agent's "
                   "own model",
                   {{"profile", *fallback}});
  return {RouteDecision::NoCandidate, std::nullopt};
}

// With 12 messages of 4000 bytes in total, the last containing "```" and "return ", the score is
// 1000 + 60 + 30 = 1090.
std::uint64_t tier_complexity_score(std::span<const std::string> messages) {
  if (messages.empty()) return 0;
  std::uint64_t length = 0;
  for (const auto& text : messages) length = saturating_add(length, text.size());
  // Divided once after summing, so remainders are not lost per message: three messages of 3 bytes
  // give 9 / 4 = 2, not 0.
  std::uint64_t score = length / 4;
  // Only the newest message is searched for code, so code earlier in the conversation counts by
  // its length alone. back() relies on the empty check above.
  const std::string last = core::ascii_lower(messages.back());
  for (const std::string_view marker : kCodeMarkers) {
    if (last.find(marker) != std::string::npos) score = saturating_add(score, kCodeMarkerWeight);
  }
  // At least 11 messages are present here, so the subtraction cannot go below 15; the bonus then
  // grows by 15 with each further message.
  if (messages.size() > kLongConversation) {
    score = saturating_add(score, 15 * static_cast<std::uint64_t>(messages.size()) - 150);
  }
  return score;
}

}  // namespace corvexa::runtime::catalog
