#include "types/taint.h"

#include <re2/re2.h>

namespace corvexa::types {
namespace {

// The built-in patterns, ASCII classes only (RE2's \d, \s and \b are ASCII).
constexpr std::string_view kEmailPattern = R"([a-zA-Z0-9._%+\-]+@[a-zA-Z0-9.\-]+\.[a-zA-Z]{2,})";
constexpr std::string_view kPhonePattern = R"((?:\+\d{1,3}[\s\-]?)?\(?\d{2,4}\)?[\s.\-]?\d{3,4}[\s.\-]?\d{3,4})";
constexpr std::string_view kCardPattern =
    R"(\b(?:4\d{3}|5[1-5]\d{2}|3[47]\d{2}|6(?:011|5\d{2}))[\s\-]?\d{4}[\s\-]?\d{4}[\s\-]?\d{4}(?:\d{3})?\b)";
constexpr std::string_view kSsnPattern = R"(\b\d{3}[\-\s]?\d{2}[\-\s]?\d{4}\b)";

// Compiled on first use and then only read; RE2 objects are safe to share
// between threads.
struct PiiPatterns {
  RE2 email{std::string(kEmailPattern)};
  RE2 phone{std::string(kPhonePattern)};
  RE2 card{std::string(kCardPattern)};
  RE2 ssn{std::string(kSsnPattern)};
};

const PiiPatterns& pii_patterns() {
  static const PiiPatterns patterns;
  return patterns;
}

// Replaces every leftmost-first, non-overlapping match, left to right; the
// replacement is inserted as is (no back-references).
void replace_all(std::string& text, const RE2& re, std::string_view replacement) {
  std::string out;
  const re2::StringPiece input(text);
  re2::StringPiece match;
  std::size_t pos = 0;
  bool changed = false;
  while (pos <= text.size() && re.Match(input, pos, text.size(), RE2::UNANCHORED, &match, 1)) {
    const std::size_t start = static_cast<std::size_t>(match.data() - text.data());
    out.append(text, pos, start - pos);
    out.append(replacement);
    changed = true;
    if (match.empty()) {
      if (start < text.size()) out.push_back(text[start]);
      pos = start + 1;
    } else {
      pos = start + match.size();
    }
  }
  if (!changed) return;
  if (pos < text.size()) out.append(text, pos, std::string::npos);
  text = std::move(out);
}

}  // namespace

std::string_view display_name(TaintLabel label) {
  switch (label) {
    case TaintLabel::ExternalNetwork: return "ExternalNetwork";
    case TaintLabel::UserInput: return "UserInput";
    case TaintLabel::Pii: return "Pii";
    case TaintLabel::Secret: return "Secret";
    case TaintLabel::UntrustedRadur: return "UntrustedRadur";
  }
  return "Pii";
}

std::string redact_pii_in_text(std::string_view text, std::string_view replacement) {
  const PiiPatterns& p = pii_patterns();
  std::string out(text);
  for (const RE2* re : {&p.email, &p.phone, &p.card, &p.ssn}) replace_all(out, *re, replacement);
  return out;
}

}  // namespace corvexa::types
