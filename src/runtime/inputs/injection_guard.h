#pragma once

// The prompt-injection guard: a scan of a user message for phrases that try
// to override the agent's instructions, also when invisible Unicode
// characters disguise them, and for the invisible characters themselves. It
// never blocks anything; the turn logs what it found and puts warning_prefix
// in front of the stored message. The labels are a contract: the knowledge
// routes compare them by name. Pure functions, safe from any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvexa::runtime::inputs::injection_guard {

inline constexpr std::string_view kSummaryOpening = "prompt injection indicators detected: ";
inline constexpr std::string_view kInvisibleLabelPrefix = "invisible_unicode_U+";

// What a scan found: the labels (invisible characters first, in the order of
// the reported set, then phrases in table order, each once) and the summary.
struct InjectionWarning {
  std::vector<std::string> threats;
  std::string summary;

  friend bool operator==(const InjectionWarning&, const InjectionWarning&) = default;
};

// Scans `text`; nothing when no indicator was found. Linear in the text;
// the three normalised variants are built only when the text holds a
// character of the stripping set.
std::optional<InjectionWarning> scan_message(std::string_view text);

// The caution notice put in front of a flagged message, ending in two line
// feeds.
std::string warning_prefix(const std::vector<std::string>& labels);

}  // namespace corvexa::runtime::inputs::injection_guard
