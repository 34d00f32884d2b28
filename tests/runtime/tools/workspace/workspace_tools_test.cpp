/*
 * Exercises the file_read, file_write, file_list and apply_patch tools through run_builtin_tool
 * and checks the exact text a caller gets back, together with what is left on disk. The tests
 * share one fixture context and steer the tools by changing it between calls: workspace, session,
 * receipt and snapshot logs, editor, named workspaces. Order matters inside a test, since read
 * de-duplication, receipts and snapshots build up from call to call. One test uses
 * FileReadRegistry directly to reach its cap without touching files.
 */
#include "runtime/tools/workspace/workspace_tools.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/digest.h"
#include "core/fs.h"
#include "runtime/tools/builtin/builtin_dispatch.h"
#include "runtime/tools/workspace/file_read_tracker.h"
#include "runtime/tools/workspace/read_receipts.h"
#include "support/fake_kernel_handle.h"
#include "runtime/tools/tool_fakes.h"
#include "support/temp_dir.h"
#include "support/write_file.h"

namespace corvexa::runtime {
using namespace corvexa::runtime::tools::builtin;
using namespace corvexa::runtime::tools::workspace;
namespace {

// Holds a single context that is passed to each call, so a field changed by a test takes effect
// from its next call on.
class WorkspaceToolsTest : public ::testing::Test {
 protected:
  WorkspaceToolsTest() {
    std::filesystem::create_directories(dir_ / "ws");
    context_.workspace = ws_;
    context_.radur_id = "agent-1";
  }
  types::ToolResult call(std::string name, Json input) {
    return run_builtin_tool(types::ToolCall{"call-1", std::move(name), std::move(input)}, context_);
  }
  testing::TempDir dir_;
  // Canonical because messages and receipts quote resolved paths, which must match text built from
  // ws_. It is initialised before the constructor body creates ws, so only the parent can be
  // canonicalised, and dir_ has to be declared first.
  std::filesystem::path ws_ = std::filesystem::canonical(dir_.path()) / "ws";
  BuiltinToolContext context_;
};

using testing_support::ReceiptLog;
using testing_support::SnapshotLog;

TEST_F(WorkspaceToolsTest, WritesCreateFoldersAndReadBack) {
  // The two escaped bytes are one UTF-8 character, so the round trip also shows that text beyond
  // ASCII comes back unchanged.
  auto written = call("file_write", {{"path", "notes/day/one.txt"}, {"content", "h\xC3\xA9llo"}});
  ASSERT_FALSE(written.is_error) << written.content;
  EXPECT_EQ(written.tool_use_id, "call-1");
  auto read = call("file_read", {{"path", "notes/day/one.txt"}});
  ASSERT_FALSE(read.is_error) << read.content;
  EXPECT_EQ(read.content, "h\xC3\xA9llo");
  // A second write replaces the whole file.
  ASSERT_FALSE(call("file_write", {{"path", "notes/day/one.txt"}, {"content", "x"}}).is_error);
  EXPECT_EQ(call("file_read", {{"path", "notes/day/one.txt"}}).content, "x");
}

TEST_F(WorkspaceToolsTest, PathsNeverLeaveTheWorkspace) {
  {
    std::ofstream(dir_ / "secret.txt") << "outside";
  }
  // Points at the folder above the workspace, so link/secret.txt names a real file that could be
  // read if the link were followed.
  std::filesystem::create_directory_symlink(dir_.path(), dir_ / "ws" / "link");
  for (const char* path : {"../secret.txt", "/etc/passwd", "link/secret.txt", "a/../../secret.txt"}) {
    EXPECT_TRUE(call("file_read", {{"path", path}}).is_error) << path;
    EXPECT_TRUE(call("file_write", {{"path", path}, {"content", "x"}}).is_error) << path;
    EXPECT_TRUE(call("file_list", {{"path", path}}).is_error) << path;
  }
  // The target does not exist yet, so there is no file whose location could be checked; the linked
  // folder on the way has to be what stops the write.
  EXPECT_TRUE(call("file_write", {{"path", "link/new.txt"}, {"content", "x"}}).is_error);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "new.txt"));
  // An error result alone would not show that the writes above left the file untouched, so its
  // content is read back as well.
  std::string kept;
  std::ifstream(dir_ / "secret.txt") >> kept;
  EXPECT_EQ(kept, "outside");
}

