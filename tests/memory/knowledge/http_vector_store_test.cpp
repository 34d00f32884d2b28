/*
 * Drives the HTTP client of a vector index against a fake server that keeps the requests it
 * receives, so that both the bytes sent and the reading of the answers are checked. The long test
 * is one sequence: the vector inserted first is the one searched for, fetched and removed later,
 * and the server is told to fail only after that. Joining URLs is tested without sending anything.
 */
#include "memory/knowledge/http_vector_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_vector_store.h"

namespace corvexa::memory {
namespace {

TEST(HttpVectorStoreTest, UrlsJoinWithOneSlashWhateverTheConfiguredForm) {
  for (const std::string base : {"http://index:9000/vec", "http://index:9000/vec/", "http://index:9000/vec///"}) {
    const HttpVectorStore store(base);
    EXPECT_EQ(store.url("insert"), "http://index:9000/vec/insert") << base;
    // Slashes are trimmed on both sides of the join, at the end of the base and at the start of
    // the path.
    EXPECT_EQ(store.url("//search"), "http://index:9000/vec/search") << base;
    EXPECT_EQ(store.backend_name(), "http");
  }
}

TEST(HttpVectorStoreTest, SpeaksTheFourRequestsAndReportsFailuresByOperation) {
  corvexa::testing::FakeVectorStore index;
  HttpVectorStore store(index.base_url());
  const std::vector<float> vector{0.1f, 0.5f};
  ASSERT_TRUE(store.insert("id-1", vector, "payload text", {{"kind", "fact"}}));
  // back() is the latest request, so it has to be read before the next call to the server.
  const auto inserted = index.requests().back();
  EXPECT_EQ(inserted.header("content-type"), "application/json");
  // 32-bit floats go out in their shortest form.
  EXPECT_EQ(inserted.body, R"({"id":"id-1","embedding":[0.1,0.5],"payload":"payload text","metadata":{"kind":"fact"}})");

  types::MemoryFilter filter;
  filter.scope = "episodic";
  auto hits = store.search(vector, 5, filter);
  ASSERT_TRUE(hits) << hits.error().display();
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ((*hits)[0].id, "id-1");
  EXPECT_EQ((*hits)[0].payload, "payload text");
  const Json sent = index.requests().back().json();
  EXPECT_EQ(sent["limit"], 5);
  EXPECT_EQ(sent["filter"]["scope"], "episodic");
  // A filter that is given sends its unset fields as null, while a search without one leaves out
  // the whole "filter" member.
  EXPECT_TRUE(sent["filter"]["radur_id"].is_null());
  EXPECT_FALSE(store.search(vector, 5, std::nullopt).value().empty());
  EXPECT_FALSE(index.requests().back().json().contains("filter"));

  const std::vector<std::string> ids{"id-1", "unknown"};
  auto vectors = store.get_embeddings(ids);
  ASSERT_TRUE(vectors);
  // An id the index does not know is missing from the answer and is no error, so callers cannot
  // count on one vector per id.
  EXPECT_EQ(vectors->size(), 1u);
  // An empty id list is answered locally; the unchanged request count proves that nothing was
  // sent.
  const std::size_t before = index.requests().size();
  EXPECT_TRUE(store.get_embeddings({}).value().empty());
  EXPECT_EQ(index.requests().size(), before);

  ASSERT_TRUE(store.remove("id-1"));
  EXPECT_EQ(index.requests().back().method, "DELETE");
  EXPECT_TRUE(index.vectors().empty());

  index.fail_with(503);
  auto refused = store.insert("id-2", vector, "", {});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().display().find("HTTP vector insert returned 503 Service Unavailable: "),
            std::string::npos)
      << refused.error().display();

  // Nothing is expected to listen on this port, so the connection itself fails. The error then
  // names the operation but has no status to report.
  HttpVectorStore nowhere("http://127.0.0.1:1");
  auto unreachable = nowhere.search(vector, 1, std::nullopt);
  ASSERT_FALSE(unreachable);
  EXPECT_NE(unreachable.error().display().find("HTTP vector search: "), std::string::npos);
}

}  // namespace
}  // namespace corvexa::memory
