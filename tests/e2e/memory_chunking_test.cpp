// The built daemon with `[memory.chunking]` on: the episodic memory of a turn
// longer than the chunk size is stored as chunks, each within the size,
// linked to the first by "parent_id" and numbered by "chunk_index".

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "core/sqlite/connection.h"
#include "core/text_cut.h"
#include "e2e/agent_daemon.h"
#include "support/write_file.h"

namespace corvexa::testing {
namespace {

// One message too long for a single chunk is sent to a daemon with a scripted model, and the
// stored rows are then read straight from its SQLite file. The configuration has to be written
// before the daemon starts, and the model's reply queued before the message is posted. Since the
// rows may appear after the HTTP answer, the test polls the database for up to thirty seconds.
class DaemonMemoryChunking : public AgentDaemonTest {};

TEST_F(DaemonMemoryChunking, ALongTurnIsRememberedAsLinkedChunks) {
  write_file(home_.path() / "config.toml", "[memory.chunking]\nenabled = true\nmax_chunk_size = 80\noverlap = 0\n");
  start_with(agent_manifest("archivist"));
  provider_.enqueue_chat("Filed.");
  // Three paragraphs of 50 characters and two breaks make 154, over the limit of 80. Two whole
  // paragraphs would already need 102, so they cannot share a chunk.
  const std::string message = std::string(50, 'a') + "\n\n" + std::string(50, 'b') + "\n\n" + std::string(50, 'c');
  const auto answers = http_exchange(port_, post_request("/api/v1/agents/" + radur_ + "/message", "application/json",
                                                         Json{{"message", message}}.dump()));
  ASSERT_EQ(answers.size(), 1u);
  ASSERT_EQ(answers[0].status, 200u) << answers[0].body;

  std::filesystem::path db;
  // The database is found by its file name, so the test does not depend on the folder it lies in.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home_.path())) {
    if (entry.path().filename() == "corvexa.db") db = entry.path();
  }
  ASSERT_FALSE(db.empty());
  std::vector<std::pair<std::string, Json>> chunks;  // (content, metadata) by chunk_index
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (chunks.empty() && std::chrono::steady_clock::now() < deadline) {
    auto conn = core::sqlite::Connection::open(db);
    ASSERT_TRUE(conn);
    // Rows without a "chunk_index" are left out. The extracted index is a number, so 10 sorts
    // after 9 and not after 1.
    auto stmt = conn->prepare(
        "SELECT id, content, metadata FROM memories WHERE radur_id = ?1 AND json_extract(metadata, '$.chunk_index') "
        "IS NOT NULL ORDER BY json_extract(metadata, '$.chunk_index')");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->bind_all(radur_));
    std::vector<std::pair<std::string, Json>> rows;
    while (true) {
      auto row = stmt->step();
      ASSERT_TRUE(row);
      // The outer result tells whether the step failed, the inner one whether there was a row.
      if (!*row) break;
      auto id = stmt->get<std::string>(0);
      auto content = stmt->get<std::string>(1);
      auto meta = stmt->get<std::string>(2);
      ASSERT_TRUE(id && content && meta);
      Json metadata = Json::parse(*meta);
      // The row's id is added to this copy of the metadata only, so the chunks' "parent_id" can be
      // compared with it below.
      metadata["id"] = *id;
      rows.emplace_back(*content, std::move(metadata));
    }
    // The first pass that finds any row ends the wait, so the "total_chunks" check below also
    // requires that pass to have seen all the chunks.
    chunks = std::move(rows);
    if (chunks.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_GE(chunks.size(), 2u) << "the long interaction was not chunked";
  const std::string first_id = chunks[0].second["id"];
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const auto& [content, metadata] = chunks[i];
    EXPECT_LE(core::char_count(content), 80u) << content;
    EXPECT_EQ(metadata["chunk_index"], i);
    EXPECT_EQ(metadata["total_chunks"], chunks.size());
    if (i == 0) {
      EXPECT_FALSE(metadata.contains("parent_id"));
    } else {
      EXPECT_EQ(metadata["parent_id"], first_id);
    }
  }
}

}  // namespace
}  // namespace corvexa::testing
