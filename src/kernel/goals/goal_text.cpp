/*
 * Builds the prompts of a goal run and turns the free-text replies into decisions. The tick prompt
 * asks for marker lines that parse_tick collects, the verification prompt for the line
 * verdict_passes looks for, and the evaluator prompt for the YES or NO that evaluator_answer_met
 * checks, so wording and parser must change together. The rework prompt hands a rejection back to
 * the agent. GateStreak alone carries state from call to call, counting errors until the run
 * should end.
 */
#include "kernel/goals/goal_text.h"

#include <fmt/format.h>

#include <charconv>
#include <limits>

#include "core/text.h"
#include "core/utf8.h"

namespace corvexa::kernel::goals {

namespace {

std::string_view or_none(std::string_view description) { return description.empty() ? "(none)" : description; }

// Only ASCII letters change and the byte length stays the same, so an offset into the result also
// fits the original text; parse_tick relies on this to keep learnings in their own case.
std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Calls `each(trimmed, upper)` for every line of `reply`: lines end at a
// line feed (a carriage return before it belongs to the break), and a last
// line without one still counts.
template <class F>
void for_each_line(std::string_view reply, F&& each) {
  std::size_t start = 0;
  // With `<=` an empty reply, or the empty rest after a final line feed, is still visited once:
  // "a\n" gives "a" and then "".
  while (start <= reply.size()) {
    const std::size_t end = reply.find('\n', start);
    std::string_view line = reply.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string_view trimmed = core::trim_white_space(line);
    // A callback that returns false ends the walk early.
    if (!each(trimmed, ascii_upper(trimmed))) return;
    if (end == std::string_view::npos) return;
    start = end + 1;
  }
}

// Takes one optional plus and then digits only: "+50" gives 50, while "50%", "-5" and an empty
// text give none. A value too large for 32 bits, such as 4294967296, gives none as well.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint32_t value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

// Decodes the leading UTF-8 sequence: bytes C3 A9 give (0x03 << 6) | 0x29 = 0xE9. A sequence
// length of zero gives 0xFFFFFFFF, which lies beyond the Unicode range and so matches no real
// character.
char32_t first_code_point(std::string_view text) {
  const std::size_t len = core::utf8_sequence_length(text.data(), text.data() + text.size());
  if (len == 0) return static_cast<char32_t>(-1);
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  switch (len) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1Fu) << 6) | (b(1) & 0x3Fu);
    case 3: return ((b(0) & 0x0Fu) << 12) | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu);
    default: return ((b(0) & 0x07u) << 18) | ((b(1) & 0x3Fu) << 12) | ((b(2) & 0x3Fu) << 6) | (b(3) & 0x3Fu);
  }
}

}  // namespace

std::string build_tick_prompt(const TickPromptInput& in) {
  std::string extra;
  if (in.loop_engineering) {
    if (in.learnings && !in.learnings->empty()) {
      extra += "\n\n## What earlier iterations learned\n";
      // Keeps the newest kPromptLearnings entries; the comparison stops the unsigned subtraction
      // from wrapping when there are fewer.
      const std::size_t from = in.learnings->size() > kPromptLearnings ? in.learnings->size() - kPromptLearnings : 0;
      for (std::size_t i = from; i < in.learnings->size(); ++i) extra += "- " + (*in.learnings)[i] + "\n";
    }
    extra += "\n\n## Loop engineering\n";
    if (in.has_verifier) {
      extra +=
          "A separate verifier agent judges this output before it counts. If it rejects the work you will be asked "
          "to rework it with the reason given, so claiming more than you did costs you an extra round rather than "
          "buying you one.\n";
    }
    extra +=
        "Delegate genuinely separable work to sub-agents with your `radur_spawn` and `radur_send` tools.\n"
        "When you learn something reusable \u2014 a pattern, a pitfall, a technique \u2014 record it as "
        "`GOAL_LEARNED: <one sentence>` so later iterations start from it.";
  }
  // `extra` directly follows the iteration count, which is why its sections bring their own
  // leading blank line. Learnings arrive as an argument, so braces in them are not read as format
  // fields.
  return fmt::format(
      "[LONG-HORIZON GOAL] You are autonomously pursuing a goal across multiple turns.\n"
      "Goal: {}\nDescription: {}\nCurrent progress: {}%\nIteration: {} of {}{}\n\n"
      "Take the next concrete action toward completing this goal. When you finish a step, end your reply with a "
      "line `GOAL_PROGRESS: <0-100>` reflecting overall completion. Add a line `GOAL_DONE` once the goal is fully "
      "achieved, or `GOAL_BLOCKED` if you cannot proceed without operator input.",
      in.title, or_none(in.description), in.progress, in.iteration, in.max_iterations, extra);
}

std::string build_verification_prompt(std::string_view title, std::string_view description, std::string_view work) {
  return fmt::format(
      "[GOAL VERIFICATION] Judge the work below against the goal. You are the independent check on it \u2014 do not "
      "restate it approvingly, decide whether it actually advances the goal.\n\nGoal: {}\nDescription: {}\n\n"
      "Reply with exactly two lines:\nVERDICT: PASS|FAIL|NEEDS_REWORK\nREASON: <one sentence>\n\nWork to judge:\n{}",
      title, or_none(description), work);
}

