/*
 * Checks the text that build_system_prompt assembles from a PromptContext, along with the helpers
 * that pick out granted tools, clean identities and build the canonical-context message. One test
 * compares a whole prompt with a stored golden text; the others fill in a few context fields and
 * search the result for exact fragments, so headings, blank lines and punctuation are part of what
 * is pinned. Several tests reuse one context and rebuild after changing a field, so the fields set
 * earlier still apply and the order of the statements matters.
 */
#include "runtime/prompt/prompt_builder.h"

#include <gtest/gtest.h>

#include <fmt/core.h>

#include "support/typical_agent_prompt.h"

namespace corvexa::runtime {
using namespace corvexa::runtime::prompt;
namespace {

// The check is an EXPECT because gtest's ASSERT macros need a function returning void. On a miss
// the caller still receives npos, the largest size_t, and the test carries on.
std::size_t at(const std::string& text, std::string_view needle) {
  const std::size_t found = text.find(needle);
  EXPECT_NE(found, std::string::npos) << needle;
  return found;
}

TEST(SystemPromptTest, TypicalAgentGolden) {
  // The comparison is exact, so a deliberate change to wording or spacing in a section this
  // context produces has to be made in kTypicalAgentPrompt as well.
  EXPECT_EQ(build_system_prompt(testing::typical_agent_context()), testing::kTypicalAgentPrompt);
}

TEST(SystemPromptTest, IdentityFromNameAndDescriptionOrBasePrompt) {
  PromptContext c;
  c.radur_name = "scout";
  c.radur_description = "Finds things.";
  c.granted_tools = {"memory_store"};
  const std::string built = build_system_prompt(c);
  EXPECT_TRUE(built.starts_with("You are scout, an AI agent running inside the Corvexa Radur OS.\nFinds things.\n\n"));
  // Nothing recalled: the memory section is the guide alone.
  EXPECT_NE(built.find("memory_store for future use.\n\n## User Profile\n"), std::string::npos);
  // A base prompt takes the place of the generated identity, description included, even though the
  // name and description are still set.
  c.base_system_prompt = "Custom.";
  const std::string custom = build_system_prompt(c);
  EXPECT_TRUE(custom.starts_with("Custom.\n\n## Tool Call Behavior"));
  EXPECT_EQ(custom.find("Finds things."), std::string::npos);
}

// The memory guide and the user-profile instruction name the key-value
// memory tools; an agent not offered them reads neither instruction.
TEST(SystemPromptTest, MemoryInstructionsOnlyWithTheMemoryTools) {
  PromptContext c;
  c.radur_name = "scout";
  c.granted_tools = {"file_read"};
  const std::string without = build_system_prompt(c);
  EXPECT_EQ(without.find("## Memory"), std::string::npos);
  EXPECT_EQ(without.find("memory_list"), std::string::npos);
  EXPECT_EQ(without.find("memory_store"), std::string::npos);
  EXPECT_NE(without.find("## User Profile\n"), std::string::npos);

  // Recalled memories are shown even when no memory tool is granted; only the instructions that
  // name the tools stay out.
  c.recalled_memories = {{"", "Likes tea."}};
  const std::string recalled = build_system_prompt(c);
  EXPECT_NE(recalled.find("Likes tea."), std::string::npos);
  EXPECT_EQ(recalled.find("memory_list"), std::string::npos);

  c.granted_tools = {"memory_list"};
  EXPECT_NE(build_system_prompt(c).find("Always call memory_list first"), std::string::npos);
  EXPECT_TRUE(is_memory_guide_tool("memory_recall"));
  EXPECT_FALSE(is_memory_guide_tool("memory_semantic_search"));
}

TEST(SystemPromptTest, SubagentKeepsOnlyItsSections) {
  PromptContext c = testing::typical_agent_context();
  c.is_subagent = true;
  c.granted_tools.push_back("notify_owner");
  c.active_goals = {{"g1", "Ship", "active", 40}};
  c.mcp_summary = "  github: 3 tools \n";
  c.skill_summary = "- pdf: reads PDFs";
  c.skill_count = 1;
  c.dynamic_sections = {{"prov", "Notes", "  body  "}};
  const std::string p = build_system_prompt(c);
  const std::vector<std::string_view> order = {
      "You are", "## Current Date", "## Your Tools", "## Memory", "## Skills", "## Connected Tool Servers (MCP)\ngithub: 3 tools\n\n",
      "## Active Goals", "- [active 40%] Ship (goal_id: g1)\n", "## Output Channels", "## Operational Guidelines",
      "## Provider-Supplied Context", "### Notes (provider: prov)\nbody"};
  std::size_t last = 0;
  // Each needle is searched from the start of the prompt, so its first occurrence must not come
  // before that of the previous needle. A missing needle sets last to npos, which makes the
  // following needles that are found fail too; the first failure is the one to read.
  for (std::string_view needle : order) {
    const std::size_t found = at(p, needle);
    EXPECT_GE(found, last) << needle;
    last = found;
  }
  for (std::string_view absent : {"## Tool Call Behavior", "## Safety", "## User Profile", "## Channel", "## Workspace",
                                   "## Peer Agents", "## Live Context", "## First-Run Protocol"}) {
    EXPECT_EQ(p.find(absent), std::string::npos) << absent;
  }
}

TEST(SystemPromptTest, ChannelLimitsSendersAndMediaGuidance) {
  PromptContext c;
  c.radur_name = "helper";
  c.granted_tools = {"channel_send"};
  c.channel_type = "Slack";
  // Covers cleaning and cutting together: double quotes become single, the newline becomes a
  // space, and the result stops at 80 characters without an ellipsis. "Bo 'B' Smith" takes 12 of
  // them, which leaves room for 68 of the 100 x's.
  c.sender_display_name = std::string("Bo \"B\"\nSmith") + std::string(100, 'x');
  c.sender_id = "U1";
  c.is_group = true;
  std::string p = build_system_prompt(c);
  EXPECT_NE(p.find("You are responding via Slack. Keep messages under 4096 chars.\nUse markdown formatting where "
                   "supported."),
            std::string::npos);
  const std::string name = std::string("Bo 'B' Smith") + std::string(68, 'x');
  EXPECT_NE(p.find("\nThe current message is from user \"" + name + "\" (platform ID: U1)."), std::string::npos);
  EXPECT_NE(p.find("This message is from a group chat."), std::string::npos);
  EXPECT_EQ(p.find("@mentioned directly"), std::string::npos);
  EXPECT_NE(p.find("with channel=\"Slack\" and recipient=\"U1\""), std::string::npos);

  // The padded channel name must still select the background-run text, so surrounding spaces are
  // ignored. is_group remains true from above, and was_mentioned now adds the sentence that was
  // absent before.
  c.channel_type = " cron ";
  c.was_mentioned = true;
  p = build_system_prompt(c);
  EXPECT_NE(p.find("This is a background run"), std::string::npos);
  EXPECT_NE(p.find(" You were @mentioned directly — respond to this message."), std::string::npos);
  c.channel_type = "WebUI";
  EXPECT_NE(build_system_prompt(c).find("You are on the Corvexa web interface."), std::string::npos);
  // Lowercase "slack" gets its own limit of 4000 and the mrkdwn hint, while "Slack" above fell
  // back to the general 4096 text. With no sender id, the channel_send guidance has no recipient
  // to name and goes straight to its options.
  c.channel_type = "slack";
  c.sender_id.reset();
  p = build_system_prompt(c);
  EXPECT_NE(p.find("Keep messages under 4000 chars.\nUse Slack mrkdwn"), std::string::npos);
  EXPECT_NE(p.find("use the `channel_send` tool. Set `image_url`"), std::string::npos);
  c.granted_tools.clear();
  EXPECT_EQ(build_system_prompt(c).find("channel_send"), std::string::npos);
}

TEST(SystemPromptTest, SkillListings) {
  PromptContext c;
  c.skill_summary = "  - pdf: reads PDFs\nnot a skill\n- plain\r\n";
  // Ten skills is the largest count that still lists the summary in full, where lines that are not
  // bullets are kept.
  c.skill_count = 10;
  std::string p = build_system_prompt(c);
  EXPECT_NE(p.find("<available_skills>\n- pdf: reads PDFs\nnot a skill\n- plain\n</available_skills>"),
            std::string::npos);
  // From eleven skills on, only names are listed: the text after the colon goes, "not a skill" is
  // dropped for lacking a bullet, and the carriage return after "plain" is trimmed.
  c.skill_count = 11;
  p = build_system_prompt(c);
  EXPECT_NE(p.find("## Skills\nAvailable skills: pdf, plain\nUse `skill_read_file`"), std::string::npos);
  EXPECT_NE(p.find("### Skill Evolution"), std::string::npos);
  c.skill_summary.clear();
  // Names run from s0 to s200. The compact list stops after 200 of them, at s199, and reports the
  // one left over.
  for (int i = 0; i < 201; ++i) c.skill_summary += fmt::format("- s{}: d\n", i);
  c.skill_count = 201;
  p = build_system_prompt(c);
  EXPECT_NE(p.find(", s199 … (1 more — use `skill_list` to browse all 201)\n"), std::string::npos);
}

TEST(SystemPromptTest, WorkspaceFilesFirstRunAndLiveContext) {
  PromptContext c;
  c.workspace_path = "/w";
  // The fenced block is removed from the persona, and the newlines left around the gap shrink to a
  // single blank line.
  c.soul_md = "Calm.\n```\ncode\n```\n\n\n\nWarm.";
  c.bootstrap_md = "Ask for a name.";
  c.context_md = std::string(9'000, 'c');
  // The only peer has the agent's own name, so it is left out of the list while the text around
  // the list is still written.
  c.peer_agents = {{"helper", "running", "m"}};
  c.radur_name = "helper";
  std::string p = build_system_prompt(c);
  EXPECT_NE(p.find("## Workspace\nWorkspace: /w\n\n## Persona\nEmbody this identity in your tone and communication "
                   "style. Be natural, not stiff or generic.\nCalm.\n\nWarm."),
            std::string::npos);
  EXPECT_NE(p.find("## First-Run Protocol\nAsk for a name."), std::string::npos);
  EXPECT_NE(p.find("each turn and may change between messages.\n\n" + std::string(8'000, 'c') + "..."),
            std::string::npos);
  EXPECT_NE(p.find("These agents are running alongside you:\n\nYou can communicate"), std::string::npos);
  // A remembered user_name ends the first-run protocol although bootstrap_md is still set.
  c.recalled_memories = {{"user_name", "Ann"}};
  EXPECT_EQ(build_system_prompt(c).find("## First-Run Protocol"), std::string::npos);
}

TEST(SystemPromptTest, ProviderSectionsAndCanonicalContext) {
  PromptContext c;
  // A section whose body is only whitespace is skipped, and with no other section the group
  // heading goes too.
  c.dynamic_sections = {{"p1", "", "   "}};
  EXPECT_EQ(build_system_prompt(c).find("## Provider-Supplied Context"), std::string::npos);
  // Line breaks in the provider name become spaces, and "##" in a heading is reduced to "#", so
  // supplied text cannot open a section at the prompt's own level.
  c.dynamic_sections = {{"p\n1", " ## Head\r ", " text "}};
  EXPECT_TRUE(build_system_prompt(c).ends_with("### # Head (provider: p 1)\ntext"));

  // One character over the limit: 2000 are kept and "..." is added after them.
  c.canonical_context = std::string(2'001, 'h');
  EXPECT_EQ(build_canonical_context_message(c), "[Previous conversation context]\n" + std::string(2'000, 'h') + "...");
  c.is_subagent = true;
  EXPECT_EQ(build_canonical_context_message(c), std::nullopt);
  c.is_subagent = false;
  c.canonical_context = "";
  EXPECT_EQ(build_canonical_context_message(c), std::nullopt);
}

TEST(SystemPromptTest, GrantedToolsFromDefinitions) {
  // The repeated "a" stays in the name list in its original order, while the hint map keeps its
  // last description. The empty description of "b" yields no hint.
  const std::vector<types::ToolDefinition> tools = {
      {"a", "first", Json::object()}, {"b", "", Json::object()}, {"a", "second", Json::object()}};
  const auto [names, descriptions] = collect_granted_tool_names_and_hints(tools);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "a"}));
  EXPECT_EQ(descriptions, (std::map<std::string, std::string>{{"a", "second"}}));
  // The tab turns into a space, the control character disappears, double quotes become single and
  // the ends are trimmed.
  EXPECT_EQ(sanitize_identity("  A\tB\x01\"C\"  "), "A B'C'");
}

// Headings a provider supplies are demoted pair by pair ("####" reads "##"),
// and a persona's runs of blank lines shrink to one, however long the input.
TEST(SystemPromptTest, ProviderHeadingsDemotedAndBlankRunsCollapsed) {
  PromptContext c;
  // Only the heading is demoted; the provider name keeps its "##".
  c.dynamic_sections = {{"p##", "####Deep##er", "body"}};
  c.workspace_path = "/w";
  c.soul_md = "A." + std::string(200'000, '\n') + "B.";
  const std::string p = build_system_prompt(c);
  EXPECT_NE(p.find("### ##Deep#er (provider: p##)\nbody"), std::string::npos);
  EXPECT_NE(p.find("\nA.\n\nB."), std::string::npos);
}

}  // namespace
}  // namespace corvexa::runtime