TEST_F(WorkspaceToolsTest, ArgumentErrorsAndOversizedReadsAreErrors) {
  EXPECT_EQ(call("file_read", Json::object()).content, "Error: Missing required parameter 'path'");
  EXPECT_TRUE(call("file_read", {{"path", 7}}).is_error);
  EXPECT_TRUE(call("file_write", {{"path", "a.txt"}}).is_error);
  // A negative limit is an error for file_list, unlike a negative max_bytes for file_read, which
  // falls back to the default.
  EXPECT_TRUE(call("file_list", {{"path", "."}, {"limit", -1}}).is_error);
  EXPECT_TRUE(call("no_such_tool", Json::object()).is_error);
  {
    std::ofstream big(dir_ / "ws" / "big.bin", std::ios::binary);
    // One byte over the default limit, the smallest size that must be refused.
    big << std::string(kFileReadDefaultLimit + 1, 'a');
  }
  EXPECT_TRUE(call("file_read", {{"path", "big.bin"}}).is_error);
  // A FIFO is refused instead of blocking the call until a writer appears.
  ASSERT_EQ(::mkfifo((dir_ / "ws" / "pipe").c_str(), 0600), 0);
  EXPECT_TRUE(call("file_read", {{"path", "pipe"}}).is_error);
}

TEST_F(WorkspaceToolsTest, ListsSortedAndPaged) {
  for (const char* name : {"b.txt", "a.txt", "c.txt", ".hidden"}) std::ofstream(dir_ / "ws" / name) << "x";
  std::filesystem::create_directory(dir_ / "ws" / "sub");
  auto all = call("file_list", {{"path", "."}});
  ASSERT_FALSE(all.is_error) << all.content;
  // Hidden names are listed, folders carry a trailing slash, and the order is by name rather than
  // by creation, which was b, a, c.
  EXPECT_EQ(all.content, ".hidden\na.txt\nb.txt\nc.txt\nsub/");
  // An empty path means the workspace itself. Offset 1 skips .hidden, two entries follow, and the
  // next offset is 1 + 2 = 3; the total of 5 still counts the skipped entry.
  auto page = call("file_list", {{"path", ""}, {"limit", 2}, {"offset", 1}});
  EXPECT_EQ(page.content,
            "a.txt\nb.txt\n--- showing 2 of 5 entries (offset: 1); pass \"offset\": 3 to list more ---");
  // An offset past the end is not reported as an error in the text: the page is empty and has no
  // footer.
  EXPECT_EQ(call("file_list", {{"path", "."}, {"offset", 9}}).content, "");
}

TEST_F(WorkspaceToolsTest, ReadLimitsAndUnreadableContent) {
  testing::write_file(ws_ / "five.txt", "12345");
  testing::write_file(ws_ / "empty.txt", "");
  testing::write_file(ws_ / "latin1.txt", "ab\xE9z");
  std::filesystem::create_directory(ws_ / "folder");
  const std::string five = (ws_ / "five.txt").string();
  // Zero is a real limit, not a request for the default: 5 bytes exceed 0 and are refused, while
  // the empty file below does not exceed it and is read.
  EXPECT_EQ(call("file_read", {{"path", "five.txt"}, {"max_bytes", 0}}).content,
            "Error: Invalid parameter 'max_bytes': File '" + five + "' is 5 bytes, exceeding the read limit of 0 bytes");
  EXPECT_EQ(call("file_read", {{"path", "empty.txt"}, {"max_bytes", 0}}).content, "");
  // Unusable limits fall back to the default; a huge one is capped.
  for (const Json& limit : {Json("9"), Json(-1), Json(500000000)}) {
    EXPECT_EQ(call("file_read", {{"path", "five.txt"}, {"max_bytes", limit}}).content, "12345") << limit.dump();
  }
  // A folder passes path resolution and fails at the read, so it is reported as an upstream error,
  // not as an invalid parameter.
  EXPECT_EQ(call("file_read", {{"path", "folder"}}).content,
            "Error: Upstream error: Failed to read file '" + (ws_ / "folder").string() + "': Is a directory");
  // The byte E9 opens a multi-byte sequence, but "z" cannot continue it. The index counts bytes
  // from zero, so "ab" puts the fault at 2.
  EXPECT_EQ(call("file_read", {{"path", "latin1.txt"}}).content,
            "Error: Invalid parameter 'path': File '" + (ws_ / "latin1.txt").string() +
                "' contains non-UTF-8 content: invalid utf-8 sequence from index 2");
  // Here the file ends inside a three-byte sequence whose two bytes are valid so far, which gives
  // the "incomplete" wording instead of "invalid".
  testing::write_file(ws_ / "cut.txt", "ab\xE2\x82");
  EXPECT_TRUE(call("file_read", {{"path", "cut.txt"}}).content.ends_with("incomplete utf-8 byte sequence from index 2"));
  EXPECT_TRUE(call("file_read", {{"path", "missing.txt"}}).content.starts_with(
      "Error: Upstream error: Failed to open file '"));
  // Comes last because it changes the shared context: later calls in this test would have no
  // workspace.
  context_.workspace.clear();
  EXPECT_EQ(call("file_read", {{"path", "five.txt"}}).content,
            "Error: Invalid parameter 'path': " + std::string(kWorkspaceNotConfigured));
}

