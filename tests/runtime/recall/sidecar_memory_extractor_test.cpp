// The memory extractor that asks an operator's program, against a real
// child: what it is sent, and how each kind of reply is read.

#include "runtime/recall/sidecar_memory_extractor.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"
#include "support/write_file.h"

namespace corvexa::runtime {
using namespace corvexa::runtime::recall;
namespace {

// Answers with the reply named by the last message's content, and records
// each request it was sent beside itself.
constexpr std::string_view kPeer = R"PY(
import json, sys
replies = json.load(open(sys.argv[1]))
for line in sys.stdin:
    req = json.loads(line)
    with open(sys.argv[2], "a") as log:
        log.write(line)
    name = req["params"]["messages"][-1]["content"]
    if name == "silent":
        continue
    sys.stdout.write(json.dumps({"id": req["id"], "ok": replies[name]}) + "\n")
    sys.stdout.flush()
)PY";

// Each call to extract picks one canned reply by name, so the table in replies.json and the
// expectations below have to be read together. The child logs a request and closes the log before
// it answers, which is why sent.log can be read once the calls have returned.
TEST(SidecarMemoryExtractor, RepliesBecomeCandidatesOrNothing) {
  testing::TempDir dir;
  testing::write_file(dir / "peer.py", std::string(kPeer));
  testing::write_file(dir / "replies.json", R"({
    "empty": {},
    "flag": {"has_content": true},
    "relation": {"relations": [{"subject": "User", "subject_type": "person", "relation": "works_at",
                                "object": "Acme", "object_type": "organization"}]},
    "memory": {"memories": [{"content": "  likes tea ", "category": null, "metadata": {"k": 1}},
                            {"content": "in Oslo", "category": "location", "level": "user"}], "trigger": "t"},
    "no_content": {"memories": [{"category": "x"}]},
    "bad_relation": {"relations": [{"subject": "User"}]},
    "not_object": 3
  })");
  types::MemoryExtractorSidecarConfig config;
  config.command = "python3";
  config.args = {(dir / "peer.py").string(), (dir / "replies.json").string(), (dir / "sent.log").string()};
  // The "silent" case gets no reply and runs until this limit, so the value sets how long the test
  // has to wait there.
  config.request_timeout_secs = 1;
  const SidecarMemoryExtractor extractor(config);
  const std::vector<std::string> categories = {"preference"};
  // The reply name travels as the content of the only message, where the child looks it up.
  // Calling value() demands a result even for bad replies: an error return would throw here and
  // fail the test.
  auto extract = [&](std::string_view name) {
    const std::vector<Json> messages = {Json{{"role", "user"}, {"content", name}}};
    return extractor.extract_memories(messages, categories).value();
  };

  EXPECT_EQ(extract("empty"), types::ExtractionResult{});
  EXPECT_TRUE(extract("flag").has_content);
  const auto related = extract("relation");
  ASSERT_EQ(related.relations.size(), 1u);
  EXPECT_EQ(related.relations[0].object, "Acme");
  // Relations alone leave the flag false, since the reply did not set it.
  EXPECT_FALSE(related.has_content);
  const auto remembered = extract("memory");
  ASSERT_EQ(remembered.memories.size(), 2u);
  EXPECT_EQ(remembered.memories[0].content, "  likes tea ");
  // The first memory names no level, so Session is the fallback; its null category reads the same
  // as an absent one.
  EXPECT_EQ(remembered.memories[0].level, types::MemoryLevel::Session);
  EXPECT_FALSE(remembered.memories[0].category.has_value());
  EXPECT_EQ(remembered.memories[0].metadata.size(), 1u);
  EXPECT_EQ(remembered.memories[1].level, types::MemoryLevel::User);
  EXPECT_EQ(remembered.memories[1].category, "location");
  // The replies carry no ids, so the extractor has to supply a distinct one for each memory.
  EXPECT_NE(remembered.memories[0].id, remembered.memories[1].id);
  EXPECT_EQ(remembered.trigger, "t");
  // This reply has no has_content key; the memories in it are what turn the flag on.
  EXPECT_TRUE(remembered.has_content);
  // An unreadable reply and a silent program memorize nothing.
  for (std::string_view name : {"no_content", "bad_relation", "not_object", "silent"}) {
    EXPECT_EQ(extract(name), types::ExtractionResult{}) << name;
  }
  // The request: the method, then the messages and categories as given.
  std::ifstream sent(dir / "sent.log");
  std::string first;
  std::getline(sent, first);
  // The first logged line belongs to the "empty" call, the first one made, hence id 1. The
  // comparison is on raw text, so a change in key order or spacing fails it too.
  EXPECT_EQ(first, R"({"method":"extract_memories","params":{"messages":[{"role":"user","content":"empty"}],)"
                   R"("categories":["preference"]},"id":1})");
}

// A command left at its default and one of spaces alone both count as not configured.
TEST(SidecarMemoryExtractor, ABlankCommandIsNoProgram) {
  types::MemoryExtractorSidecarConfig config;
  EXPECT_FALSE(sidecar_configured(config));
  config.command = "  ";
  EXPECT_FALSE(sidecar_configured(config));
  config.command = "extractor";
  EXPECT_TRUE(sidecar_configured(config));
}

}  // namespace
}  // namespace corvexa::runtime
