// The `[privacy]` section reaches every turn of the kernel: personal data
// leaves for the provider redacted or pseudonymised, and a value keeps one
// pseudonym across the turns of a session (one map per session, not per
// turn), while a reload's new section applies from the next message.

#include <gtest/gtest.h>

#include <string>

#include "kernel/kernel_fixture.h"
#include "types/config/kernel_config.h"

namespace corvexa::kernel {
namespace {

// Sends messages holding this address through a kernel and inspects what the fake provider
// received, with the privacy mode off, redacting or pseudonymising. The turn tests queue one reply
// per message before sending, then read the recorded requests in order. The last test starts no
// kernel and only reads the section from TOML.
constexpr std::string_view kEmail = "ada.lovelace@example.org";

class PrivacyTurnTest : public testing::KernelTest {
 protected:
  // The first "[Email-...]" pseudonym of `text`, or empty.
  static std::string pseudonym_in(const std::string& text) {
    // A missing opening and a missing closing bracket both leave end at npos, so one check covers
    // both. In "Mail [Email-A] now" begin is 5 and end 13, and the added 1 keeps the bracket,
    // giving 9 characters.
    const auto begin = text.find("[Email-");
    const auto end = begin == std::string::npos ? begin : text.find(']', begin);
    return end == std::string::npos ? std::string() : text.substr(begin, end - begin + 1);
  }
};

TEST_F(PrivacyTurnTest, PseudonymsHoldAcrossTheTurnsOfASession) {
  // The pattern is unescaped twice, by C++ and then by TOML, so four backslashes here reach the
  // regex as one.
  boot_kernel("[privacy]\nmode = \"pseudonymize\"\nredact_patterns = [\"\\\\bCUSTOM_ID_\\\\d+\\\\b\"]\n");
  EXPECT_EQ(kernel_->config_snapshot()->privacy.mode, types::PrivacyMode::Pseudonymize);
  const auto id = spawn();
  server_.enqueue_chat("Noted.");
  server_.enqueue_chat("Noted again.");
  ASSERT_TRUE(kernel_->send_message(id, "Mail " + std::string(kEmail) + " about CUSTOM_ID_42"));
  ASSERT_TRUE(kernel_->send_message(id, "Remind " + std::string(kEmail)));

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string first = last_user_text(requests[0]);
  const std::string second = last_user_text(requests[1]);
  for (const std::string& text : {first, second}) {
    EXPECT_EQ(text.find(kEmail), std::string::npos) << text;
  }
  EXPECT_EQ(first.find("CUSTOM_ID_42"), std::string::npos) << first;
  const std::string a = pseudonym_in(first);
  // Without this check, two messages lacking any pseudonym would compare equal below and pass.
  ASSERT_FALSE(a.empty()) << first;
  EXPECT_EQ(pseudonym_in(second), a) << "one value, one pseudonym for the whole session";
}

TEST_F(PrivacyTurnTest, TheModeOfTheLiveSectionAppliesToTheNextMessage) {
  const auto id = spawn();
  server_.enqueue_chat("One.");
  server_.enqueue_chat("Two.");
  ASSERT_TRUE(kernel_->send_message(id, "Write to " + std::string(kEmail)));
  // Edits a copy and swaps it in whole; the agent was spawned before the swap, so the new mode
  // must reach an agent that already exists.
  types::KernelConfig changed = *kernel_->config_snapshot();
  changed.privacy.mode = types::PrivacyMode::Redact;
  kernel_->replace_config(std::move(changed));
  ASSERT_TRUE(kernel_->send_message(id, "Write to " + std::string(kEmail)));

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  // Seeing the plain address here shows that the later redaction comes from the replaced section.
  EXPECT_NE(last_user_text(requests[0]).find(kEmail), std::string::npos) << "off by default";
  const std::string redacted = last_user_text(requests[1]);
  EXPECT_EQ(redacted.find(kEmail), std::string::npos) << redacted;
  EXPECT_NE(redacted.find("[REDACTED]"), std::string::npos) << redacted;
}

TEST(PrivacySection, ReadsAsItsTypedRecord) {
  struct Case {
    std::string toml;
    bool ok;
    types::PrivacyMode mode;
    std::size_t patterns;
  };
  // An unknown key is ignored, but a mode in the wrong case or of the wrong type fails the whole
  // read instead of falling back to Off. The lone "(" is no valid regex and still counts, so
  // reading does not reject bad patterns.
  const std::vector<Case> cases = {
      {"", true, types::PrivacyMode::Off, 0},
      {"[privacy]\nmode = \"redact\"\nextra = 1\n", true, types::PrivacyMode::Redact, 0},
      {"[privacy]\nredact_patterns = [\"a+\", \"(\"]\n", true, types::PrivacyMode::Off, 2},
      {"[privacy]\nmode = \"Redact\"\n", false, types::PrivacyMode::Off, 0},
      {"[privacy]\nmode = 3\n", false, types::PrivacyMode::Off, 0},
  };
  for (const Case& c : cases) {
    auto read = types::kernel_config_from_toml(c.toml);
    ASSERT_EQ(read.has_value(), c.ok) << c.toml;
    // A failed read holds no record to look into; the mode and pattern count in those rows are
    // never compared.
    if (!read) continue;
    EXPECT_EQ(read->privacy.mode, c.mode) << c.toml;
    EXPECT_EQ(read->privacy.redact_patterns.size(), c.patterns) << c.toml;
  }
}

}  // namespace
}  // namespace corvexa::kernel