TEST_F(WorkspaceToolsTest, RepeatedReadsOfOneSessionAreDeduplicated) {
  testing::write_file(ws_ / "a.md", "v1");
  // The registry is reached through a global accessor and keyed by session, so a fresh id keeps
  // reads made by other tests out of the turn numbers checked here.
  context_.session_id = types::SessionId::random();
  context_.deduplicate_file_reads = true;
  const auto read = [&](Json extra = Json::object()) {
    extra["path"] = "a.md";
    return call("file_read", extra).content;
  };
  // Every read advances the count, even one answered with a notice. Reads 1 to 3 see v1 and point
  // back to turn 1; read 4 sees v2 and becomes the new reference, so read 5 reports turn 4.
  EXPECT_EQ(read(), "v1");
  EXPECT_EQ(read(), "[File already read — content unchanged since turn 1. See above for full content.]");
  EXPECT_EQ(read(), "[File already read — content unchanged since turn 1. See above for full content.]");
  testing::write_file(ws_ / "a.md", "v2");
  EXPECT_EQ(read(), "[File updated since last read at turn 1]\n\nv2");
  // A windowed read is de-duplicated too: the local read returns the whole file.
  EXPECT_EQ(read({{"line", 1}}), "[File already read — content unchanged since turn 4. See above for full content.]");
  // The reset drops both the remembered content and the count: the next read gives the whole text
  // and the one after it names turn 1 again.
  file_read_registry().reset_session(*context_.session_id);
  EXPECT_EQ(read(), "v2");
  EXPECT_EQ(read(), "[File already read — content unchanged since turn 1. See above for full content.]");
  // Off, or without a session: always the whole text.
  context_.deduplicate_file_reads = false;
  EXPECT_EQ(read(), "v2");
  context_.deduplicate_file_reads = true;
  // The setting is on again here, so the missing session alone is what turns de-duplication off.
  context_.session_id.reset();
  EXPECT_EQ(read(), "v2");
}

TEST(FileReadRegistryTest, OldestReadIsEvictedPastTheCap) {
  FileReadRegistry registry;
  const auto session = types::SessionId::random();
  // The bound is inclusive, so one file more than the cap is recorded and f0, the oldest, has to
  // go.
  for (std::size_t i = 0; i <= kMaxReadRecordsPerSession; ++i) {
    registry.dedup(session, "/ws/f" + std::to_string(i), "same");
  }
  EXPECT_EQ(registry.dedup(session, "/ws/f0", "same"), "same");
  // Asking for f0 above recorded it again and pushed out the next oldest, f1. That is why f2 is
  // the one checked for still being remembered.
  EXPECT_TRUE(registry.dedup(session, "/ws/f2", "same").starts_with("[File already read"));
  registry.forget_session(session);
  EXPECT_EQ(registry.dedup(session, "/ws/f2", "same"), "same");
}

