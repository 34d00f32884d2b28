// Prompt set-up of a turn: the experiment variant a session lands in, the
// system prompt with its memory and fixed blocks, and the sender tag.

#include "runtime/turn/prompt_setup.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace corvexa::runtime {
using namespace corvexa::runtime::handle;
using namespace corvexa::runtime::prompt;
using namespace corvexa::runtime::turn;
namespace {

// A kernel whose prompt store answers what the test sets.
class PromptKernel : public PromptStore {
 public:
  // The id is noted before the failure check, so a test can see which id was asked for whether the
  // call succeeds or not. A set running_fails wins over whatever running holds.
  std::expected<std::optional<types::PromptExperiment>, types::CorvexaError> get_running_experiment(
      std::string_view radur_id) override {
    asked_for = std::string(radur_id);
    if (running_fails) return std::unexpected(types::CorvexaError::unavailable("Prompt store"));
    return running;
  }
  // Keeps the prompt before it fails, so one test can check both that tracking was attempted with
  // the right text and that its error was handled.
  std::expected<void, types::CorvexaError> auto_track_prompt_version(types::RadurId,
                                                                     std::string_view prompt) override {
    tracked = std::string(prompt);
    if (track_fails) return std::unexpected(types::CorvexaError::unavailable("Prompt store"));
    return {};
  }
  // Holds at most one version. An id that does not match gives an empty optional, which is a
  // successful answer and not an error.
  std::expected<std::optional<types::PromptVersion>, types::CorvexaError> get_prompt_version(
      std::string_view id) override {
    if (version && version->id.to_string() == id) return version;
    return std::nullopt;
  }

