/*
 * Checks that a session can be exported to a JSON document, read back and imported under another
 * agent. The fixture tests go through the substrate and the store on one pool, from saving to
 * searching the imported copy. The format tests only turn documents into text and back, or feed
 * broken text to the reader. The last test calls the conversion from document to session directly,
 * where version, agent and content are checked without a database.
 */
#include "memory/session/session_export.h"

#include <gtest/gtest.h>

#include "core/serde/serde.h"
#include "core/text.h"
#include "memory/session/session_store_fixture.h"
#include "support/log_capture.h"

namespace corvexa::memory {
namespace {

using namespace corvexa::memory::testing;

class SessionExportTest : public SessionStoreTest {
 protected:
  void SetUp() override {
    SessionStoreTest::SetUp();
    // Shares the pool with store_, so sessions saved through one are visible to the other.
    substrate_ = std::make_unique<MemorySubstrate>(pool_);
  }
  std::unique_ptr<MemorySubstrate> substrate_;
};

TEST_F(SessionExportTest, ExportedSessionImportsIntoAnotherAgentAndIsFoundBySearch) {
  Session s = Session::create(agent_);
  s.push_message(text_message(Role::User, "where is the lighthouse"));
  // Mixed blocks and an explicit time make the later comparison of messages cover more than plain
  // text.
  s.push_message(Message{Role::Assistant,
                         types::MessageContent::Blocks{ContentBlock::Text{"on the cliff", {}},
                                                       ContentBlock::Image{"image/png", "AAAA"}},
                         false, at("2025-03-01T09:30:00Z")});
  s.context_window_tokens = 321;
  s.label = "Coast";
  save(s);

  corvexa::testing::LogCapture log;
  auto exported = substrate_->export_session(agent_, "scout", s.id);
  ASSERT_TRUE(exported) << exported.error().display();
  const std::string text = serde::to_json(*exported);
  // The start and end of the text are pinned literally, which fixes the field order; the messages
  // between them are covered by the comparison after the import.
  EXPECT_TRUE(text.starts_with("{\"version\":1,\"radur_name\":\"scout\",\"radur_id\":\"" + agent_.to_string() +
                               "\",\"session_id\":\"" + s.id.to_string() + "\",\"messages\":["))
      << text;
  EXPECT_TRUE(text.ends_with(",\"context_window_tokens\":321,\"label\":\"Coast\",\"exported_at\":\"" +
                             exported->exported_at + "\",\"metadata\":{}}"))
      << text;

  // The document names its agent: another agent takes it once that name is
  // cleared, as a new session.
  auto document = serde::from_json<SessionExport>(text);
  ASSERT_TRUE(document) << document.error().display();
  const types::RadurId target = types::RadurId::random();
  // The document still carries the id of agent_, which differs from the target, so the import is
  // refused with both ids in the error.
  auto refused = substrate_->import_session(target, *document);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "Internal error: Session was exported from agent '" + agent_.to_string() +
                                           "', cannot import into '" + target.to_string() + "'");
  document->radur_id.clear();
  auto imported = substrate_->import_session(target, *document);
  ASSERT_TRUE(imported) << imported.error().display();
  // The import goes into the same store, so reusing the id would collide with the source session.
  EXPECT_NE(*imported, s.id);
  EXPECT_EQ(log.count("Exported session"), 1u);
  // Two imports were tried by now, but only the one that succeeded is logged.
  EXPECT_EQ(log.count("Imported session from export"), 1u);

  auto copy = store_->get_session(*imported).value();
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->radur_id, target);
  EXPECT_EQ(copy->messages, s.messages);
  EXPECT_EQ(copy->label, "Coast");
  EXPECT_EQ(copy->context_window_tokens, 321u);
  // The two words come from different messages, so the hit shows that both imported messages were
  // indexed.
  auto hits = store_->search_sessions_paginated("lighthouse cliff", target, 10, 0);
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ((*hits)[0].session_id, imported->to_string());

  // The same document again makes another session.
  auto again = substrate_->import_session(target, *document);
  ASSERT_TRUE(again);
  EXPECT_NE(*again, *imported);

  // Another agent's session, or none, is not found for export.
  EXPECT_EQ(substrate_->export_session(target, "x", s.id).error().kind(), CorvexaError::Kind::SessionNotFound);
  // The first check used an existing session with the wrong agent, this one an unknown session;
  // both give the same error kind, so a caller cannot tell them apart.
  EXPECT_EQ(substrate_->export_session(agent_, "x", types::SessionId::random()).error().kind(),
            CorvexaError::Kind::SessionNotFound);
}

