// The sidecar context engine's ingest: the request it sends, fragments read
// from a good reply, and the fallback engine's answer (with the right warning)
// for a malformed reply, a reply of another shape and no reply at all.

#include "types/memory/sidecar_ingest.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "core/serde/serde.h"
#include "support/log_capture.h"

namespace corvexa::types {
namespace {

// A `call` that answers from a script, one reply per request, and records
// what it was asked.
struct ScriptedCall {
  std::deque<std::optional<std::string>> replies;  // reply texts
  std::vector<std::pair<std::string, Json>> requests;

  SidecarCall bind() {
    return [this](std::string_view method, const Json& params) {
      requests.emplace_back(std::string(method), params);
      std::optional<std::string> reply = replies.front();
      replies.pop_front();
      if (!reply) return std::optional<serde::Value>();
      auto tree = serde::parse_json(*reply);
      EXPECT_TRUE(tree.has_value()) << *reply;
      return tree ? std::optional<serde::Value>(std::move(*tree)) : std::nullopt;
    };
  }
};

// The fallback engine: answers one fixed memory and counts its calls.
struct FallbackEngine final : ContextEngineIngest {
  int calls = 0;
  std::expected<IngestResult, CorvexaError> ingest(RadurId, std::string_view, std::optional<std::string_view>) override {
    ++calls;
    MemoryFragment f;
    f.content = "from the fallback";
    return IngestResult{{f}};
  }
};

Json fragment_json(std::string_view content) {
  return Json{{"id", "6f1c2d3e-0000-4000-8000-000000000001"},
              {"radur_id", "6f1c2d3e-0000-4000-8000-000000000002"},
              {"content", std::string(content)},
              {"embedding", nullptr},
              {"metadata", Json::object()},
              {"source", "conversation"},
              {"confidence", 0.5},
              {"created_at", "2026-01-02T03:04:05Z"},
              {"accessed_at", "2026-01-02T03:04:05Z"},
              {"access_count", 3},
              {"scope", "episodic"},
              {"pinned", true}};
}

TEST(SidecarIngest, FragmentsThenABadElementThenNothing) {
  testing::LogCapture log;
  ScriptedCall script;
  Json bad = fragment_json("bad");
  bad.erase("scope");
  script.replies = {Json{{"recalled_memories", Json::array({fragment_json("tea"), fragment_json("dark mode")})}}.dump(),
                    Json{{"recalled_memories", Json::array({fragment_json("ok"), bad})}}.dump(), std::nullopt};
  FallbackEngine fallback;
  SidecarIngest engine(script.bind(), fallback);
  const RadurId agent = RadurId::random();

  auto first = engine.ingest(agent, "hello", "peer-1");
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ(first->recalled_memories.size(), 2u);
  EXPECT_EQ(first->recalled_memories[1].content, "dark mode");
  EXPECT_EQ(first->recalled_memories[0].modality, MemoryModality::Text);
  EXPECT_EQ(fallback.calls, 0);
  EXPECT_EQ(script.requests[0].first, "ingest");
  EXPECT_EQ(script.requests[0].second.dump(),
            Json({{"radur_id", agent.to_string()}, {"user_message", "hello"}, {"peer_id", "peer-1"}}).dump());

  auto second = engine.ingest(agent, "hello", std::nullopt);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->recalled_memories.at(0).content, "from the fallback");
  EXPECT_TRUE(script.requests[1].second["peer_id"].is_null());

  auto third = engine.ingest(agent, "hello", std::nullopt);
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(third->recalled_memories.at(0).content, "from the fallback");
  EXPECT_EQ(fallback.calls, 2);

  const std::string logged = log.text();
  EXPECT_NE(logged.find("context engine sidecar: bad ingest reply; falling back error="), std::string::npos);
  EXPECT_NE(logged.find("missing field `scope`"), std::string::npos);
  EXPECT_EQ(logged.find("ingest reply missing recalled_memories"), std::string::npos);
}

TEST(SidecarIngest, RepliesOfOtherShapesFallBackWithTheirWarning) {
  std::string twice = fragment_json("a").dump();
  twice.insert(twice.size() - 1, R"(,"content":"b")");
  struct Case {
    std::string reply;
    std::string_view warning;
  };
  const Case cases[] = {
      {R"({"recalled_memories": []})", ""},
      {R"({"recalled_memories": null})", kIngestBadReplyWarning},
      {R"({"recalled_memories": [)" + twice + "]}", kIngestBadReplyWarning},
      {"[1]", kIngestMissingMemoriesWarning},
      {R"("text")", kIngestMissingMemoriesWarning},
      {R"({"memories": []})", kIngestMissingMemoriesWarning},
  };
  for (const Case& c : cases) {
    testing::LogCapture log;
    ScriptedCall script;
    script.replies = {c.reply};
    FallbackEngine fallback;
    SidecarIngest engine(script.bind(), fallback);
    auto result = engine.ingest(RadurId::random(), "hi", std::nullopt);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(fallback.calls, c.warning.empty() ? 0 : 1) << c.reply;
    if (!c.warning.empty()) {
      EXPECT_EQ(log.count(c.warning), 1u) << c.reply;
    }
    if (c.reply.find(R"("content":"b")") != std::string::npos) {
      EXPECT_EQ(log.count("duplicate field `content`"), 1u);
    }
  }
}

}  // namespace
}  // namespace corvexa::types
