#include <gtest/gtest.h>

#include <string>

#include "kernel/registry/identity_front_matter.h"

namespace corvexa::kernel {
namespace {

types::RadurPersonality fields(std::optional<std::string> archetype, std::optional<std::string> vibe,
                               std::optional<std::string> greeting) {
  return {std::move(archetype), std::move(vibe), std::move(greeting)};
}

TEST(IdentityFrontMatter, RewritesOnlyTheGivenKeysInTheBlock) {
  struct Case {
    std::string text;
    types::RadurPersonality personality;
    std::string expected;
  };
  const Case cases[] = {
      // Replaced in place, missing keys added before the closing fence,
      // other keys and the body kept.
      {"---\nname: a\nvibe: old\n---\nbody vibe: x\n", fields("sage", "new", std::nullopt),
       "---\nname: a\nvibe: new\narchetype: sage\n---\nbody vibe: x\n"},
      // An empty value is the bare key; a similar key is not the key.
      {"---\nvibes: x\nvibe: y\n---\n", fields(std::nullopt, "", std::nullopt), "---\nvibes: x\nvibe:\n---\n"},
      // Fences with trailing blanks still count; CRLF is kept.
      {"--- \r\nvibe: a\r\n---\t\r\n", fields(std::nullopt, std::nullopt, "warm"),
       "--- \r\nvibe: a\r\ngreeting_style: warm\r\n---\t\r\n"},
      // No block: one goes on top, after a byte-order mark.
      {"\xEF\xBB\xBF# Me\n", fields("x", std::nullopt, std::nullopt), "\xEF\xBB\xBF---\narchetype: x\n---\n# Me\n"},
      {"", fields(std::nullopt, "v", std::nullopt), "---\nvibe: v\n---\n"},
  };
  for (const auto& c : cases) {
    const auto out = with_personality_front_matter(c.text, c.personality);
    ASSERT_TRUE(out) << c.text;
    EXPECT_EQ(*out, c.expected) << c.text;
  }
  const auto unclosed = with_personality_front_matter("---\nvibe: a\n", fields(std::nullopt, "b", std::nullopt));
  ASSERT_FALSE(unclosed);
  EXPECT_EQ(unclosed.error().kind(), types::CorvexaError::Kind::Conflict);
}

}  // namespace
}  // namespace corvexa::kernel