TEST(SessionExportFormat, ToolInputAsDeepAsAModelCanGiveSurvivesExportAndImport) {
  // The input later sits inside the document, the message list, the message, its content and the
  // block. Those five levels push the whole text past the limit for a single value, so the reader
  // must not count them against the input.
  const int depth = serde::kJsonValueMaxDepth - 1;
  // Builds nested empty arrays; a depth of 3 would give [[[]]].
  auto input = serde::parse_json_value(std::string(depth, '[') + std::string(depth, ']'));
  ASSERT_TRUE(input) << input.error().display();
  SessionExport document;
  document.radur_name = "a";
  document.session_id = "s";
  document.exported_at = "t";
  document.messages = {types::Message::user_with_blocks({types::ContentBlock::ToolUse{"t", "f", *input, std::nullopt}})};
  auto back = serde::from_json<SessionExport>(serde::to_json(document));
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, document);
}

TEST(SessionExportFormat, ReadsObjectsAndArraysAndRefusesWrongTypes) {
  // Holds the fields the cases have in common and ends in a comma, so each case adds the version
  // in front and at least one field behind.
  const std::string base =
      R"("radur_name":"a","radur_id":"","session_id":"s","messages":[{"role":"user","content":"hi"}],)"
      R"("context_window_tokens":3,)";
  // An unknown key is ignored, and label and metadata may be absent.
  auto minimal = serde::from_json<SessionExport>("{\"version\":1," + base + "\"exported_at\":\"t\",\"extra\":5}");
  ASSERT_TRUE(minimal) << minimal.error().display();
  EXPECT_EQ(minimal->label, std::nullopt);
  EXPECT_TRUE(minimal->metadata.empty());

  // The array form takes the fields by position: version, agent name, agent id, session id,
  // messages, token count, label, export time. Metadata, the last one, may be left off.
  auto as_array = serde::from_json<SessionExport>(
      R"([1,"a","","s",[{"role":"user","content":"hi"}],3,null,"t"])");
  ASSERT_TRUE(as_array) << as_array.error().display();
  EXPECT_EQ(as_array->messages.size(), 1u);

  struct Case {
    std::string text;
    std::string error_part;
  };
  // Each text breaks one rule. An integer out of range (-1) is an invalid value, while a fraction
  // (1.5) is an invalid type. The array of six elements ends before the required export time. The
  // last one is well formed but names a file by path, which the reader refuses.
  const std::vector<Case> cases{
      {"{\"version\":1," + base + "\"label\":null}", "missing field `exported_at`"},
      {"{\"version\":-1," + base + "\"exported_at\":\"t\"}", "invalid value"},
      {"{\"version\":1.5," + base + "\"exported_at\":\"t\"}", "invalid type"},
      {R"([1,"a","","s",[],3])", "invalid length"},
      {R"({"version":1,"radur_name":"a","radur_id":"","session_id":"s","context_window_tokens":3,"exported_at":"t",)"
       R"("messages":[{"role":"user","content":[{"type":"image_file","media_type":"image/png",)"
       R"("path":"/home/u/.radur-ostrel/secrets.env"}]}]})",
       "image_file blocks cannot be imported"},
  };
  for (const Case& c : cases) {
    auto read = serde::from_json<SessionExport>(c.text);
    ASSERT_FALSE(read) << c.text;
    // Only a part of the message is matched, so its surrounding wording may change.
    EXPECT_NE(read.error().display().find(c.error_part), std::string::npos) << read.error().display();
  }
}

TEST(SessionFromExport, RefusesOtherVersionsForeignAgentsAndEmptyHistories) {
  const types::RadurId target = types::RadurId::random();
  // The valid base: one message and no agent id. Each variant below changes a single thing, so a
  // refusal has one possible cause.
  SessionExport good;
  good.messages.push_back(Message::user("hi"));
  SessionExport v2 = good;
  v2.version = 2;
  SessionExport upper = good;
  // The same id in upper case is refused, because ids are compared as exact text and not as parsed
  // values.
  upper.radur_id = core::to_upper(target.to_string());
  SessionExport empty = good;
  empty.messages.clear();
  EXPECT_EQ(session_from_export(target, v2).error().display(), "Internal error: Unsupported session export version: 2");
  EXPECT_FALSE(session_from_export(target, upper));
  EXPECT_EQ(session_from_export(target, empty).error().display(),
            "Internal error: Cannot import session with no messages");
  // The refusal is repeated here because a document can also be built in code, without passing
  // through the JSON reader.
  SessionExport local_file = good;
  local_file.messages.push_back(
      Message::user_with_blocks({ContentBlock::ImageFile{"image/png", "/home/u/.radur-ostrel/secrets.env"}}));
  EXPECT_NE(session_from_export(target, local_file).error().display().find("image_file blocks cannot be imported"),
            std::string::npos);
  // A document naming the target itself needs no clearing of its id.
  SessionExport own = good;
  own.radur_id = target.to_string();
  auto made = session_from_export(target, own);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->radur_id, target);
  EXPECT_EQ(made->messages_generation, 0u);
}

}  // namespace
}  // namespace corvexa::memory
