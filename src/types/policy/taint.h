#pragma once

// Information-flow labels, the destinations that must not receive some of
// them, and the detector of credentials and personal data in text that is
// about to leave the system. Pure computation: every function may run on any
// thread; the built-in patterns are compiled once per process on first use.

#include <cstdint>
#include <expected>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/serde/describe.h"

namespace corvexa::types {

enum class TaintLabel : std::uint8_t { ExternalNetwork, UserInput, Pii, Secret, UntrustedRadur };

// "ExternalNetwork", "UserInput", "Pii", "Secret", "UntrustedRadur".
std::string_view display_name(TaintLabel label);

// A blocked label met on the way to a sink.
struct TaintViolation {
  std::string sink_name;
  std::string source;
  TaintLabel label = TaintLabel::Secret;

  // "taint violation: label '{label}' from source '{source}' is not allowed
  // to reach sink '{sink}'"
  std::string display() const;
  friend bool operator==(const TaintViolation&, const TaintViolation&) = default;
};

// A destination and the labels that must not reach it.
struct TaintSink {
  std::string name;
  std::set<TaintLabel> blocked_labels;

  static TaintSink shell_exec();     // ExternalNetwork, UserInput, UntrustedRadur
  static TaintSink net_fetch();      // Secret, Pii
  static TaintSink radur_message();  // Secret
  static TaintSink mcp_tool_call();  // Secret, Pii
};

// A value with its provenance.
struct TaintedValue {
  std::string value;
  std::set<TaintLabel> labels;
  std::string source;

  // Fails at the first of the value's labels the sink blocks.
  std::expected<void, TaintViolation> check_sink(const TaintSink& sink) const;
};

// The detection rules; the first four detect secrets, the four `Pii` ones
// personal data. SensitiveKeyName belongs to the scanner of MCP argument
// keys and is never reported by the text scanner.
enum class TaintRuleId : std::uint8_t {
  AuthorizationLiteral,
  KeyValueSecret,
  WellKnownPrefix,
  OpaqueToken,
  PiiEmail,
  PiiPhone,
  PiiCreditCard,
  PiiSsn,
  SensitiveKeyName,
};

constexpr auto serde_describe(serde::Tag<TaintRuleId>) {
  return serde::enumeration<TaintRuleId>("TaintRuleId", {{TaintRuleId::AuthorizationLiteral, "authorization_literal"},
                                                         {TaintRuleId::KeyValueSecret, "key_value_secret"},
                                                         {TaintRuleId::WellKnownPrefix, "well_known_prefix"},
                                                         {TaintRuleId::OpaqueToken, "opaque_token"},
                                                         {TaintRuleId::PiiEmail, "pii_email"},
                                                         {TaintRuleId::PiiPhone, "pii_phone"},
                                                         {TaintRuleId::PiiCreditCard, "pii_credit_card"},
                                                         {TaintRuleId::PiiSsn, "pii_ssn"},
                                                         {TaintRuleId::SensitiveKeyName, "sensitive_key_name"}});
}

// The rules `text` violates on its way to `sink`, skipping those in `skip`:
// at most one secret rule (the first that fires, reported when the sink
// blocks Secret), then at most one personal-data rule (tried only when the
// sink blocks Pii). Empty: the text may pass. Never fails.
std::vector<TaintRuleId> detect_outbound_text_violation_rules_with_skip(std::string_view text, const TaintSink& sink,
                                                                        const std::set<TaintRuleId>& skip);

// `text` with every e-mail address, phone number, card number and social
// security number (in that order of passes) replaced by `replacement`.
std::string redact_pii_in_text(std::string_view text, std::string_view replacement);

}  // namespace corvexa::types
