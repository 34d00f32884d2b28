/*
 * Runs blocking turns against a fake model server and checks what they leave behind: the canonical
 * session, the session's mirror file, the daily memory log and the cost fields of the result. Each
 * kernel test queues its reply before sending, then reads the stores as soon as the send returns,
 * so the copies must be written by then. Small helpers lead from an agent id to its workspace and
 * from there to today's log. The last two tests call the log writer directly on temporary
 * directories, with no kernel.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "kernel/kernel_fixture.h"
#include "kernel/registry/workspaces.h"
#include "support/temp_dir.h"

namespace corvexa::kernel {
namespace {

namespace fs = std::filesystem;
using testing::FakeOpenAiServer;
using testing::KernelTest;

// A file that can't be opened reads as an empty string, so a missing mirror or log shows up as a
// failed search in the caller.
std::string read_all(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Today's daily memory log of `workspace`, as the log names it.
fs::path todays_log(const fs::path& workspace) {
  // The day is counted in UTC, not local time: at 23:30 in a zone five hours behind UTC, the name
  // is already that of the next day.
  const std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())};
  // A name such as 2024-05-09.md takes 13 characters and a terminator, which fits in 16.
  char name[16];
  std::snprintf(name, sizeof name, "%04d-%02u-%02u.md", static_cast<int>(day.year()),
                static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
  return workspace / "memory" / name;
}

// An agent that is unknown or has no workspace records a failure and yields an empty path; the
// test goes on, as EXPECT does not stop it.
fs::path workspace_of(kernel::CorvexaKernel& kernel, const types::RadurId& id) {
  auto entry = kernel.radur_registry().get(id);
  EXPECT_TRUE(entry && entry->manifest.workspace) << "the agent has no workspace";
  return entry && entry->manifest.workspace ? fs::path(*entry->manifest.workspace) : fs::path();
}

TEST_F(KernelTest, AFinishedTurnReachesTheCanonicalSessionTheMirrorAndTheDailyLog) {
  const auto id = spawn();
  server_.enqueue_chat("Filed under blue.", {}, FakeOpenAiServer::Usage{5, 2});
  auto sent = kernel_->send_message(id, "Where is it?");
  ASSERT_TRUE(sent) << sent.error().display();
  ASSERT_TRUE(sent->session_id);

  auto canonical = kernel_->memory_substrate()->canonical_context(id, std::nullopt);
  ASSERT_TRUE(canonical) << canonical.error().display();
  ASSERT_EQ(canonical->messages.size(), 2u);
  EXPECT_EQ(canonical->messages[0].content.text_content(), "Where is it?");
  EXPECT_EQ(canonical->messages[1].content.text_content(), "Filed under blue.");

  const auto workspace = workspace_of(*kernel_, id);
  // The mirror is named after the session id the send returned, which is why that id is asserted
  // first. It is searched as plain text, so the test does not depend on the layout of its lines.
  const auto mirror = read_all(workspace / "sessions" / (sent->session_id->to_string() + ".jsonl"));
  EXPECT_NE(mirror.find("Where is it?"), std::string::npos) << mirror;
  EXPECT_NE(mirror.find("Filed under blue."), std::string::npos) << mirror;
  // The newlines on both sides require the reply to stand on a line of its own in the log.
  EXPECT_NE(read_all(todays_log(workspace)).find("\nFiled under blue.\n"), std::string::npos);

  // The next turn appends only its own messages.
  server_.enqueue_chat("Still blue.", {}, FakeOpenAiServer::Usage{5, 2});
  ASSERT_TRUE(kernel_->send_message(id, "And now?"));
  // Two messages from each turn make four. Had the second turn appended its whole history again,
  // there would be six.
  canonical = kernel_->memory_substrate()->canonical_context(id, std::nullopt);
  ASSERT_TRUE(canonical);
  EXPECT_EQ(canonical->messages.size(), 4u);
}

TEST_F(KernelTest, AnIncognitoTurnLeavesNoCopies) {
  const auto id = spawn();
  server_.enqueue_chat("Not kept.", {}, FakeOpenAiServer::Usage{5, 2});
  SendOptions options;
  options.incognito = true;
  auto sent = kernel_->send_message_full(id, "secret", options);
  ASSERT_TRUE(sent) << sent.error().display();
  // The caller still gets the reply; incognito affects only what is kept.
  EXPECT_EQ(sent->result.response, "Not kept.");

  auto canonical = kernel_->memory_substrate()->canonical_context(id, std::nullopt);
  ASSERT_TRUE(canonical);
  EXPECT_TRUE(canonical->messages.empty());
  // The log is checked by its absence, not its content: the turn must not even create the file.
  EXPECT_FALSE(fs::exists(todays_log(workspace_of(*kernel_, id))));
}

// The currency is the firm sign of the footer's choice: it must be set for "full" and "cost" and
// unset for "tokens" and "off". The cost itself may be missing even when the footer asks for it,
// so it is checked only if present.
TEST_F(KernelTest, TheUsageFooterDecidesWhetherTheResultCarriesItsCost) {
  struct Case {
    std::string_view footer;
    bool currency;
  };
  for (const Case& c : {Case{"full", true}, Case{"cost", true}, Case{"tokens", false}, Case{"off", false}}) {
    SCOPED_TRACE(c.footer);
    boot_kernel(fmt::format("usage_footer = \"{}\"\n", c.footer));
    const auto id = spawn(fmt::format("helper-{}", c.footer));
    server_.enqueue_chat("Done.", {}, FakeOpenAiServer::Usage{1000, 1000});
    auto sent = kernel_->send_message(id, "Go");
    ASSERT_TRUE(sent) << sent.error().display();
    EXPECT_EQ(sent->result.currency.has_value(), c.currency);
    // A cost of zero is never shown, whatever the footer.
    if (sent->result.cost) {
      EXPECT_GT(*sent->result.cost, 0.0);
    }
    if (!c.currency) {
      // Without a currency both cost fields must be empty too, so no bare number is left for a
      // reader to show.
      EXPECT_FALSE(sent->result.cost);
      EXPECT_FALSE(sent->result.cost_usd);
    }
  }
}

TEST(DailyMemoryLog, AppendsTrimmedCutEntriesAndStopsAtItsSizeLimit) {
  testing::TempDir workspace;
  fs::create_directories(workspace.path() / "memory");
  append_daily_memory_log(workspace.path(), "   \n ");
  const auto log = todays_log(workspace.path());
  EXPECT_FALSE(fs::exists(log)) << "an empty reply writes nothing";

  // 499 ASCII bytes and a two-byte character across the cut: the character
  // is dropped whole.
  append_daily_memory_log(workspace.path(), "  " + std::string(499, 'a') + "\xC3\xA9tail  ");
  std::string text = read_all(log);
  // The entry opens with a newline before its heading, which sets it apart from whatever stands
  // above it in the file.
  ASSERT_TRUE(text.starts_with("\n## ")) << text;
  // The cut falls at 500 bytes, after the outer spaces are trimmed: 499 letters fit, and the
  // two-byte character would need bytes 500 and 501, so the entry ends after the letters.
  EXPECT_TRUE(text.ends_with("\n" + std::string(499, 'a') + "\n\n")) << text;

  // Past the limit the file is left as it is.
  std::ofstream(log, std::ios::app) << std::string(kDailyMemoryLogMaxBytes, 'x');
  // The temporary stream above is closed at the end of its statement, so its bytes are already
  // counted here. With the earlier entry in the file, the size is over the limit, not exactly at
  // it.
  const auto size = fs::file_size(log);
  append_daily_memory_log(workspace.path(), "more");
  EXPECT_EQ(fs::file_size(log), size);
}

TEST(DailyMemoryLog, ALinkPlantedForTheLogIsNotFollowed) {
  testing::TempDir workspace;
  testing::TempDir elsewhere;
  // The link replaces the memory directory, not the log file inside it, so checking only the last
  // part of the path would not be enough to pass.
  fs::create_directory_symlink(elsewhere.path(), workspace.path() / "memory");
  append_daily_memory_log(workspace.path(), "reply");
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

}  // namespace
}  // namespace corvexa::kernel