std::string build_rework_prompt(std::string_view title, std::string_view verdict) {
  return fmt::format(
      "[GOAL REWORK] The verifier rejected your last output on goal \"{}\". Its verdict was:\n\n{}\n\n"
      "Address the stated reason and produce the corrected work. Emit the same `GOAL_PROGRESS:` / `GOAL_DONE` / "
      "`GOAL_BLOCKED` markers as usual \u2014 the reworked reply replaces the rejected one.",
      title, verdict);
}

// Both parts are trimmed first, so one of pure white space counts as missing. None means there is
// no goal text to judge against.
std::optional<std::string> evaluator_goal_text(std::string_view title, std::string_view description) {
  const auto t = core::trim_white_space(title);
  const auto d = core::trim_white_space(description);
  if (!t.empty() && !d.empty()) return fmt::format("{} \u2014 {}", t, d);
  if (!t.empty()) return std::string(t);
  if (!d.empty()) return std::string(d);
  return std::nullopt;
}

std::string build_evaluator_prompt(std::string_view goal, std::string_view output) {
  return fmt::format(
      "You are judging whether a goal has been achieved. Read the goal and the worker's latest output, then answer "
      "with the single word YES or NO \u2014 YES only if the goal is fully achieved, NO if any work remains.\n\n"
      "GOAL: {}\n\nLATEST OUTPUT:\n{}\n\nAchieved?",
      goal, output);
}

// Expects `line` in the marker's case. The marker must end at a word boundary: "GOAL_DONE." and
// "GOAL_DONE: yes" count, "GOAL_DONE_LATER" and "GOAL_DONENESS" do not.
bool marker_present(std::string_view line, std::string_view marker) {
  if (!line.starts_with(marker)) return false;
  const std::string_view rest = line.substr(marker.size());
  if (rest.empty()) return true;
  if (rest.front() == '_') return false;
  return !core::is_alphanumeric(first_code_point(rest));
}

// A line yields at most one marker, which must open the trimmed line. Results gather over the
// whole reply: done and blocked can both be set, and the last readable progress wins.
TickReport parse_tick(std::string_view reply) {
  TickReport report;
  for_each_line(reply, [&](std::string_view trimmed, const std::string& upper) {
    constexpr std::string_view kProgress = "GOAL_PROGRESS:";
    constexpr std::string_view kLearned = "GOAL_LEARNED:";
    if (upper.starts_with(kProgress)) {
      if (auto n = parse_u32(core::trim_white_space(std::string_view(upper).substr(kProgress.size())))) {
        // Clamped before narrowing: 300 becomes 100, whereas a direct cast to eight bits would
        // give 44.
        report.progress = static_cast<std::uint8_t>(std::min<std::uint32_t>(*n, 100));
      }
    } else if (marker_present(upper, "GOAL_DONE") || marker_present(upper, "GOAL_COMPLETE")) {
      report.done = true;
    } else if (marker_present(upper, "GOAL_BLOCKED")) {
      report.blocked = true;
    } else if (upper.starts_with(kLearned)) {
      const auto text = core::trim_white_space(trimmed.substr(kLearned.size()));
      if (!text.empty()) report.learnings.emplace_back(text);
    }
    return true;
  });
  return report;
}

bool verdict_passes(std::string_view reply) {
  bool passes = false;
  for_each_line(reply, [&](std::string_view, const std::string& upper) {
    constexpr std::string_view kVerdict = "VERDICT:";
    if (!upper.starts_with(kVerdict)) return true;
    const auto words = core::split_white_space(std::string_view(upper).substr(kVerdict.size()));
    // The first word must match exactly: "pass - good" passes, "PASS." and "PASSED" do not. A
    // reply without a verdict line counts as not passed.
    passes = !words.empty() && words.front() == "PASS";
    return !passes;
  });
  return passes;
}

// Compares whole runs of ASCII letters, so "know" is not a NO. One NO outweighs any YES: "Yes, but
// no tests ran" is not met, nor is an answer with neither word.
bool evaluator_answer_met(std::string_view answer) {
  bool yes = false;
  bool no = false;
  std::string run;
  const auto close = [&] {
    if (run == "YES") yes = true;
    if (run == "NO") no = true;
    run.clear();
  };
  for (const char c : answer) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (letter) {
      run += static_cast<char>(c >= 'a' ? c - 'a' + 'A' : c);
    } else {
      close();
    }
  }
  close();
  return yes && !no;
}

// Keeps two separate tallies: the third error containing kRateLimitMarker ends the run as
// RateLimited, the fifth of any other kind as Stopped. Neither kind resets the other here, so two
// rate limits, four failures and one more rate limit end as RateLimited. The counters saturate,
// since wrapping to zero would reopen the gate.
std::optional<GateEnd> GateStreak::record(std::string_view error) {
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  if (error.find(kRateLimitMarker) != std::string_view::npos) {
    if (rate_limited_ < kMax) ++rate_limited_;
    return rate_limited_ >= 3 ? std::optional(GateEnd::RateLimited) : std::nullopt;
  }
  if (failures_ < kMax) ++failures_;
  return failures_ >= 5 ? std::optional(GateEnd::Stopped) : std::nullopt;
}

// `started` concerns the run only: both messages report the goal as created and give its ID, which
// the operator needs to resume it.
std::string goal_launch_message(bool started, std::string_view goal_id, std::string_view title) {
  if (started) return fmt::format("Goal created and started: {} (ID: {})", title, goal_id);
  return fmt::format(
      "Goal created (ID: {}) but the run could not start \u2014 kernel self-handle unset. Restart the daemon and "
      "resume the goal.",
      goal_id);
}

}  // namespace corvexa::kernel::goals
