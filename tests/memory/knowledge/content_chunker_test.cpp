/*
 * Checks how long text is split, first by calling chunk_text on a table of cases, then through
 * MemorySubstrate on a real database, where each chunk becomes a row of its own. Sizes are counted
 * in characters. The second test turns chunking on in the settings before it builds the substrate,
 * writes a text at the limit, one above it and one that is blank, and reads the rows back to see
 * how they are linked.
 */
#include "memory/knowledge/content_chunker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text_cut.h"
#include "memory/db/database.h"
#include "memory/memory_substrate.h"
#include "support/temp_dir.h"

namespace corvexa::memory {
namespace {

// Splitting goes from coarse to fine: paragraphs, then sentences, then plain windows. With size
// 12, "AAAAA", a blank line and "BBBBB" make 5 + 2 + 5 = 12 characters and stay together; adding
// "CCCCC" would make 19, so it opens a new chunk.
TEST(ContentChunkerTest, SplitsByParagraphSentenceAndWindowAndOverlapsWhereItFits) {
  struct Case {
    std::string label;
    std::string text;
    std::size_t max;
    // Characters of the last chunk repeated at the head of the next, all or nothing. At size 12,
    // an overlap of 3 gives 3 + 2 + 5 = 10 and is kept; an overlap of 8 gives 8 + 2 + 5 = 15 and
    // is dropped whole, not shortened.
    std::size_t overlap;
    std::vector<std::string> expected;
  };
  const std::string paragraphs = "AAAAA\n\nBBBBB\n\nCCCCC";
  const std::vector<Case> cases = {
      {"a text that fits is itself", "short", 10, 3, {"short"}},
      {"empty", "", 10, 3, {}},
      {"size zero", "anything", 0, 3, {}},
      {"white space only, longer than the size", "      \n\n      ", 4, 0, {}},
      {"paragraphs merge while the blank line fits", paragraphs, 12, 0, {"AAAAA\n\nBBBBB", "CCCCC"}},
      {"the tail of the last chunk leads the next", paragraphs, 12, 3, {"AAAAA\n\nBBBBB", "BBB\n\nCCCCC"}},
      {"a tail that would not fit is left out", paragraphs, 12, 8, {"AAAAA\n\nBBBBB", "CCCCC"}},
      {"a whole-chunk overlap never fits beside the unit that overflowed it", "AAA\n\nBBBBBBBBBB", 10, 50, {"AAA", "BBBBBBBBBB"}},
      {"a full stop ends a sentence only before a space", "One.Two. Three four", 10, 0,
       {"One.Two.", "Three four"}},
      {"ideographic and fullwidth marks end sentences",
       "\xE4\xB8\x80\xE4\xBA\x8C\xE3\x80\x82\xE4\xB8\x89\xE5\x9B\x9B\xEF\xBC\x81\xE4\xBA\x94\xE5\x85\xAD\xEF\xBC\x9F", 4,
       0, {"\xE4\xB8\x80\xE4\xBA\x8C\xE3\x80\x82", "\xE4\xB8\x89\xE5\x9B\x9B\xEF\xBC\x81",
           "\xE4\xBA\x94\xE5\x85\xAD\xEF\xBC\x9F"}},
      {"a long sentence is cut into windows", std::string(25, 'x'), 10, 0,
       {std::string(10, 'x'), std::string(10, 'x'), std::string(5, 'x')}},
      {"windows count characters, not bytes",
       "\xD0\xB0\xD0\xB1\xD0\xB2\xD0\xB3\xD0\xB4", 2, 0,
       {"\xD0\xB0\xD0\xB1", "\xD0\xB2\xD0\xB3", "\xD0\xB4"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto chunks = chunk_text(c.text, c.max, c.overlap);
    EXPECT_EQ(chunks, c.expected);
    // The limit holds with the overlap included. It has to be char_count and not size(): the first
    // ideographic chunk is 3 characters, within its limit of 4, but 9 bytes.
    for (const auto& chunk : chunks) EXPECT_LE(core::char_count(chunk), c.max);
  }
}

// A long memory is stored as linked chunks; the first chunk's id answers.
TEST(ContentChunkerTest, ChunkedWritesLinkEveryChunkToTheFirst) {
  corvexa::testing::TempDir dir;
  auto pool = open_database(dir / "corvexa.db", 2);
  ASSERT_TRUE(pool) << pool.error().display();
  SubstrateSettings settings;
  settings.chunking = true;
  // Chosen so that "exactly12chr" sits right on the limit and must stay whole, while the three
  // paragraphs below, 19 characters, must be split in two.
  settings.max_chunk_size = 12;
  settings.chunk_overlap = 0;
  MemorySubstrate memory(*pool, settings);
  const auto agent = types::RadurId::random();
  const std::vector<float> vector{1, 0};

  auto fits = memory.remember_with_embedding(agent, "exactly12chr", types::MemorySource::Document, "doc", {},
                                             std::nullopt, std::span<const float>(vector));
  ASSERT_TRUE(fits) << fits.error().display();
  auto whole = memory.semantic().get_by_id(*fits);
  ASSERT_TRUE(whole && *whole);
  EXPECT_TRUE((*whole)->embedding.has_value());
  // A memory stored whole carries no chunk keys, so the presence of chunk_index tells a chunk from
  // an ordinary memory.
  EXPECT_FALSE((*whole)->metadata.contains("chunk_index"));

  auto first = memory.remember_with_embedding(agent, "AAAAA\n\nBBBBB\n\nCCCCC", types::MemorySource::Document, "doc",
                                              {{"title", "letters"}}, std::nullopt, std::span<const float>(vector));
  ASSERT_TRUE(first) << first.error().display();
  auto rows = memory.recall("", 10, types::MemoryFilter::radur(agent));
  ASSERT_TRUE(rows);
  // The listing also holds the memory written above, and its order is not what is tested, so the
  // chunks are picked out by content.
  std::map<std::string, types::MemoryFragment> by_content;
  for (auto& row : *rows) by_content.emplace(row.content, row);
  // This check must be fatal, because at() below throws when a key is absent.
  ASSERT_TRUE(by_content.contains("AAAAA\n\nBBBBB") && by_content.contains("CCCCC"));
  const auto& head = by_content.at("AAAAA\n\nBBBBB");
  const auto& tail = by_content.at("CCCCC");
  EXPECT_EQ(head.id, *first);
  EXPECT_EQ(head.metadata.at("chunk_index"), 0);
  EXPECT_EQ(tail.metadata.at("chunk_index"), 1);
  EXPECT_EQ(tail.metadata.at("total_chunks"), 2);
  EXPECT_EQ(tail.metadata.at("parent_id"), first->to_string());
  // The first chunk is the parent, so it has no parent_id; its own id is the one the call
  // returned.
  EXPECT_FALSE(head.metadata.contains("parent_id"));
  EXPECT_EQ(tail.metadata.at("title"), "letters");
  // The caller passes a single vector, and it is not copied to the later chunk. The caller's
  // metadata, such as the title, is.
  EXPECT_FALSE(tail.embedding.has_value());

  // Twenty blanks are over the limit of 12 and so reach the chunker, which makes nothing of white
  // space. With no first chunk there is no id to answer with, so the write is an error.
  auto blank = memory.remember_with_embedding(agent, std::string(20, ' '), types::MemorySource::Document, "doc", {},
                                              std::nullopt, std::nullopt);
  ASSERT_FALSE(blank);
  EXPECT_NE(blank.error().display().find("chunker produced no chunks (content_len=20, max_chunk_size=12)"),
            std::string::npos);
}

}  // namespace
}  // namespace corvexa::memory