  std::optional<types::PromptExperiment> running;
  bool running_fails = false;
  std::optional<types::PromptVersion> version;
  bool track_fails = false;
  std::string asked_for, tracked;
};

// Gives a session whose id, read as one 128-bit big-endian number, leaves the wanted remainder
// modulo 100. For bucket 49 the low byte is (49 + 100 - 76) % 100 = 73, and 76 + 73 = 149 leaves
// 49. For bucket 0 it is 24, and 76 + 24 = 100 leaves 0. Since the top byte is set, code that
// looked at the low byte alone would see 73 in place of 49 and pick the wrong half of a 50/50
// split.
memory::Session session_in_bucket(std::uint8_t bucket) {
  memory::Session s = memory::Session::create(types::RadurId::random());
  core::Uuid::Bytes bytes{};
  bytes[0] = 1;  // 2^120, which is 76 modulo 100: the low byte makes up the rest
  bytes[15] = static_cast<std::uint8_t>((bucket + 100 - 76) % 100);
  s.id = types::SessionId(core::Uuid(bytes));
  return s;
}

// The split and the number of variants are passed separately so that they can disagree: no shares
// at all, more shares than variants, or shares that do not add up to 100.
types::PromptExperiment experiment(std::vector<std::uint8_t> split, std::size_t variants) {
  types::PromptExperiment e;
  e.id = types::ExperimentId::random();
  e.name = "tone";
  e.traffic_split = std::move(split);
  for (std::size_t i = 0; i < variants; ++i) {
    types::ExperimentVariant v;
    v.id = types::ExperimentVariantId::random();
    v.name = "v" + std::to_string(i);
    v.prompt_version_id = types::PromptVersionId::random();
    e.variants.push_back(v);
  }
  return e;
}

TEST(ExperimentSelection, SessionsLandInTheirShareOfTheSplit) {
  struct Case {
    std::vector<std::uint8_t> split;
    std::size_t variants;
    std::uint8_t bucket;
    std::string expected;
  };
  // Shares are added up in order and the first running total above the bucket wins: with {50, 50},
  // 49 falls to v0 and 50 to v1. A zero share takes nobody. Buckets past the total go to the first
  // variant, as 60 and 99 do for {30, 30}, and so does an empty split. With {10, 10, 80} and two
  // variants, buckets 20 and 99 belong to the third share, which has no variant, so the last
  // variant takes them. A share of 200 covers all hundred buckets by itself.
  const std::vector<Case> cases = {
      {{50, 50}, 2, 49, "v0"},  {{50, 50}, 2, 50, "v1"},  {{0, 100}, 2, 0, "v1"},    {{30, 30}, 2, 60, "v0"},
      {{30, 30}, 2, 99, "v0"},  {{}, 3, 42, "v0"},        {{10, 10, 80}, 2, 20, "v1"}, {{10, 10, 80}, 2, 99, "v1"},
      {{200, 200}, 2, 99, "v0"},
  };
  types::RadurManifest manifest;
  manifest.name = "helper";
  for (const Case& c : cases) {
    PromptKernel kernel;
    kernel.running = experiment(c.split, c.variants);
    const memory::Session s = session_in_bucket(c.bucket);
    const ExperimentSelection chosen = select_running_experiment(manifest, s, &kernel, false);
    // Must be fatal, because the next line dereferences the optional.
    ASSERT_TRUE(chosen.context);
    EXPECT_EQ(chosen.context->variant_name, c.expected) << "bucket " << int(c.bucket);
    // The lookup goes by the id in the session; the manifest here carries nothing but a name.
    EXPECT_EQ(kernel.asked_for, s.radur_id.to_string());
  }
}

TEST(ExperimentSelection, NothingWithoutVariantsKernelOrStore) {
  types::RadurManifest manifest;
  const memory::Session s = memory::Session::create(types::RadurId::random());
  EXPECT_FALSE(select_running_experiment(manifest, s, nullptr, false).experiment);
  PromptKernel kernel;
  // An experiment without variants is still handed back, but no context comes with it, so the two
  // fields of the selection have to be checked separately.
  kernel.running = experiment({100}, 0);
  const ExperimentSelection empty = select_running_experiment(manifest, s, &kernel, true);
  EXPECT_FALSE(empty.context);
  EXPECT_TRUE(empty.experiment);
  // Opened just before the failing lookup, so the count of one belongs to that call. A store error
  // costs the turn its experiment and a warning, nothing more.
  testing::LogCapture log(core::log::Level::Warn);
  kernel.running_fails = true;
  EXPECT_FALSE(select_running_experiment(manifest, s, &kernel, false).experiment);
  EXPECT_EQ(log.count("get_running_experiment failed"), 1u);
}

class PromptTest : public ::testing::Test {
 protected:
  PromptTest() {
    manifest_.name = "helper";
    manifest_.model.system_prompt = "Be brief.";
    session_ = memory::Session::create(types::RadurId::random());
  }
  // The request is filled by position and ends in two neighbouring bools, so swapping them would
  // still compile. It holds pointers to the fixture's manifest and session, which means a change a
  // test makes to either shows up in the next build.
  PromptSetup build(std::span<const types::MemoryFragment> memories, bool stable, PromptStore* kernel = nullptr,
                    const ExperimentSelection* selection = nullptr) {
    return build_prompt_setup({memories, kernel, selection, &manifest_, &session_, std::nullopt, stable, false});
  }
  types::RadurManifest manifest_;
  memory::Session session_;
};

// The sizes are byte counts of fixed text that goes out with the prompt, so any edit of a block
// has to change its number here too. With no memories the prompt is the agent's own text, a blank
// line and the two closing blocks set directly against each other; the memory tools block stays
// out.
TEST_F(PromptTest, FixedBlocksHaveTheirExactSizes) {
  EXPECT_EQ(kMemoryToolsBlock.size(), 314u);
  EXPECT_EQ(kFileReceiptsBlock.size(), 214u);
  EXPECT_EQ(kLanguageInstruction.size(), 113u);
  const PromptSetup plain = build({}, false);
  EXPECT_EQ(plain.system_prompt,
            "Be brief.\n\n" + std::string(kFileReceiptsBlock) + std::string(kLanguageInstruction));
  EXPECT_FALSE(plain.memory_section);
  // With nothing remembered the stable form gives no section at all, rather than an empty one.
  EXPECT_FALSE(build({}, true).memory_section);
}

TEST_F(PromptTest, MemoriesGoIntoThePromptOrBesideItInStablePrefixMode) {
  std::vector<types::MemoryFragment> memories(2);
  memories[0].content = "Prefers tea.";
  memories[1].content = "User: hi\nAssistant: hello";
  memories[1].scope = "episodic";  // raw dialogue
  const PromptSetup inline_setup = build(memories, false);
  const std::string& prompt = inline_setup.system_prompt;
  const auto block = prompt.find(kMemoryToolsBlock);
  ASSERT_NE(block, std::string::npos);
  const auto tea = prompt.find("- Prefers tea.");
  const auto dialogue = prompt.find("- User: hi");
  // A failed find gives npos, the largest value of its type. As each memory must lie below the
  // part that follows it, a memory missing from the prompt fails this chain as well.
  EXPECT_LT(block, tea);
  EXPECT_LT(tea, dialogue);  // facts before raw dialogue
  EXPECT_LT(dialogue, prompt.find(kFileReceiptsBlock));

  const PromptSetup stable = build(memories, true);
  ASSERT_TRUE(stable.memory_section);
  EXPECT_NE(stable.memory_section->find("- Prefers tea."), std::string::npos);
  // The system prompt must be byte for byte the one built without memories. That is what keeps the
  // prefix stable from turn to turn while the remembered facts change beside it.
  EXPECT_EQ(stable.system_prompt, build({}, false).system_prompt);
}

TEST_F(PromptTest, VariantPromptReplacesTheManifestsAndTrackingFailureIsLogged) {
  PromptKernel kernel;
  kernel.track_fails = true;
  ExperimentSelection selection;
  selection.experiment = experiment({100}, 1);
  const auto& variant = selection.experiment->variants[0];
  // The context names the variant by id. The builder finds that id among the experiment's
  // variants, takes its prompt_version_id and asks the store for the version, so all three ids
  // must agree for the variant's text to be used.
  selection.context = ExperimentContext{variant.name, {}, selection.experiment->id, variant.id};
  types::PromptVersion version;
  version.id = variant.prompt_version_id;
  version.system_prompt = "Be playful.";
  kernel.version = version;
  testing::LogCapture log(core::log::Level::Warn);
  const PromptSetup setup = build({}, false, &kernel, &selection);
  EXPECT_TRUE(setup.system_prompt.starts_with("Be playful.\n\n## File receipts"));
  // What gets tracked is the manifest's prompt, even on a turn that runs with the variant's text.
  EXPECT_EQ(kernel.tracked, "Be brief.");
  EXPECT_EQ(log.count("auto_track_prompt_version failed"), 1u);
  // A variant id the experiment does not list keeps the manifest's prompt.
  selection.context->variant_id = types::ExperimentVariantId::random();
  EXPECT_TRUE(build({}, false, &kernel, &selection).system_prompt.starts_with("Be brief."));
}

// Only the system messages a session opens with are its seeded context: a
// system note written later in the conversation is not.
TEST_F(PromptTest, TheSessionsOpeningSystemMessagesLeadThePrompt) {
  using types::Message;
  struct Case {
    std::string label;
    std::vector<Message> messages;
    std::optional<std::string> seeded;
  };
  // The first byte of the two-byte character is the last one that fits and the second lies past
  // the cap. Cutting at the cap itself would leave half a character, so the text ends one byte
  // earlier.
  const std::string wide = std::string(kMaxSeededContextBytes - 1, 'w') + "\xC3\xA9";  // straddles the cap
  // Blocks are joined by one blank line and an empty one adds no separator, so "A", "" and "B"
  // give "A\n\nB". The first message that is not a system message ends the run.
  const std::vector<Case> cases{
      {"an empty session", {}, std::nullopt},
      {"a conversation without seeding", {Message::user("Hi"), Message::system("approval note")}, std::nullopt},
      {"blocks then the conversation",
       {Message::system("A"), Message::system(""), Message::system("B"), Message::user("Hi"), Message::system("late")},
       "A\n\nB"},
      {"a seeded text past the cap is cut before the split character",
       {Message::system(wide), Message::system("dropped")},
       std::string(kMaxSeededContextBytes - 1, 'w')},
  };
  PromptKernel kernel;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    session_.messages = c.messages;
    EXPECT_EQ(seeded_session_context(session_), c.seeded);
    const std::string prompt = build({}, false, &kernel).system_prompt;
    EXPECT_TRUE(prompt.starts_with(c.seeded ? *c.seeded + "\n\nBe brief.\n\n" : "Be brief.\n\n")) << prompt;
    EXPECT_EQ(kernel.tracked, "Be brief.") << "the tracked version is the agent's own prompt";
  }
}

