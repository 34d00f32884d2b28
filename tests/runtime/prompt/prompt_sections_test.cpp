/*
 * Tests the text builders behind an agent's prompt by comparing their output with exact strings.
 * Granted tool names go in and a grouped catalogue with short hints comes out. Two small text
 * helpers cap and clean strings, and remembered items become bullets under a character budget.
 * That budget is tracked through a counter the caller passes in, which must agree with the length
 * of the text produced. Lengths are counted in characters, not bytes, so the inputs include
 * accented letters and the three-byte ellipsis of the cut marker.
 */
#include "runtime/prompt/prompt_sections.h"

#include <gtest/gtest.h>

#include <fmt/core.h>

namespace corvexa::runtime {
using namespace corvexa::runtime::prompt;
namespace {

// The grants arrive with web_fetch first, yet the headings come out as Files, MCP, Other, Skills,
// Web. Within a heading the grant order stays, so notify_owner comes before "*". A name without a
// known hint is printed bare, and no grants give an empty string instead of a lone heading.
TEST(ToolCatalogueTest, CategoriesInByteOrderWithHints) {
  const std::vector<std::string> granted = {"web_fetch", "notify_owner", "skill_read_file", "mcp_github_issue",
                                            "file_read", "*"};
  const std::string section = build_tool_catalogue_section(granted, {});
  EXPECT_EQ(section,
            "## Your Tools\nYou have access to these capabilities:\n"
            "\n**Files**: file_read (read file contents)"
            "\n**MCP**: mcp_github_issue"
            "\n**Other**: notify_owner, *"
            "\n**Skills**: skill_read_file"
            "\n**Web**: web_fetch (fetch a URL and get its content as markdown)");
  EXPECT_EQ(build_tool_catalogue_section({}, {}), "");
}

// A hint is the first sentence of the description with line breaks turned into spaces. A sentence
// of 100 characters is cut to 80 plus "...", and "..." alone leaves no hint, so the name stands
// without brackets.
TEST(ToolCatalogueTest, HintsFromDescriptions) {
  const std::map<std::string, std::string> descriptions = {
      {"two", "First sentence here. Second one."},
      {"dots", "..."},
      {"long", std::string(100, 'a') + ". Rest"},
      {"lines", "Line one\nline two. More"},
  };
  const std::vector<std::string> granted = {"two", "dots", "long", "lines"};
  const std::string section = build_tool_catalogue_section(granted, descriptions);
  EXPECT_NE(section.find("two (First sentence here)"), std::string::npos) << section;
  EXPECT_NE(section.find(", dots,"), std::string::npos) << section;
  EXPECT_NE(section.find("long (" + std::string(80, 'a') + "...)"), std::string::npos) << section;
  EXPECT_NE(section.find("lines (Line one line two)"), std::string::npos) << section;
}

TEST(ToolCatalogueTest, LazyLoadingNoteOnlyWithToolLoad) {
  const std::vector<std::string> search_only = {"tool_search"};
  EXPECT_EQ(build_tool_catalogue_section(search_only, {}).find("Lazy Tool Loading"), std::string::npos);
  const std::vector<std::string> load = {"tool_load"};
  EXPECT_TRUE(build_tool_catalogue_section(load, {}).ends_with(kLazyToolLoading));
}

TEST(PromptTextTest, CapAndSanitize) {
  EXPECT_EQ(cap_str("héllo", 5), "héllo");
  EXPECT_EQ(cap_str("héllo", 4), "héll...");
  // "é" takes bytes 1 and 2, so index 2 falls inside it and moves up to 3. An index past the end
  // gives the byte length, 6.
  EXPECT_EQ(char_boundary_at("héllo", 2), 3u);
  EXPECT_EQ(char_boundary_at("héllo", 9), 6u);
  // Zero-width and control characters vanish, a run of whitespace becomes one space, the ends are
  // trimmed, and square brackets turn into round ones, so the text can't imitate a bracketed
  // marker.
  EXPECT_EQ(sanitize_for_prompt("  a\u200b\t\n b [x]\x01 ", 64), "a b (x)");
  EXPECT_EQ(sanitize_for_prompt("\u200b\u200d\ufeff", 64), "");
  EXPECT_EQ(sanitize_for_prompt("abcdef", 3), "abc...");
}

TEST(MemoryBulletsTest, LongItemsAreCutAndCountedAgainstTheBudget) {
  // Each 600-character text is cut hard to 487 characters and the marker.
  const std::vector<MemoryItem> items(12, MemoryItem{"", std::string(600, 'x')});
  // The marker with its leading space is 13 characters, so the item is 487 + 13 = 500 and the
  // whole bullet, with "- " and the newline, is 503.
  const std::string bullet = "- " + std::string(487, 'x') + " […truncated]\n";
  const std::string block = recalled_memory_block(items);
  std::string ten;
  for (int i = 0; i < 10; ++i) ten += bullet;
  EXPECT_EQ(block, std::string(kMemoryIntro) + ten + "\n(2 further remembered details are not shown here.)\n");
  // A tighter budget: the third bullet gets only the room left, the fourth
  // none (below 80 characters).
  std::size_t spent = 0;
  // Two full bullets use 2 * 503 = 1006 characters, which leaves 194 for the third.
  const MemoryBullets tight = fill_memory_bullets(items, 10, 1'200, spent);
  EXPECT_EQ(tight.shown, 3u);
  EXPECT_EQ(spent, 1'200u);
  EXPECT_EQ(spent, char_count(tight.text));
}

// The text has 652 characters. A sentence ends after 351, so the cut falls there and not at the
// hard limit of 487. A label that is empty once cleaned is left out together with its brackets.
TEST(MemoryBulletsTest, CutsAtSentenceEndsAndLabelsAreCleaned) {
  std::size_t spent = 0;
  const std::string text = std::string(350, 'a') + ". " + std::string(300, 'b');
  const std::vector<MemoryItem> items = {{"[pref]\u200b", text}, {"\u200b\u200c", "short"}};
  const MemoryBullets bullets = fill_memory_bullets(items, 10, kMemoryBudgetChars, spent);
  EXPECT_EQ(bullets.shown, 2u);
  EXPECT_TRUE(bullets.text.starts_with("- [(pref)] " + std::string(350, 'a') + ". […truncated]\n")) << bullets.text;
  EXPECT_TRUE(bullets.text.ends_with("\n- short\n"));
  EXPECT_EQ(spent, char_count(bullets.text));
}

TEST(MemoryBulletsTest, TwoClassesShareOneBudget) {
  EXPECT_EQ(format_memory_items_by_class({}, {}, std::nullopt), "");
  std::vector<MemoryItem> facts(12, MemoryItem{"", std::string(400, 'f')});
  std::vector<MemoryItem> dialogue(4, MemoryItem{"", std::string(400, 'd')});
  EXPECT_EQ(format_memory_items_by_class(facts, dialogue, 150), format_memory_items_by_class(facts, dialogue, 100));
  const std::string section = format_memory_items_by_class(facts, dialogue, std::nullopt);
  // Facts stop near 70% of the budget, so dialogue still gets room after them.
  const std::size_t first_dialogue = section.find("- d");
  // Without this check a missing dialogue bullet would give npos, the largest value, and the order
  // test below would pass for nothing.
  ASSERT_NE(first_dialogue, std::string::npos);
  EXPECT_LT(section.find("- f"), first_dialogue);
  EXPECT_NE(section.find("further remembered details are not shown here."), std::string::npos);
  // The 80 extra characters leave room for the closing line that counts the hidden items, which
  // isn't charged to the budget.
  EXPECT_LE(char_count(section), char_count(kMemoryIntro) + kMemoryBudgetChars + 80);
}

}  // namespace
}  // namespace corvexa::runtime
