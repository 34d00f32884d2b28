// The model override routes over a booted kernel: whole-record replacement,
// the strict and lenient fields, keys with slashes, the file after
// concurrent PUT and DELETE, and the entry put back when the file cannot be
// written.

#include "api/routes/radur/model_override_routes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "api/routes/route_fixture.h"
#include "core/fs.h"
#include "core/serde/serde.h"
#include "runtime/catalog/model_overrides_store.h"

namespace corvexa::api::routes {
using namespace corvexa::api::routes::radur;
namespace {

class ModelOverrideRoutes : public RouteTest {
 protected:
  // The key goes straight into the route parameters, so it reaches the handler exactly as written,
  // escapes included. Any method other than PUT or DELETE is treated as a read.
  HttpResponse send(std::string method, std::string key, std::string body = {}) {
    HttpRequest req = request(std::move(body));
    req.method = method;
    req.params = {{"id", std::move(key)}};
    if (method == "PUT") return set_model_overrides(state_, req);
    if (method == "DELETE") return delete_model_overrides(state_, req);
    return get_model_overrides(state_, req);
  }
  std::filesystem::path file() const { return runtime::catalog::ModelOverridesStore::file_in(home_.path()); }
  // A missing file reads as an empty string, so a failed check prints nothing rather than stopping
  // the test.
  std::string file_text() const {
    auto text = core::read_file(file());
    return text ? *text : std::string();
  }
};

TEST_F(ModelOverrideRoutes, PutReplacesTheWholeRecordAndEmptyRemovesIt) {
  HttpResponse first = send("PUT", "openai:gpt-4o", R"({"top_p":0.5,"supports_vision":false})");
  ASSERT_EQ(first.status, 200u) << first.body;
  EXPECT_EQ(first.body, R"({"top_p":0.5,"supports_vision":false})");

  // The second body names neither top_p nor supports_vision, and both must vanish: a PUT does not
  // merge. The unknown field is dropped without an error.
  HttpResponse second = send("PUT", "openai:gpt-4o", R"({"temperature":0.7,"unknown":1})");
  ASSERT_EQ(second.status, 200u) << second.body;
  EXPECT_EQ(second.body, R"({"temperature":0.699999988079071})") << "the stored float, widened; top_p is gone";
  EXPECT_EQ(send("GET", "openai:gpt-4o").body, second.body);
  // The file keeps the short form 0.7, unlike the widened number in the HTTP answer.
  EXPECT_NE(file_text().find(R"("temperature": 0.7)"), std::string::npos) << file_text();

  // Lenient fields drop what they cannot use; strict ones refuse the body.
  EXPECT_EQ(send("PUT", "openai:gpt-4o", R"({"top_k":-3,"min_p":"low","max_tokens":9})").body, R"({"max_tokens":9})");
  EXPECT_EQ(send("PUT", "openai:gpt-4o", R"({"max_tokens":2.5})").status, 422u);
  EXPECT_EQ(send("PUT", "openai:gpt-4o", R"({"model_type":"vision"})").status, 422u);
  // The two refused bodies left the stored record as it was.
  EXPECT_EQ(send("GET", "openai:gpt-4o").body, R"({"max_tokens":9})");

  // A key may hold slashes and escapes.
  EXPECT_EQ(send("PUT", "openrouter:meta/llama%2D3", R"({"supports_tools":true})").status, 200u);
  // The PUT wrote the key with %2D and this read uses a plain hyphen; both must reach the same
  // entry.
  EXPECT_EQ(send("GET", "openrouter:meta/llama-3").body, R"({"supports_tools":true})");

  // An empty record removes the entry, and the DELETE then takes the last one, which is why the
  // file itself disappears.
  EXPECT_EQ(send("PUT", "openai:gpt-4o", "{}").body, "{}");
  EXPECT_EQ(send("DELETE", "openrouter:meta/llama-3").status, 204u);
  EXPECT_FALSE(std::filesystem::exists(file())) << "no entry left, no file";
  EXPECT_EQ(send("DELETE", "absent:model").status, 204u);
  EXPECT_EQ(send("GET", "absent:model").body, "{}");
}

TEST_F(ModelOverrideRoutes, FileHoldsTheNewestMapAfterConcurrentPutAndDelete) {
  constexpr int kWriters = 8;
  constexpr int kRounds = 20;
  std::vector<std::thread> writers;
  // Each thread has its own key, so every status is predictable, while all of them compete for the
  // same map and file.
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([this, w] {
      const std::string key = "p:m" + std::to_string(w);
      for (int round = 0; round < kRounds; ++round) {
        EXPECT_EQ(send("PUT", key, R"({"max_tokens":)" + std::to_string(round) + "}").status, 200u);
        // Odd writers end every round with a DELETE, so only p:m0, p:m2, p:m4 and p:m6 remain: 8 /
        // 2 = 4 entries.
        if (w % 2 == 1) {
          EXPECT_EQ(send("DELETE", key).status, 204u);
        }
      }
    });
  }
  for (auto& writer : writers) writer.join();
  auto on_disk = serde::from_json<types::ModelOverridesMap>(file_text());
  ASSERT_TRUE(on_disk) << file_text();
  // If an older copy of the map were written last, the file would differ from memory here.
  EXPECT_EQ(*on_disk, *state_.kernel->ports().catalogue->model_overrides()->snapshot());
  ASSERT_EQ(on_disk->size(), static_cast<std::size_t>(kWriters / 2));
  // The last round is 19, so an earlier value would mean that a later PUT was lost.
  EXPECT_EQ(on_disk->at("p:m0").max_tokens, kRounds - 1u);
}

TEST_F(ModelOverrideRoutes, FailedWritePutsThePreviousEntryBack) {
  ASSERT_EQ(send("PUT", "a:b", R"({"top_p":0.5})").status, 200u);
  // This second entry matters for the DELETE below: without it the map would become empty, and an
  // empty map removes the file instead of writing it.
  ASSERT_EQ(send("PUT", "c:d", R"({"top_p":0.5})").status, 200u);
  std::filesystem::remove_all(file().parent_path());  // the next write cannot land
  HttpResponse put = send("PUT", "a:b", R"({"top_p":0.25})");
  EXPECT_EQ(put.status, 500u);
  EXPECT_NE(put.body.find("Internal server error"), std::string::npos) << put.body;
  EXPECT_EQ(send("DELETE", "a:b").status, 500u);
  // Neither the 0.25 nor the removal may stay in memory after its write failed.
  EXPECT_EQ(send("GET", "a:b").body, R"({"top_p":0.5})");
}

}  // namespace
}  // namespace corvexa::api::routes
