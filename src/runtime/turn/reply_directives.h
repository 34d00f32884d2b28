#pragma once

// Reply directives: spans "[[" ... "]]" an agent writes into its answer to
// steer delivery ("[[reply:<target>]]", "[[@current]]", "[[silent]]"). They
// are removed from the answer before any end-of-turn check and handed to the
// turn's result beside the clean text. Pure; safe from any thread.

#include <optional>
#include <string>
#include <string_view>

namespace corvexa::runtime::turn {

struct ReplyDirectives {
  std::optional<std::string> reply_to;  // the last non-empty "reply:" target
  bool reply_to_current = false;        // "[[@current]]" was written
  bool silent = false;                  // "[[silent]]" in any letter case

  friend bool operator==(const ReplyDirectives&, const ReplyDirectives&) = default;
};

struct ParsedReply {
  std::string text;  // the answer without its directives, trimmed
  ReplyDirectives directives;
};

// Splits every directive span from `answer`. A span runs from "[[" to the
// first "]]" after it; it is dropped whatever its inner text, and sets a
// directive only for the three forms above. "[[" with no later "]]" stays.
ParsedReply parse_directives(std::string_view answer);

}  // namespace corvexa::runtime::turn