TEST_F(WorkspaceToolsTest, WholeReadsLeaveReceipts) {
  // The blank lines, repeated spaces and the CRLF are there for the summary, which drops them,
  // whereas the hash is taken over the bytes exactly as stored.
  testing::write_file(ws_ / "notes.md", "\n  Title   line \n\nsecond\r\nthird\nfourth\n");
  ReceiptLog receipts;
  context_.receipts = &receipts;
  context_.session_id = types::SessionId::random();
  context_.channel = "telegram";
  context_.sender_id = "42";
  ASSERT_FALSE(call("file_read", {{"path", "notes.md"}}).is_error);
  ASSERT_EQ(receipts.writes.size(), 1u);
  const FileReceiptWrite& write = receipts.writes[0];
  EXPECT_EQ(write.radur_id, "agent-1");
  EXPECT_EQ(write.receipt.path, (ws_ / "notes.md").string());
  EXPECT_EQ(write.receipt.content_hash, core::sha256_hex("\n  Title   line \n\nsecond\r\nthird\nfourth\n"));
  // Three non-blank lines are kept, trimmed and with inner spaces collapsed; "fourth" is left out.
  EXPECT_EQ(write.receipt.summary, "Title line | second | third");
  EXPECT_GT(write.receipt.mtime_secs, 0);
  // The scope joins channel and sender id with a colon, so the same id on another channel gives a
  // different scope.
  EXPECT_EQ(write.sender_scope, "telegram:42");
  EXPECT_EQ(write.session_id, context_.session_id->to_string());
  EXPECT_FALSE(write.shell);
  // A slice is not the file, and an ephemeral turn keeps nothing.
  ASSERT_FALSE(call("file_read", {{"path", "notes.md"}, {"limit", 5}}).is_error);
  context_.ephemeral = true;
  ASSERT_FALSE(call("file_read", {{"path", "notes.md"}}).is_error);
  // Still the one receipt from the first read: neither the slice nor the ephemeral read added any.
  EXPECT_EQ(receipts.writes.size(), 1u);
  // A long line is cut to 280 characters and the ellipsis comes on top of them.
  EXPECT_EQ(receipt_summary(std::string(300, 'x')), std::string(280, 'x') + "…");
  EXPECT_EQ(receipt_summary(" \n\t\n"), "");
}

TEST_F(WorkspaceToolsTest, AnAttachedEditorServesReadsAndWritesFirst) {
  // Disk and editor hold different text, so each result shows which of the two served the call.
  testing::write_file(ws_ / "a.md", "on disk");
  testing::FakeKernelHandle kernel;
  auto editor = std::make_shared<testing_support::FakeEditorFs>();
  kernel.editor_fs = editor;
  ReceiptLog receipts;
  SnapshotLog snapshots;
  context_.kernel = &kernel;
  context_.receipts = &receipts;
  context_.checkpoints = &snapshots;
  context_.session_id = types::SessionId::random();
  context_.deduplicate_file_reads = true;
  editor->text = "unsaved buffer";
  EXPECT_EQ(call("file_read", {{"path", "a.md"}}).content, "unsaved buffer");
  ASSERT_EQ(editor->reads.size(), 1u);
  EXPECT_EQ(editor->reads[0].path, "a.md");  // as given: the editor resolves it
  ASSERT_EQ(receipts.writes.size(), 1u);
  // The receipt records the resolved local path even though the editor was given the path as
  // typed.
  EXPECT_EQ(receipts.writes[0].receipt.path, (ws_ / "a.md").string());
  // Keyed by the text asked for, apart from the local read of the same file.
  EXPECT_TRUE(call("file_read", {{"path", "a.md"}}).content.starts_with("[File already read"));
  EXPECT_EQ(call("file_read", {{"path", "a.md"}, {"line", 2}, {"limit", -1}}).content, "unsaved buffer");
  EXPECT_EQ(editor->reads.back().line, 2u);
  EXPECT_FALSE(editor->reads.back().limit);
  EXPECT_EQ(receipts.writes.size(), 2u);  // each whole read leaves one; a window none

  auto wrote = call("file_write", {{"path", "b.md"}, {"content", "text"}});
  EXPECT_EQ(wrote.content, "Wrote b.md via editor");
  EXPECT_EQ(editor->writes, (std::vector<std::pair<std::string, std::string>>{{"b.md", "text"}}));
  // The editor took the write, so nothing may appear on disk as well.
  EXPECT_FALSE(std::filesystem::exists(ws_ / "b.md"));
  // The editor route words this error itself, without the "Error:" prefix that the local write
  // gives for the same mistake.
  EXPECT_EQ(call("file_write", {{"path", "b.md"}}).content, "Missing 'content' parameter");

  // Unavailable: the local files, after the one snapshot; other errors end the call.
  editor->unavailable = "editor fs";
  // The local read is remembered separately from the editor reads of a.md, so it returns the text
  // and not a notice.
  EXPECT_EQ(call("file_read", {{"path", "a.md"}}).content, "on disk");
  // Cleared so that the count below belongs to the next write alone.
  snapshots.labels.clear();
  EXPECT_FALSE(call("file_write", {{"path", "c.md"}, {"content", "local"}}).is_error);
  EXPECT_EQ(snapshots.labels.size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(ws_ / "c.md"));
  editor->unavailable.reset();
  // A failure differs from an unavailable editor: the call ends with the error and does not fall
  // back to the disk, whose text could be older than the buffer.
  editor->failure = "boom";
  auto failed = call("file_read", {{"path", "a.md"}});
  EXPECT_TRUE(failed.is_error);
  EXPECT_EQ(failed.content, "ACP fs/read_text_file failed: " + types::CorvexaError::internal("boom").display());
  EXPECT_EQ(call("file_write", {{"path", "c.md"}, {"content", "x"}}).content,
            "ACP fs/write_text_file failed: " + types::CorvexaError::internal("boom").display());
}

