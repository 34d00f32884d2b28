/*
 * Follows an inbox file from its arrival to the processed folder: its name and first line are
 * parsed, a scan hands it over as an InboxDispatch, and finalizing moves it out of the inbox. The
 * early tests call the parsing and moving functions on their own. The scan test plays the job's
 * part, finalizing a dispatched path before reporting it with complete. The last test runs the
 * same path through a booted kernel and a fake model server.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/fs.h"
#include "kernel/background/inbox_watcher.h"
#include "kernel/supervisor/background_start.h"
#include "kernel/kernel_fixture.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/write_file.h"

namespace corvexa::kernel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::KernelTest;

// 2025-01-02 03:04:05 UTC.
const core::Timestamp kAt = core::Timestamp(std::chrono::sys_days(std::chrono::year{2025} / 1 / 2)) + 3h + 4min + 5s;

// A file whose last write lies far enough back to be taken.
fs::path settled(const fs::path& path, const std::string& text) {
  testing::write_file(path, text);
  // Set after the write, which would otherwise leave the time at now.
  fs::last_write_time(path, fs::file_time_type::clock::now() - 1h);
  return path;
}

// Sorted because directory iteration has no fixed order. Subdirectories and dot files are listed
// too.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The text after the last marker must be eight digits, an underscore and six digits, with an
// optional dot and more digits. 2025010_0304051 has the right length but its underscore sits one
// place early.
TEST(Inbox, QuarantinedNames) {
  const std::pair<std::string_view, bool> cases[] = {
      {"a.txt.quarantined.20250102_030405", true},
      {"a.txt.quarantined.20250102_030405.123456", true},
      {"a.txt.quarantined.20250102_030405.txt", false},
      {"a.txt.quarantined.20250102_030405.", false},
      {"a.txt.quarantined.2025010_0304051", false},
      {"a.txt.quarantined.x.quarantined.20250102_030405", true},
      {"a.txt", false},
  };
  for (const auto& [name, quarantined] : cases) EXPECT_EQ(is_quarantined_name(name), quarantined) << name;
}

TEST(Inbox, TheFirstLineMayNameTheAgent) {
  struct Case {
    std::string_view text;
    std::optional<std::string> fallback;
    std::string_view radur;
    std::string_view body;
  };
  // Three spellings of the prefix count: Radur, radur and RADUR. When one matches, the body is
  // trimmed and its CRLF becomes LF; otherwise the whole text is kept unchanged and goes to the
  // fallback, or to "assistant" if there is none. A leading blank line already rules a match out.
  const Case cases[] = {
      {"Radur: writer\nline one\r\nline two\n", std::nullopt, "writer", "line one\nline two"},
      {"radur:writer\n\n  body  \n", "helper", "writer", "body"},
      {"RADUR: writer", std::nullopt, "writer", ""},
      {"rAdur: writer\nbody", "helper", "helper", "rAdur: writer\nbody"},
      {"\nRadur: writer\nbody", std::nullopt, "assistant", "\nRadur: writer\nbody"},
      {"just text\n", std::nullopt, "assistant", "just text\n"},
  };
  for (const Case& c : cases) {
    const InboxMessage message = inbox_message_of(c.text, c.fallback);
    EXPECT_EQ(message.radur, c.radur) << c.text;
    EXPECT_EQ(message.body, c.body) << c.text;
  }
  EXPECT_EQ(inbox_turn_text("notes.md", "hi"), "[INBOX FILE: notes.md]\nhi");
}

TEST(Inbox, AHandledFileMovesUnderATimeStampedNameOrIsQuarantinedInPlace) {
  testing::TempDir inbox;
  const fs::path processed = inbox / "processed";
  fs::create_directories(processed);
  testing::write_file(inbox / "notes.md", "a");
  testing::write_file(inbox / "README", "b");
  EXPECT_EQ(move_to_processed_at(inbox / "notes.md", processed, kAt), processed / "notes_20250102_030405.md");
  EXPECT_EQ(move_to_processed_at(inbox / "README", processed, kAt), processed / "README_20250102_030405");
  testing::write_file(inbox / "notes.md", "again");
  // The first move has taken the plain stamped name, so the time's tick count and a 0 are put
  // before the extension.
  const std::string nanos = std::to_string(kAt.time_since_epoch().count());
  EXPECT_EQ(move_to_processed_at(inbox / "notes.md", processed, kAt),
            processed / ("notes_20250102_030405." + nanos + ".0.md"));

  // With the target folder gone the move fails, and the file is renamed in place to a name that
  // is_quarantined_name recognises. The result is still true.
  fs::remove_all(processed);
  testing::write_file(inbox / "left.txt", "c");
  testing::LogCapture log;
  EXPECT_TRUE(finalize_inbox_file(inbox / "left.txt", processed));
  EXPECT_EQ(log.count("Inbox: failed to move file to processed dir, attempting quarantine rename"), 1u);
  const auto names = names_in(inbox.path());
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(names[0].starts_with("left.txt.quarantined.") && is_quarantined_name(names[0])) << names[0];
}

TEST(Inbox, AScanSendsEachSettledTextFileOnceAndLeavesWhatItCannotTake) {
  testing::TempDir inbox;
  fs::create_directories(inbox / "processed");
  RadurRegistry registry;
  types::RadurEntry writer;
  writer.id = types::RadurId::random();
  writer.name = "writer";
  ASSERT_TRUE(registry.register_entry(writer));
  std::vector<InboxDispatch> sent;
  InboxWatcher watcher(inbox.path(), std::nullopt, [&sent](InboxDispatch file) { sent.push_back(std::move(file)); });

  settled(inbox / "task.txt", "Radur: writer\nplease summarise\n");
  testing::write_file(inbox / "fresh.txt", "Radur: writer\nnot yet\n");  // still being written
  // One byte past the limit, the smallest size that must be refused.
  settled(inbox / "big.txt", std::string(kInboxMaxFileBytes + 1, 'x'));
  settled(inbox / "old.txt.bak", "Radur: writer\nno\n");
  settled(inbox / ".hidden.txt", "Radur: writer\nno\n");
  settled(inbox / "blank.txt", "\n  \n");
  settled(inbox / "nobody.txt", "Radur: nobody\nhello\n");
  // These two bytes cannot occur in valid UTF-8. The file is neither sent nor renamed; it stays in
  // the inbox.
  settled(inbox / "latin1.txt", "Radur: writer\n\xff\xfe\n");
  testing::LogCapture log;
  watcher.scan(registry, core::now_utc());

  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].radur, writer.id);
  EXPECT_EQ(sent[0].message, "[INBOX FILE: task.txt]\nplease summarise");
  EXPECT_TRUE(watcher.is_claimed(inbox / "task.txt"));
  EXPECT_EQ(log.count("Inbox: skipping file (exceeds 1 MB limit)"), 1u);
  EXPECT_EQ(log.count("Inbox: target agent not found in registry"), 1u);
  // Blank and unaddressed files are taken out undelivered; the rest stay.
  EXPECT_EQ(names_in(inbox / "processed").size(), 2u);
  EXPECT_EQ(names_in(inbox.path()), (std::vector<std::string>{".hidden.txt", "big.txt", "fresh.txt", "latin1.txt",
                                                                "old.txt.bak", "processed", "task.txt"}));

  // A claimed file is not sent again; its claim ends once its job reports.
  watcher.scan(registry, core::now_utc());
  EXPECT_EQ(sent.size(), 1u);
  // The move comes before the report: once the claim ends, a file still in the inbox could be sent
  // again.
  ASSERT_TRUE(finalize_inbox_file(sent[0].path, watcher.processed_dir()));
  watcher.complete(sent[0].path, true);
  // The later time passed in makes fresh.txt old enough without any waiting.
  watcher.scan(registry, core::now_utc() + 10s);
  EXPECT_FALSE(watcher.is_claimed(inbox / "task.txt"));
  ASSERT_EQ(sent.size(), 2u) << "the settled fresh file goes at a later scan";
  EXPECT_EQ(sent[1].file_name, "fresh.txt");
}

// Through the kernel's background start: a file dropped into the inbox
// reaches the agent as a turn and then lies in the processed folder.
TEST_F(KernelTest, TheInboxWatcherDeliversADroppedFile) {
  testing::TempDir inbox;
  boot_kernel("[inbox]\nenabled = true\npoll_interval_secs = 1\ndirectory = \"" + inbox.path().string() + "\"\n");
  spawn("writer");
  server_.enqueue_chat("Summarised.");
  settled(inbox / "task.txt", "Radur: writer\nplease summarise\n");
  const auto names = kernel_->start_background_agents();
  EXPECT_NE(std::ranges::find(names, supervisor::kInboxWatcher), names.end());
  // The folder may not exist yet, and listing a missing one throws, so existence is tested first.
  const auto delivered = [&] { return fs::exists(inbox / "processed") && !names_in(inbox / "processed").empty(); };
  // Waits at most about 30 seconds (3000 x 10 ms), ending as soon as the file has moved.
  for (int i = 0; i < 3000 && !delivered(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(delivered());
  ASSERT_EQ(server_.requests().size(), 1u);
  // The body is raw JSON, so the newline appears as a backslash and an n.
  EXPECT_NE(server_.requests()[0].body.find("[INBOX FILE: task.txt]\\nplease summarise"), std::string::npos);
  EXPECT_FALSE(fs::exists(inbox / "task.txt"));
}

}  // namespace
}  // namespace corvexa::kernel
