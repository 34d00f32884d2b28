// The outbound text scanner: which rule fires for which text and sink, the
// skip set, the exemptions of the personal-data rules, and redaction.

#include "types/policy/taint.h"

#include "core/serde/serde.h"
#include "support/record_forms.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvexa::types {
namespace {

using R = TaintRuleId;

// Scans for the net_fetch sink with nothing skipped unless a test says otherwise, so the table
// below can vary the text alone.
std::vector<R> scan(std::string_view text, const TaintSink& sink = TaintSink::net_fetch(), std::set<R> skip = {}) {
  return detect_outbound_text_violation_rules_with_skip(text, sink, skip);
}

TEST(OutboundTextScan, RulesBySinkAndText) {
  struct Case {
    std::string text;
    std::vector<R> rules;
  };
  // Forty characters with letters beyond f mixed with digits, so that it is not taken for
  // hexadecimal, which is exempt.
  const std::string token40 = "a1b2c3d4e5f6g7h8i9j0k1l2m3n4o5p6q7r8s9t0";
  // Near misses stand next to hits. A space before the colon turns AuthorizationLiteral into
  // KeyValueSecret. Seven digits are no phone number, eight are, seventeen are not. A link is
  // exempt when it is the whole text, but not inside a sentence. The last row shows that a secret
  // and an address are reported together.
  const Case cases[] = {
      {"", {}},
      {"Authorization: Basic x", {R::AuthorizationLiteral}},
      {"Authorization : Basic x", {R::KeyValueSecret}},
      {"API_KEY = abc", {R::KeyValueSecret}},
      {"my_refresh_token=1", {R::KeyValueSecret}},
      {"max_tokens: 100", {}},
      {token40, {R::OpaqueToken}},
      {std::string(40, 'a').replace(0, 8, "deadbeef").replace(10, 5, "12345"), {}},  // hexadecimal only
      {"abcdefghijklmnop-2024-01-15-qrstuvwxyz12", {}},
      {"abcdefghijklmnop2024-01-15qrstuvwxyz1234", {R::OpaqueToken}},
      {"/usr/local/share/some-very-long-file-name-1.txt", {}},
      {"sk-", {R::WellKnownPrefix}},
      {"sk-" + token40, {R::OpaqueToken}},
      {"mail me at ada@example.com", {R::PiiEmail}},
      {"555-123-4567", {R::PiiPhone}},
      {"12345678", {R::PiiPhone}},
      {"1234567", {}},
      {"12345678901234567", {}},
      {"123-45-6789", {R::PiiSsn}},
      {"4111 1111 1111 1111", {R::PiiPhone}},
      {"4111111111111111111", {R::PiiCreditCard}},
      {"1700000000.5", {}},
      {"1700000000", {R::PiiPhone}},
      {"17000000.5", {R::PiiPhone}},
      {"https://x.example/call/555-123-4567", {}},
      {"see https://x.example/call/555-123-4567", {R::PiiPhone}},
      {"abc123def456", {}},
      {"token: x ada@example.com", {R::KeyValueSecret, R::PiiEmail}},
  };
  // The vectors are compared whole, so the order of the rules and the absence of further ones
  // count as well.
  for (const Case& c : cases) EXPECT_EQ(scan(c.text), c.rules) << c.text;
}

TEST(OutboundTextScan, SinksAndSkips) {
  EXPECT_TRUE(scan("ada@example.com", TaintSink::radur_message()).empty());
  EXPECT_EQ(scan("ada@example.com", TaintSink::mcp_tool_call()), std::vector<R>{R::PiiEmail});
  // With OpaqueToken skipped, the same kind of text falls through to WellKnownPrefix, which the
  // table above shows hidden behind it.
  EXPECT_EQ(scan("sk-a1b2c3d4e5f6g7h8i9j0k1l2m3n4o5p6q7r8", TaintSink::net_fetch(), {R::OpaqueToken}),
            std::vector<R>{R::WellKnownPrefix});
  EXPECT_EQ(scan("authorization: x", TaintSink::net_fetch(), {R::AuthorizationLiteral}), std::vector<R>{R::KeyValueSecret});
  // Spaced card digits are reported as a phone number first; skipping that rule brings out the
  // card rule.
  EXPECT_EQ(scan("4111 1111 1111 1111", TaintSink::net_fetch(), {R::PiiPhone}), std::vector<R>{R::PiiCreditCard});
  EXPECT_TRUE(scan("Authorization: x", TaintSink::shell_exec()).empty());
}

TEST(OutboundTextScan, Redaction) {
  EXPECT_EQ(redact_pii_in_text("write ada@example.com or call 555-123-4567 today", "[REDACTED:PII]"),
            "write [REDACTED:PII] or call [REDACTED:PII] today");
  // The replacement goes in literally: \1 must not be taken as a reference to a regex group.
  EXPECT_EQ(redact_pii_in_text("a\\1b ada@example.com", "\\1"), "a\\1b \\1");
}

TEST(OutboundTextScan, LongInputsOfRepeatedMatchesStayCheap) {
  // Many separators to normalise and one long digit run: both used to be
  // walked again per occurrence.
  std::string spaced;
  for (int i = 0; i < 20000; ++i) spaced += " = ";
  // Normalising 20000 separators leaves no key name, so nothing is reported.
  EXPECT_TRUE(scan(spaced).empty());
  EXPECT_TRUE(scan(std::string(200000, '7')).empty());
  // A digit run too long to match must not hide the phone number after it.
  EXPECT_EQ(scan(std::string(200000, '7') + " call 555-123-4567"), std::vector<R>{R::PiiPhone});
}

TEST(TaintRuleIdForm, ConfigurationNamesOnly) {
  // A rule may also be given as a table with its name as key and null as value.
  auto read = serde::from_json<std::vector<R>>(R"(["pii_email", {"opaque_token": null}])");
  ASSERT_TRUE(read.has_value()) << read.error().display();
  EXPECT_EQ(*read, (std::vector<R>{R::PiiEmail, R::OpaqueToken}));
  EXPECT_EQ(serde::to_json(std::vector<R>{R::SensitiveKeyName, R::KeyValueSecret}),
            R"(["sensitive_key_name","key_value_secret"])");
  for (std::string_view bad : {R"(["PII_EMAIL"])", R"(["PiiEmail"])", R"([3])"}) {
    EXPECT_NE(testing::json_error<std::vector<R>>(bad), testing::kNoError) << bad;
  }
  // The message lists the accepted spellings, so a wrong name in a configuration can be corrected
  // from it.
  EXPECT_NE(testing::json_error<std::vector<R>>(R"(["PiiEmail"])").find("`authorization_literal`"), std::string::npos);
}

}  // namespace
}  // namespace corvexa::types