TEST_F(WorkspaceToolsTest, WritesReplaceAtomicallyAndKeepModes) {
  auto written = call("file_write", {{"path", "a/b/c.txt"}, {"content", "h\xC3\xA9llo"}});
  // The count is in bytes, not characters: five characters, one of which takes two bytes, make 6.
  EXPECT_EQ(written.content, "Successfully wrote 6 bytes to " + (ws_ / "a/b/c.txt").string());
  testing::write_file(ws_ / "run.sh", "#!/bin/sh\n");
  // Replacing the file must carry its mode over; otherwise a script would stop being executable
  // after an edit.
  std::filesystem::permissions(ws_ / "run.sh", std::filesystem::perms(0755));
  ASSERT_FALSE(call("file_write", {{"path", "run.sh"}, {"content", "#!/bin/sh\necho\n"}}).is_error);
  EXPECT_EQ(std::filesystem::status(ws_ / "run.sh").permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0755));
  for (const char* manifest : {"radur.toml", "Radur.Toml"}) {
    EXPECT_TRUE(call("file_write", {{"path", manifest}, {"content", "x"}})
                    .content.starts_with("Error: Invalid parameter 'path': Write denied: '"))
        << manifest;
  }
  // The manifest name is protected in the workspace root but is an ordinary name in a subfolder.
  EXPECT_FALSE(call("file_write", {{"path", "sub/radur.toml"}, {"content", "x"}}).is_error);
  EXPECT_EQ(call("file_write", {{"path", "x.txt"}}).content, "Error: Missing required parameter 'content'");
}

