// Choosing the language of a request from its accept-language header.
#include "types/l10n/accept_language.h"

#include "core/text.h"
#include "types/l10n/error_translator.h"

namespace corvexa::types::l10n {
namespace {

constexpr std::size_t kQMillis = 1000;  // q=1 in thousandths

bool is_header_byte(char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); }

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A q value in thousandths: "0", "1", or "0." / "1." with up to three digits,
// at most 1. Nothing when the text is not such a value.
std::optional<std::size_t> parse_q(std::string_view text) {
  if (text.empty() || (text[0] != '0' && text[0] != '1')) return std::nullopt;
  std::size_t millis = text[0] == '1' ? kQMillis : 0;
  text.remove_prefix(1);
  if (text.empty()) return millis;
  if (text[0] != '.' || text.size() > 4) return std::nullopt;
  std::size_t scale = 100;
  for (char c : text.substr(1)) {
    if (c < '0' || c > '9') return std::nullopt;
    millis += static_cast<std::size_t>(c - '0') * scale;
    scale /= 10;
  }
  return millis <= kQMillis ? std::optional(millis) : std::nullopt;
}

// The q value of an entry's parameters (the text after its first ";"), q=1
// when none is readable.
std::size_t entry_q(std::string_view params) {
  while (!params.empty()) {
    const std::size_t end = params.find(';');
    const std::string_view param = params.substr(0, end);
    params = end == std::string_view::npos ? std::string_view{} : params.substr(end + 1);
    const std::size_t eq = param.find('=');
    if (eq == std::string_view::npos || !core::ascii_iequals(trim(param.substr(0, eq)), "q")) continue;
    return parse_q(trim(param.substr(eq + 1))).value_or(kQMillis);
  }
  return kQMillis;
}

// The language an entry's tag decides, or nothing when it decides none.
std::optional<std::string_view> deciding_language(std::string_view tag) {
  if (resolve_language(tag) == kLanguageRussian) return kLanguageRussian;
  if (core::ascii_iequals(tag, kLanguageEnglish)) return kLanguageEnglish;
  return std::nullopt;
}

}  // namespace

std::string_view language_from_accept_language(std::optional<std::string_view> header) {
  if (!header || header->size() > kMaxAcceptLanguageBytes) return kDefaultLanguage;
  for (char c : *header) {
    if (!is_header_byte(c)) return kDefaultLanguage;
  }
  // One pass: the deciding entry with the highest q, the earliest among equals.
  std::optional<std::string_view> best;
  std::size_t best_q = 0;
  std::string_view rest = *header;
  while (!rest.empty()) {
    const std::size_t end = rest.find(',');
    const std::string_view entry = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    const std::size_t semicolon = entry.find(';');
    const std::string_view tag = trim(entry.substr(0, semicolon));
    const std::size_t q = semicolon == std::string_view::npos ? kQMillis : entry_q(entry.substr(semicolon + 1));
    if (q == 0 || (best && q <= best_q)) continue;
    if (auto language = deciding_language(tag)) {
      best = language;
      best_q = q;
    }
  }
  return best.value_or(kDefaultLanguage);
}

}  // namespace corvexa::types::l10n
