#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/fs.h"
#include "kernel/registry/identity_front_matter.h"
#include "support/temp_dir.h"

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

TEST(IdentityFrontMatter, NameFollowsARenameOnlyWhereItHeldTheOldName) {
  struct Case {
    std::string text;
    std::optional<std::string> expected;  // none: the file is left alone
  };
  const Case cases[] = {
      // A byte-order mark and CRLF endings stay; only the value changes.
      {"\xEF\xBB\xBF---\r\nname: old\r\nvibe: x\r\n---\r\nname: old\r\n",
       "\xEF\xBB\xBF---\r\nname: new\r\nvibe: x\r\n---\r\nname: old\r\n"},
      // Quoted and padded values are unquoted; blanks before the colon match.
      {"---\nname :   \"old\"  \n---\n", "---\nname: new\n---\n"},
      {"---\nname: 'old'\n---\n", "---\nname: new\n---\n"},
      // Mismatched quotes, a name set by hand, an indented key, a key only
      // below the block, an unclosed block, no block: untouched.
      {"---\nname: \"old'\n---\n", std::nullopt},
      {"---\nname: Someone\n---\n", std::nullopt},
      {"---\n  name: old\n---\n", std::nullopt},
      {"---\nvibe: x\n---\nname: old\n", std::nullopt},
      {"---\nname: old\n", std::nullopt},
      {" ---\nname: old\n---\n", std::nullopt},
      // Only the first name line counts.
      {"---\nname: other\nname: old\n---\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(with_renamed_front_matter(c.text, "old", "new"), c.expected) << c.text;
  EXPECT_EQ(with_renamed_front_matter("---\nname: old\n---\n", "old", ""), "---\nname:\n---\n");
}

TEST(IdentityFrontMatter, ReconcileRewritesTheFileAndRefusesLinksAndLineBreaks) {
  testing::TempDir dir;
  const auto workspace = dir.path() / "ws";
  std::filesystem::create_directories(workspace / ".identity");
  const auto file = workspace / ".identity" / "IDENTITY.md";
  ASSERT_TRUE(core::atomic_write(file, "---\nname: old\n---\nbody\n"));
  EXPECT_FALSE(reconcile_identity_name(workspace, "old", "new\nvibe: evil"));
  EXPECT_FALSE(reconcile_identity_name(workspace, "old", "old"));
  EXPECT_TRUE(reconcile_identity_name(workspace, "old", "new"));
  EXPECT_EQ(*core::read_file(file), "---\nname: new\n---\nbody\n");
  EXPECT_FALSE(reconcile_identity_name(workspace, "old", "newer")) << "the file no longer names the old name";

  // A linked .identity folder is not followed.
  const auto linked = dir.path() / "linked";
  std::filesystem::create_directories(linked);
  std::filesystem::create_directory_symlink(workspace / ".identity", linked / ".identity");
  EXPECT_FALSE(reconcile_identity_name(linked, "new", "other"));
  EXPECT_EQ(*core::read_file(file), "---\nname: new\n---\nbody\n");
}

}  // namespace
}  // namespace corvexa::kernel