TEST_F(WorkspaceToolsTest, NamedWorkspacesByAliasAndReadOnlyOnes) {
  // Both folders lie beside ws, not in it, so access to them depends entirely on the named
  // workspaces declared below.
  const auto shared = std::filesystem::canonical(dir_.path()) / "shared";
  const auto docs = std::filesystem::canonical(dir_.path()) / "docs";
  testing::write_file(shared / "notes.md", "shared notes");
  testing::write_file(docs / "guide.md", "guide");
  context_.named_workspaces = {{"shared", shared, types::WorkspaceMode::ReadWrite},
                               {"docs", docs, types::WorkspaceMode::ReadOnly}};
  SnapshotLog snapshots;
  context_.checkpoints = &snapshots;
  EXPECT_EQ(call("file_read", {{"path", "@shared/notes.md"}}).content, "shared notes");
  EXPECT_EQ(call("file_read", {{"path", "@docs/guide.md"}}).content, "guide");
  EXPECT_FALSE(call("file_write", {{"path", "@shared/new.md"}, {"content", "n"}}).is_error);
  // The two reads took no snapshot. The write took one, labelled with the main workspace although
  // its target lies in shared.
  EXPECT_EQ(snapshots.labels, std::vector<std::string>{"pre file_write@" + ws_.string()});
  // Read-only: refused before any snapshot, by the write and by the patch.
  const std::string ro_target = (docs / "guide.md").string();
  // The absolute path and the alias must lead to the same refusal, which quotes the expanded path
  // in both cases.
  EXPECT_EQ(call("file_write", {{"path", ro_target}, {"content", "x"}}).content,
            "Write denied: '" + ro_target + "' is in a read-only named workspace");
  EXPECT_EQ(call("file_write", {{"path", "@docs/guide.md"}, {"content", "x"}}).content,
            "Write denied: '" + ro_target + "' is in a read-only named workspace");
  EXPECT_EQ(call("apply_patch", {{"patch", "*** Begin Patch\n*** Add File: " + (docs / "x").string() +
                                                "\n+x\n*** End Patch"}})
                .content,
            "Write denied: '" + (docs / "x").string() + "' is in a read-only named workspace");
  EXPECT_EQ(snapshots.labels.size(), 1u);
  // The snapshot is taken before the patch is parsed, so even this unusable text leaves a new
  // label behind.
  EXPECT_EQ(call("apply_patch", {{"patch", "garbage"}}).content,
            "Error: Invalid parameter 'patch': Missing '*** Begin Patch' marker");
  EXPECT_EQ(snapshots.labels.back(), "pre apply_patch@" + ws_.string());
  EXPECT_EQ(call("file_write", {{"path", "/tmp/x"}, {"content", "x"}}).content,
            "path '/tmp/x' is outside the agent's workspace and named-workspace allowlist; absolute paths must "
            "reside inside the agent's declared filesystem boundary");
  // An unknown alias is refused with the names that do exist, so the caller can correct it.
  EXPECT_EQ(std::string(call("file_read", {{"path", "@nope/x"}}).content),
            "unknown named workspace '@nope'. Declared for this agent: docs, shared");
  EXPECT_EQ(core::read_file(docs / "guide.md").value_or(""), "guide");
}

TEST_F(WorkspaceToolsTest, PatchesReportPartialApplication) {
  testing::write_file(ws_ / "a.txt", "one\n");
  SnapshotLog snapshots;
  // Makes each snapshot fail, to show that checkpoints are an aid and not a condition for changing
  // files.
  snapshots.answer = std::unexpected(std::string("git is missing"));
  context_.checkpoints = &snapshots;
  // A failed snapshot does not stop the patch.
  auto ok = call("apply_patch", {{"patch", "*** Begin Patch\n*** Update File: a.txt\n@@\n-one\n+1\n*** End Patch"}});
  EXPECT_EQ(ok.content, "1 updated");
  EXPECT_FALSE(ok.is_error);
  // The operations run in order: b.txt is added first, then the update fails because a.txt now
  // holds "1" and has no line "nothing".
  auto partial = call("apply_patch", {{"patch",
                                       "*** Begin Patch\n*** Add File: b.txt\n+b\n*** Update File: a.txt\n@@\n"
                                       "-nothing\n*** End Patch"}});
  EXPECT_TRUE(partial.is_error);
  EXPECT_EQ(partial.content,
            "Error: Upstream error: Patch partially applied: 1 added, 1 errors. Errors: patch a.txt: Hunk 1 failed: "
            "could not find context/old lines in file");
  // The added file stays after the later failure. Nothing is rolled back, which is why the message
  // has to say what was applied.
  EXPECT_EQ(core::read_file(ws_ / "b.txt").value_or(""), "b");
  EXPECT_EQ(call("apply_patch", Json::object()).content, "Error: Missing required parameter 'patch'");
  context_.workspace.clear();
  // "x" is no valid patch either, so this answer shows that the workspace is checked before the
  // patch text.
  EXPECT_EQ(call("apply_patch", {{"patch", "x"}}).content, "Error: workspace directory unavailable");
}

}  // namespace
}  // namespace corvexa::runtime
