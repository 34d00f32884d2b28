#pragma once

// The language of a request from its "accept-language" header.

#include <cstddef>
#include <optional>
#include <string_view>

namespace corvexa::types::l10n {

// Headers longer than this are not read (the language is English).
inline constexpr std::size_t kMaxAcceptLanguageBytes = 4096;

// "en" or "ru" for an accept-language header value. Entries count in
// descending q order, equal q values in header order, and an entry without a
// readable q value counts as q=1; an entry with q=0 (not acceptable) never
// counts. The first entry that resolve_language maps to "ru", or that is
// exactly "en" ignoring ASCII case, decides. English when none does, when the
// header is absent or longer than kMaxAcceptLanguageBytes, or when it holds a
// byte outside visible ASCII other than space and tab.
std::string_view language_from_accept_language(std::optional<std::string_view> header);

}  // namespace corvexa::types::l10n
