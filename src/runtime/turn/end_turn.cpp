/*
 * Judges the text a model ends its turn with and supplies a replacement when there is none.
 * classify_end_turn_retry decides whether the answer stands or which kind of retry applies, the
 * two leak tests recognise prompt scaffolding and unfinished progress notes, and the last two
 * functions draw a reply from the model's reasoning, from earlier text or from a fixed message.
 * The phrase searches share two sets that are built on first use and kept for the life of the
 * process; everything else depends on the arguments alone.
 */
#include "runtime/turn/end_turn.h"

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include <re2/re2.h>
#include <re2/set.h>

#include "core/log.h"
#include "core/text.h"
#include "core/utf8.h"
#include "runtime/turn/silent_response.h"

namespace corvexa::runtime::turn {
namespace {

using core::log::Level;

// Phrases of an answer that claims to have done something, matched as plain
// substrings of the lower-cased answer.
constexpr std::array<std::string_view, 121> CLAIMED_ACTION_PHRASES = {
    "i've created", "i've written", "i've updated", "i've saved", "i've modified", "i've deleted", "i've added",
    "i've removed", "i've edited", "i've fixed", "i've changed", "i've installed", "i have created",
    "i have written", "i have updated", "i have saved", "i have modified", "i have deleted", "i have added",
    "i have removed", "i've sent", "i've scheduled", "i've booked", "i've ordered", "i've registered",
    "i've recorded", "i've transferred", "i've logged", "i've notified", "i've cancelled", "i've canceled",
    "i've reserved", "i've submitted", "i've forwarded", "i've attached", "i've published", "i've uploaded",
    "i have sent", "i have scheduled", "i have booked", "i have ordered", "i have registered", "i have recorded",
    "i have transferred", "i have logged", "i have notified", "i have submitted", "i have attached",
    "file has been", "changes have been", "code has been", "message has been sent", "transaction has been",
    "appointment has been", "booking has been", "order has been placed", "successfully created",
    "successfully updated", "successfully saved", "successfully written", "successfully modified",
    "successfully sent", "successfully scheduled", "successfully booked", "successfully registered", "ho creato",
    "ho scritto", "ho aggiornato", "ho salvato", "ho modificato", "ho cancellato", "ho aggiunto", "ho rimosso",
    "ho eliminato", "ho inviato", "ho mandato", "ho spedito", "ho registrato", "ho allegato", "ho prenotato",
    "ho ordinato", "ho schedulato", "ho programmato", "ho bonificato", "ho trasferito", "ho recapitato",
    "ho notificato", "ho pubblicato", "ho caricato", "ho fissato", "ho impostato", "è stato inviato",
    "è stato registrato", "è stato salvato", "è stato creato", "è stato aggiornato", "è stato cancellato",
    "è stato programmato", "è stato schedulato", "è stato prenotato", "è stato bonificato", "è stata inviata",
    "è stata creata", "è stata aggiornata", "è stata salvata", "è stata cancellata", "è stata registrata",
    "è stata programmata", "è stata schedulata", "è stata prenotata", "è stata recapitata", "messaggio inviato",
    "messaggio recapitato", "spesa registrata", "transazione registrata", "operazione completata",
    "operazione riuscita", "ordine effettuato", "prenotazione effettuata", "bonifico effettuato",
    "trasferimento effettuato"};

// Verbs of a user message that asks for an action, matched as whole words.
constexpr std::array<std::string_view, 19> ACTION_VERBS = {
    "send",   "execute", "create", "delete",   "remove",  "write",  "publish", "deploy", "install", "upload",
    "download", "forward", "submit", "trigger", "launch", "notify", "schedule", "rename", "fetch"};

// Next to a silent marker, one of these on its own line is enough for is_cascade_leak; elsewhere
// they count as ordinary primary markers, which is why they are repeated in the next list.
constexpr std::array<std::string_view, 3> kTurnMarkers = {"[Forwarded]", "[Stranger]", "[User]"};
// Matched case-sensitively, anywhere in the text. Two different entries make a leak by themselves;
// a single one needs a secondary heading beside it.
constexpr std::array<std::string_view, 33> kPrimaryMarkers = {
    "[Forwarded]", "[Stranger]", "[User]", "User asked:", "I responded:", "[Past exchange]",
    "[Group message from ", "[In risposta a:", "[Replying to:", "[Stranger from ", "## Active Goals", "## Channel",
    "## Connected Tool Servers (MCP)", "## First-Run Protocol", "## Heartbeat Checklist", "## Identity",
    "## Live Context", "## Long-Term Memory", "## Memory", "## Operational Guidelines", "## Output Channels",
    "## Peer Agents", "## Persona", "## Provider-Supplied Context", "## Safety", "## Skills",
    "## Tool Call Behavior", "## User Context", "## User Profile", "## Workspace", "## Your Tools", "## Sender",
    "## Response Style"};
// These support a primary marker but never suffice alone: an answer with both "## Calendar" and
// "## Tasks" and no primary marker is not a leak.
constexpr std::array<std::string_view, 4> kSecondaryHeadings = {"## Current Date", "## Today", "## Calendar",
                                                                "## Tasks"};

bool contains(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

// A fixed list of literal phrases searched in one pass over a text.
class PhraseSet {
 public:
  // Phrases are added in list order, so the index RE2 reports equals the index in `phrases_`.
  // Quoting is essential: unquoted, "[User]" would match any single one of its letters. Compile
  // must run before the first Match.
  explicit PhraseSet(std::span<const std::string_view> phrases)
      : phrases_(phrases), set_(options(), RE2::UNANCHORED) {
    for (std::string_view phrase : phrases) set_.Add(RE2::QuoteMeta(phrase), nullptr);
    compiled_ = set_.Compile();
  }

  // Indexes of the phrases `text` contains, in no particular order.
  std::vector<int> found_in(std::string_view text) const {
    // Each index appears at most once however often its phrase occurs, and is_cascade_leak relies
    // on that when it counts different markers.
    std::vector<int> found;
    RE2::Set::ErrorInfo error{};
    // Match returns false both when nothing matches and when it fails, so the error kind tells
    // them apart; kNoError means that the empty result is the true answer.
    if (compiled_ && (set_.Match(text, &found, &error) || error.kind == RE2::Set::kNoError)) return found;
    // The automaton ran out of memory: the plain searches give the same answer.
    found.clear();
    for (std::size_t i = 0; i < phrases_.size(); ++i) {
      if (contains(text, phrases_[i])) found.push_back(static_cast<int>(i));
    }
    return found;
  }

 private:
  static RE2::Options options() {
    RE2::Options o;
    // Stops RE2 from logging errors of its own; found_in deals with a failed match by falling back
    // to plain searches.
    o.set_log_errors(false);
    return o;
  }

  // Only a view: the array passed to the constructor must outlive this object.
  std::span<const std::string_view> phrases_;
  RE2::Set set_;
  // Stays false when the set could not be compiled, which sends every search to the plain loop.
  bool compiled_ = false;
};

// The set is allocated once, under the thread-safe initialisation of a local static, and never
// destroyed, so it stays usable while the process shuts down.
const PhraseSet& claimed_action_phrases() {
  static const PhraseSet* const set = new PhraseSet(CLAIMED_ACTION_PHRASES);
  return *set;
}
// The primary markers, then the secondary headings, searched in one pass.
const PhraseSet& structural_markers() {
  // The joined array must be static too, since PhraseSet keeps only a view of it. Primary markers
  // take indexes 0 to 32 and secondary headings 33 to 36; is_cascade_leak tells them apart by that
  // boundary, so the copy order matters.
  static const auto* const markers = [] {
    auto* all = new std::array<std::string_view, kPrimaryMarkers.size() + kSecondaryHeadings.size()>{};
    std::copy(kPrimaryMarkers.begin(), kPrimaryMarkers.end(), all->begin());
    std::copy(kSecondaryHeadings.begin(), kSecondaryHeadings.end(), all->begin() + kPrimaryMarkers.size());
    return all;
  }();
  static const PhraseSet* const set = new PhraseSet(*markers);
  return *set;
}

// True when the code point starting at `i` is white space.
bool white_space_at(std::string_view text, std::size_t i) {
  const std::size_t n = core::utf8_sequence_length(text.data() + i, text.data() + text.size());
  // A sequence length of 0 counts as no white space, so the marker before it is not accepted.
  return n != 0 && core::is_blank(text.substr(i, n));
}

// Compares the four ASCII ranges directly, so the result does not depend on the locale and bytes
// of multi-byte characters never match.
bool is_ascii_punctuation(char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}

// A turn marker on a line of its own (after a line feed, followed by white
// space) whose preceding text is a silent marker. The text before the
// marker is read from its end only; the leading white space is skipped once,
// so the whole test stays linear.
bool silent_marker_before_turn_marker(std::string_view text) {
  const std::string_view trimmed = core::trim_white_space(text);
  // The trimmed view points into `text`, so the pointer difference is the offset of the first
  // visible character. For blank text `lead` is the full size and `p > lead` can never hold.
  const std::size_t lead = trimmed.empty() ? text.size() : static_cast<std::size_t>(trimmed.data() - text.data());
  for (std::string_view marker : kTurnMarkers) {
    for (std::size_t p = text.find(marker); p != std::string_view::npos; p = text.find(marker, p + 1)) {
      const std::size_t after = p + marker.size();
      // `p == 0` is tested first because it guards the read of text[p - 1]. A marker at the very
      // end of the text has nothing after it and does not count.
      if (p == 0 || text[p - 1] != '\n' || after >= text.size() || !white_space_at(text, after)) continue;
      // `p > lead` keeps the length from wrapping and requires some visible text before the
      // marker. The piece passed on still ends with the line feed.
      if (p > lead && is_silent_response(text.substr(lead, p - lead))) return true;
    }
  }
  return false;
}

// Unicode lower-casing; ASCII text (the common case) takes the byte-wise
// form, which gives the same result.
std::string lower_case(std::string_view text) {
  const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return ascii ? core::ascii_lower(text) : core::to_lower(text);
}

}  // namespace

// The checks run in a fixed order: empty replies first, then claims of work not done, then
// requests left unanswered by any tool call. `input.response` must not be null. The nudged flags
// come from the caller, and they are what stops the same retry from being asked for again.
EndTurnRetry classify_end_turn_retry(const EndTurnRetryInput& input) {
  const llm::CompletionResponse& response = *input.response;
  // Text made from the model's reasoning is accepted before any other check, so it never triggers
  // a retry.
  if (response.text_synthesized_from_thinking) return EndTurnRetry::Accept;
  const bool has_calls = !response.tool_calls.empty();
  if (core::is_blank(input.text) && !has_calls) {
    if (input.silent_allowed) return EndTurnRetry::EmptySilentAllowed;
    // Zero tokens in both directions separates a call that reported no usage at all from a model
    // that ran and said nothing.
    if (response.usage.input_tokens == 0 && response.usage.output_tokens == 0) return EndTurnRetry::EmptySilentFailure;
    return EndTurnRetry::EmptyReply;
  }
  // A response with tool calls is not a final answer to judge, and without tools on offer a retry
  // could not lead to an action.
  if (has_calls || input.tools.empty()) return EndTurnRetry::Accept;
  if (!input.tool_executed_this_turn && !input.hallucination_nudged) {
    const std::string lower = lower_case(input.text);
    if (!claimed_action_phrases().found_in(lower).empty()) return EndTurnRetry::HallucinatedAction;
  }
  // An earlier hallucination nudge rules out both checks, whereas an earlier action nudge rules
  // out only the one below.
  if (input.tool_executed_this_turn || input.hallucination_nudged || input.action_nudged) return EndTurnRetry::Accept;
  const std::string lower_user = lower_case(input.user_message);
  // Only punctuation at the ends of a word is stripped, then the whole word must match:
  // "(Upload)," becomes "upload" and counts, while "sending" and "re-send" do not.
  for (std::string_view word : core::split_white_space(lower_user)) {
    while (!word.empty() && is_ascii_punctuation(word.front())) word.remove_prefix(1);
    while (!word.empty() && is_ascii_punctuation(word.back())) word.remove_suffix(1);
    if (std::find(ACTION_VERBS.begin(), ACTION_VERBS.end(), word) != ACTION_VERBS.end()) {
      return EndTurnRetry::ActionIntent;
    }
  }
  return EndTurnRetry::Accept;
}

bool is_cascade_leak(std::string_view text) {
  if (silent_marker_before_turn_marker(text)) return true;
  const std::vector<int> found = structural_markers().found_in(text);
  // Counts the different primary markers by index. "## Memory" with "## Skills" gives 2 and is a
  // leak; "## Memory" with "## Tasks" gives 1 primary out of 2 found and is one too; "## Memory"
  // alone is not.
  const auto primary = static_cast<std::size_t>(std::count_if(
      found.begin(), found.end(), [](int i) { return static_cast<std::size_t>(i) < kPrimaryMarkers.size(); }));
  if (primary >= 2) return true;
  return primary == 1 && found.size() > primary;
}

bool is_progress_text_leak(std::string_view text) {
  const std::string_view trimmed = core::trim_white_space(text);
  // Three bytes is the shortest possible match, since both "..." and the single ellipsis character
  // take three bytes in UTF-8.
  if (trimmed.empty() || trimmed.size() < 3) return false;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < trimmed.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character, so skipping them counts code points rather
    // than bytes. The scan stops as soon as the limit is passed, which keeps long answers cheap.
    if ((static_cast<unsigned char>(trimmed[i]) & 0xC0) != 0x80 && ++chars > kProgressLeakMaxChars) return false;
  }
  return trimmed.ends_with("...") || trimmed.ends_with("\u2026");
}

// Gives a reply only for a response with no visible text, no tool calls and at least one thinking
// block; otherwise nullopt tells the caller there is nothing to substitute.
std::optional<std::string> synthesize_thinking_text(const llm::CompletionResponse& response) {
  if (!core::is_blank(response.text()) || !response.tool_calls.empty() || response.content.empty()) {
    return std::nullopt;
  }
  const types::ContentBlock::Thinking* thinking = nullptr;
  for (const auto& block : response.content) {
    // The first thinking block is the one used, even when it is blank and a later one is not.
    if ((thinking = block.get_if<types::ContentBlock::Thinking>())) break;
  }
  if (!thinking) return std::nullopt;
  const std::string_view reasoning = core::trim_white_space(thinking->thinking);
  if (reasoning.empty()) return std::string(kReasoningOnlyFallback);
  // The last non-blank paragraph, found from the end.
  std::string_view last;
  std::size_t end = reasoning.size();
  while (true) {
    // `end - 2` is the last position where the two-byte separator still fits before `end`, and the
    // guard keeps it from wrapping. In "A\n\nB" the search starts at 2 and finds the separator at
    // 1, so the paragraph starts at 3 and is "B"; without a separator it is the whole text.
    const std::size_t sep = end < 2 ? std::string_view::npos : reasoning.rfind("\n\n", end - 2);
    const std::size_t start = sep == std::string_view::npos ? 0 : sep + 2;
    last = core::trim_white_space(reasoning.substr(start, end - start));
    if (!last.empty() || sep == std::string_view::npos) break;
    end = sep;
  }
  if (last.size() > kSynthesizedThinkingMaxBytes) {
    // Keeps the tail of a long paragraph. The cut may fall inside a character, so it moves forward
    // past continuation bytes; the result is valid at its start and may be slightly under the
    // limit.
    std::size_t start = last.size() - kSynthesizedThinkingMaxBytes;
    while (start < last.size() && (static_cast<unsigned char>(last[start]) & 0xC0) == 0x80) ++start;
    last = last.substr(start);
  }
  return std::string(last);
}

// Picks the first usable text: the answer unchanged, then the text gathered during earlier
// iterations, then a fixed guard text. White space alone counts as no answer.
std::string finalize_end_turn_text(std::string answer, bool tool_executed_this_turn, std::string_view radur_name,
                                   std::uint32_t iteration, const llm::TokenUsage& usage, std::size_t messages_count,
                                   std::string_view guard_message, std::string_view accumulated_text) {
  if (!core::is_blank(answer)) return answer;
  if (!core::is_blank(accumulated_text)) {
    core::log::event(Level::Debug, "Using accumulated text from intermediate tool_use iterations",
                     {{"radur", radur_name}, {"accumulated_len", accumulated_text.size()}});
    return std::string(accumulated_text);
  }
  // Reached only when both texts are blank. The guard text depends on whether tools ran, so the
  // user is not told that nothing was done after a tool has acted.
  core::log::event(Level::Warn, guard_message,
                   {{"radur", radur_name},
                    {"iteration", iteration},
                    {"input_tokens", usage.input_tokens},
                    {"output_tokens", usage.output_tokens},
                    {"messages_count", messages_count}});
  return std::string(tool_executed_this_turn ? kToolsExecutedGuardText : kNoToolGuardText);
}

}  // namespace corvexa::runtime::turn
