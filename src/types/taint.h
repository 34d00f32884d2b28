#pragma once

// Information-flow labels, and the redaction of personal data from text.

#include <cstdint>
#include <string>
#include <string_view>

namespace corvexa::types {

// What a piece of data is or where it came from.
enum class TaintLabel : std::uint8_t { ExternalNetwork, UserInput, Pii, Secret, UntrustedRadur };

// "ExternalNetwork", "UserInput", "Pii", "Secret" or "UntrustedRadur".
std::string_view display_name(TaintLabel label);

// `text` with every e-mail address, then every phone number, payment-card
// number and social-security number found by the built-in patterns replaced
// by `replacement` (inserted literally), in that order. The same text when
// none is found. The patterns are compiled once per process; safe from any
// thread; linear in the length of the text.
std::string redact_pii_in_text(std::string_view text, std::string_view replacement);

}  // namespace corvexa::types