TEST(MemorySection, LongTextsAreCutAtASentenceAndOverflowIsCounted) {
  using Item = std::pair<std::string, std::string>;
  // The text is 702 bytes long and its one sentence end comes after 401. The cut goes back to that
  // point, so none of the second sentence is left.
  const std::vector<Item> one = {{"", std::string(400, 'a') + ". " + std::string(300, 'b')}};
  const std::string cut = format_memory_items_by_class(one, {}, std::nullopt);
  EXPECT_NE(cut.find("- " + std::string(400, 'a') + ". […truncated]\n"), std::string::npos);
  EXPECT_EQ(cut.find("bb"), std::string::npos);

  std::vector<Item> many(50, Item{"", std::string(100, 'm')});
  const std::string section = format_memory_items_by_class(many, {}, std::nullopt);
  // Of the 50 entries 40 are shown, and the closing line counts the other 10.
  EXPECT_TRUE(section.ends_with("\n(10 further remembered details are not shown here.)\n"));
  // A share above 100 counts as 100: the facts may use the whole budget.
  EXPECT_EQ(format_memory_items_by_class(many, {}, 150), format_memory_items_by_class(many, {}, 100));
  EXPECT_EQ(format_memory_items_by_class({}, {}, std::nullopt), "");
}

TEST(SenderPrefix, LabelsAreSanitisedAndSystemChannelsHaveNone) {
  struct Case {
    std::optional<std::string> channel, display, user_id;
    std::optional<std::string> expected;
  };
  // Brackets, colons and line breaks would let a name imitate the end of its own label, so they
  // are dropped or turned into spaces: "[Bob]:\nSmith" becomes "Bob Smith". A name with nothing
  // left becomes "user", and an empty display name gives way to the user id. The channel is
  // compared without regard to case or outer blanks, as "CRON " shows. The bytes C2 85 are the
  // control character U+0085, which counts as a line break too.
  const std::vector<Case> cases = {
      {std::nullopt, "  \t[Bob]:\nSmith ", std::nullopt, "[Bob Smith]: "},
      {std::nullopt, ":[]::", std::nullopt, "[user]: "},
      {std::nullopt, std::nullopt, "", "[user]: "},
      {std::nullopt, "", "u-42", "[u-42]: "},
      {"CRON ", "Ann", std::nullopt, std::nullopt},
      {"webui", "Ann", std::nullopt, std::nullopt},
      {"telegram", std::nullopt, std::nullopt, std::nullopt},
      {"telegram", std::string(100, 'a'), std::nullopt, "[" + std::string(64, 'a') + "]: "},
      {std::nullopt, "Zoë\xC2\x85Ray", std::nullopt, "[Zoë Ray]: "},
  };
  for (const Case& c : cases) {
    TurnSender sender;
    sender.channel = c.channel;
    sender.display_name = c.display;
    sender.user_id = c.user_id;
    EXPECT_EQ(build_sender_prefix(sender), c.expected) << c.display.value_or("-");
  }
}

}  // namespace
}  // namespace corvexa::runtime
