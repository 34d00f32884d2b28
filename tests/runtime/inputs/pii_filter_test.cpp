/*
 * Covers the filter that finds personal data in a message and replaces it with a fixed marker or
 * with a lettered pseudonym. The first tests take the helpers alone: the limits on pattern
 * compilation and the conversion of an index to letters. The rest run whole messages through
 * PiiFilter, whose built-in patterns are applied before custom ones. A filter remembers its
 * pseudonyms between calls although it is used as const, so in the pseudonym tests the order of
 * the calls decides which letter is expected.
 */
#include "runtime/inputs/pii_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/log_capture.h"

namespace corvexa::runtime {
using namespace corvexa::runtime::inputs;
namespace {

using types::PrivacyMode;

// The limit counts bytes of pattern source: 4,096 compile, and 4,097 are refused with both numbers
// in the message.
TEST(CompilePiiRegex, SourceLimitIsInclusive) {
  EXPECT_TRUE(compile_pii_regex(std::string(4096, 'a')).has_value());
  const auto refused = compile_pii_regex(std::string(4097, 'a'));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            "pattern source (4097 bytes) exceeds PII_REGEX_MAX_SOURCE_LEN (4096 bytes) — refusing to compile");
}

TEST(CompilePiiRegex, SyntaxAndSizeErrorsComeFromTheEngine) {
  const auto unbalanced = compile_pii_regex("(abc");
  ASSERT_FALSE(unbalanced.has_value());
  EXPECT_NE(unbalanced.error().find("missing )"), std::string::npos) << unbalanced.error();

  // Nine characters of source pass the length limit, but a thousand copies of the Unicode letter
  // class compile to a program that is too big. The source limit alone would not stop such a
  // pattern.
  const auto huge = compile_pii_regex(R"(\pL{1000})");
  ASSERT_FALSE(huge.has_value());
  EXPECT_NE(huge.error().find("pattern too large"), std::string::npos) << huge.error();
}

// There is no zero digit, unlike in plain base 26. Indexes 0 to 25 use one letter and 26 to 701
// use two, as 26 + 26 * 26 = 702, so 702 is the first with three.
TEST(PseudonymLetters, CountsLikeSpreadsheetColumns) {
  EXPECT_EQ(pseudonym_letters(0), "A");
  EXPECT_EQ(pseudonym_letters(25), "Z");
  EXPECT_EQ(pseudonym_letters(26), "AA");  // the 27th value
  EXPECT_EQ(pseudonym_letters(51), "AZ");
  EXPECT_EQ(pseudonym_letters(52), "BA");  // the 53rd
  EXPECT_EQ(pseudonym_letters(701), "ZZ");
  EXPECT_EQ(pseudonym_letters(702), "AAA");
}

struct RedactCase {
  std::string name;
  std::string text;
  std::string expected;
};

class Redact : public ::testing::TestWithParam<RedactCase> {};

TEST_P(Redact, ReplacesEachMatchByTheMarker) {
  const PiiFilter filter({});
  EXPECT_EQ(filter.filter_message(GetParam().text, PrivacyMode::Redact), GetParam().expected);
}

// Neighbouring values must neither merge nor break up. Two card numbers separated by one space
// give two markers, and a WhatsApp identifier goes as a whole, device suffix included. In
// "phone_before_ssn" the phone pattern takes "45-6789 987" from the middle, and what is left on
// either side no longer looks like an SSN. With "and" between the two numbers, both are found as
// SSNs.
INSTANTIATE_TEST_SUITE_P(
    Cases, Redact,
    ::testing::Values(
        RedactCase{"no_match", "nothing personal here", "nothing personal here"},
        RedactCase{"email", "mail bob@example.com now", "mail [REDACTED] now"},
        RedactCase{"whatsapp_whole", "from 15551234567@s.whatsapp.net ok", "from [REDACTED] ok"},
        RedactCase{"whatsapp_device_suffix", "15551234567:12@lid", "[REDACTED]"},
        RedactCase{"card_with_spaces", "card 4111 1111 1111 1111.", "card [REDACTED]."},
        RedactCase{"two_cards_one_space", "4111111111111111 5500000000000004", "[REDACTED] [REDACTED]"},
        RedactCase{"amex", "amex 378282246310005", "amex [REDACTED]"},
        RedactCase{"phone", "call +1 555-123-4567", "call [REDACTED]"},
        RedactCase{"ssn_at_both_ends_and_twice", "123-45-6789 and 987-65-4321", "[REDACTED] and [REDACTED]"},
        // The phone pattern runs first and may take digits an SSN would.
        RedactCase{"phone_before_ssn", "123-45-6789 987-65-4321", "123-[REDACTED]-65-4321"},
        // Unicode digits are digits, and a letter outside ASCII is a word
        // character, so no boundary stands between it and the number.
        RedactCase{"arabic_indic_ssn", "id \u0661\u0662\u0663-\u0664\u0665-\u0666\u0667\u0668\u0669",
                   "id [REDACTED]"},
        RedactCase{"no_unicode_word_boundary", "\u00e9123-45-6789", "\u00e9123-45-6789"},
        RedactCase{"unicode_space_separator", "ssn 123\u00A045\u00A06789", "ssn [REDACTED]"}),
    [](const auto& info) { return info.param.name; });

TEST(PiiFilter, OffReturnsTheTextUnchanged) {
  const PiiFilter filter({});
  EXPECT_EQ(filter.filter_message("bob@example.com", PrivacyMode::Off), "bob@example.com");
  EXPECT_EQ(filter.filter_message("plain words", PrivacyMode::Pseudonymize), "plain words");
}

// Letters are counted separately for each kind, so the first phone number is Phone-A even after
// two email addresses. A repeated value gets its earlier letter back.
TEST(PiiFilter, PseudonymsAreStablePerValueAndCountedPerKind) {
  const PiiFilter filter({});
  EXPECT_EQ(filter.filter_message("a@x.io b@y.io a@x.io +1 555-123-4567", PrivacyMode::Pseudonymize),
            "[Email-A] [Email-B] [Email-A] [Phone-A]");
  // The mapping outlives one message.
  EXPECT_EQ(filter.filter_message("again b@y.io", PrivacyMode::Pseudonymize), "again [Email-B]");
  // The placeholder uses the kind's name with its first letter in upper case, so "whatsapp_jid"
  // becomes "Whatsapp_jid".
  EXPECT_EQ(filter.filter_message("15551234567@c.us", PrivacyMode::Pseudonymize), "[Whatsapp_jid-A]");
  // The key holds the kind: the same digits as a card and as a phone number
  // are unrelated values.
  EXPECT_EQ(filter.filter_message("4111111111111111", PrivacyMode::Pseudonymize), "[Credit_card-A]");
  // B, because the phone number in the first message already took A.
  EXPECT_EQ(filter.filter_message("(411) 111-1111", PrivacyMode::Pseudonymize), "[Phone-B]");
}

// The first pattern fails on syntax and the third on length, giving two warnings. The one between
// them stays custom_1, its position in the list, so a refused pattern does not rename the others.
TEST(PiiFilter, CustomPatternsKeepTheirNumbersWhenOneIsRefused) {
  testing::LogCapture log(core::log::Level::Warn);
  const PiiFilter filter({"(unclosed", "EMP-[0-9]+", std::string(4097, 'x')});
  const std::vector<std::string> expected{"whatsapp_jid", "email", "credit_card", "phone", "ssn", "custom_1"};
  EXPECT_EQ(filter.kinds(), expected);
  EXPECT_EQ(filter.filter_message("badge EMP-42", PrivacyMode::Pseudonymize), "badge [Custom_1-A]");
  EXPECT_EQ(filter.filter_message("badge EMP-42", PrivacyMode::Redact), "badge [REDACTED]");
  EXPECT_EQ(log.count("Failed to compile custom PII pattern — skipping"), 2U);
}

// "z*" matches the empty string at offsets 0, 1 and 2 of "ab", giving three markers. After an
// empty match the filter must copy one character and step on, or it would match at the same place
// forever.
TEST(PiiFilter, EmptyMatchesOfACustomPatternAlwaysAdvance) {
  const PiiFilter filter({"z*"});
  EXPECT_EQ(filter.filter_message("ab", PrivacyMode::Redact), "[REDACTED]a[REDACTED]b[REDACTED]");
}

TEST(PiiFilter, OldestPseudonymIsForgottenPastTheLimit) {
  const PiiFilter filter({"v[0-9]+"});
  std::string text;
  // The bound is inclusive, so this names one value more than the limit and the last of them
  // pushes out v0.
  for (std::size_t i = 0; i <= kMaxPseudonyms; ++i) text += "v" + std::to_string(i) + " ";
  const std::string filtered = filter.filter_message(text, PrivacyMode::Pseudonymize);
  // The letters given early in the message are not disturbed by the eviction near its end. The
  // counter is not wound back either, so a forgotten value returns under new letters, not its old
  // ones.
  EXPECT_TRUE(filtered.starts_with("[Custom_0-A] [Custom_0-B] ")) << filtered.substr(0, 40);
  // v0 was evicted: it now gets the letters of the 10,002nd value.
  EXPECT_EQ(filter.filter_message("v0", PrivacyMode::Pseudonymize),
            "[Custom_0-" + pseudonym_letters(static_cast<std::uint32_t>(kMaxPseudonyms) + 1) + "]");
  // Naming v0 again evicted v1, the oldest then; v2 is still known.
  EXPECT_EQ(filter.filter_message("v2", PrivacyMode::Pseudonymize), "[Custom_0-C]");
}

TEST(PiiFilter, ConcurrentFirstSightingsShareOnePlaceholder) {
  const PiiFilter filter({});
  std::vector<std::string> results(8);
  {
    // The inner scope joins the threads before the results are read. Each thread writes its own
    // element, so the vector needs no lock.
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < results.size(); ++i) {
      threads.emplace_back([&, i] { results[i] = filter.filter_message("x@y.io", PrivacyMode::Pseudonymize); });
    }
  }
  for (const auto& r : results) EXPECT_EQ(r, "[Email-A]");
  // B shows that the eight racing calls used up just one letter.
  EXPECT_EQ(filter.filter_message("z@y.io", PrivacyMode::Pseudonymize), "[Email-B]");
}

}  // namespace
}  // namespace corvexa::runtime
