/*
 * Lets a test save a session through the store and then look at the outcome from two sides: load
 * reads it back as a record, while rows, exec and run go past the store with plain SQL to inspect
 * or alter what it wrote. SetUp has to open the pool first, since the store and the SQL helpers
 * share it. The free functions build the messages and the populated session that the tests compare
 * against.
 */
#pragma once

// Shared set-up of the session store tests: a fresh database per test and
// small builders of messages and sessions.

#include "memory/session/session_store.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/fs.h"
#include "core/log.h"
#include "core/time.h"
#include "core/uuid.h"
#include "memory/db/database.h"
#include "memory/memory_substrate.h"
#include "support/hex.h"
#include "support/temp_dir.h"

namespace corvexa::memory::testing {

using corvexa::testing::hex;
using corvexa::testing::unhex;
using types::ContentBlock;
using types::Message;
using types::Role;
using types::RoutingRecord;
using types::RoutingRecords;
using types::CorvexaError;
using types::SessionTodo;
using types::TodoStatus;

// The parse result is dereferenced directly, so the text must be a valid RFC 3339 time.
inline core::Timestamp at(std::string_view text) { return *core::parse_rfc3339(text); }

inline Message text_message(Role role, std::string text) {
  Message m;
  m.role = role;
  m.content = std::move(text);
  return m;
}

inline std::string repeat(std::string_view unit, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += unit;
  return out;
}

// The texts run m0, m1, m2 and so on, so after a cut a message still tells its original index: a
// history that begins with m2 has lost two.
inline std::vector<Message> numbered(std::size_t count) {
  std::vector<Message> messages;
  for (std::size_t i = 0; i < count; ++i) messages.push_back(text_message(Role::User, "m" + std::to_string(i)));
  return messages;
}

class SessionStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pool = open_database(dir_ / "corvexa.db", 2);
    // A fatal failure in SetUp keeps gtest from running the test body without a pool.
    ASSERT_TRUE(pool) << pool.error().display();
    pool_ = *pool;
    store_ = std::make_unique<SessionStore>(pool_);
  }

  // Binds the id to the query's one placeholder and joins the columns of a row with a bar; SQL
  // NULL becomes the word NULL. Columns are read as text, which is why the queries cast integers
  // and turn blobs into hex.
  std::vector<std::string> rows(std::string_view query, const std::string& session_id) {
    auto c = pool_->get();
    EXPECT_TRUE(c);
    auto stmt = (*c)->prepare(query);
    EXPECT_TRUE(stmt);
    std::vector<std::string> out;
    if (!stmt || !stmt->bind_all(session_id)) return out;
    while (stmt->step().value_or(false)) {
      std::string row;
      for (int i = 0; i < stmt->column_count(); ++i) {
        if (i > 0) row += " | ";
        auto text = stmt->get<std::optional<std::string>>(i);
        row += text && *text ? **text : "NULL";
      }
      out.push_back(std::move(row));
    }
    return out;
  }
  // Runs fixed SQL with the session id bound as ?1.
  void exec(std::string_view sql, const Session& s) {
    auto c = pool_->get();
    ASSERT_TRUE(c);
    auto done = (*c)->execute(sql, s.id.to_string());
    ASSERT_TRUE(done) << done.error().display();
  }
  // Runs fixed SQL with `args` bound as ?1, ?2, ...
  template <class... Args>
  void run(std::string_view sql, const Args&... args) {
    auto c = pool_->get();
    ASSERT_TRUE(c);
    auto done = (*c)->execute(sql, args...);
    ASSERT_TRUE(done) << done.error().display();
  }
  // A saved session of `agent` with one user message `text`.
  Session saved_with(types::RadurId agent, std::string text) {
    Session s = Session::create(agent);
    s.push_message(text_message(Role::User, std::move(text)));
    save(s);
    return s;
  }
  // A fatal assertion leaves this helper, not the test that called it, so the test goes on after a
  // failed save.
  void save(const Session& s) {
    auto saved = store_->save_session(s);
    ASSERT_TRUE(saved) << saved.error().display();
  }
  // The fatal gtest macros need a void function, so a failed load is recorded and an empty Session
  // is returned for the caller to compare.
  Session load(const Session& s) {
    auto loaded = store_->get_session(s.id);
    EXPECT_TRUE(loaded) << loaded.error().display();
    EXPECT_TRUE(loaded && *loaded);
    return loaded && *loaded ? **loaded : Session{};
  }

  // Declared before the pool and the store, so it is destroyed after both of them.
  corvexa::testing::TempDir dir_;
  std::shared_ptr<ConnectionPool> pool_;
  std::unique_ptr<SessionStore> store_;
  types::RadurId agent_ = types::RadurId::random();
};

// A session with every field set and messages of every content kind.
inline Session full_session(types::RadurId agent) {
  Session s = Session::create(agent);
  using B = ContentBlock;
  Message mixed;
  mixed.role = Role::Assistant;
  mixed.content = types::MessageContent::Blocks{
      B::Text{"Hello", Json{{"sig", "x"}}},
      B::Image{"image/png", "AAAA"},
      B::ImageFile{"image/jpeg", "/tmp/a.jpg"},
      B::ToolUse{"t1", "search", Json{{"q", "tea"}, {"n", 3}}, std::nullopt},
      B::ToolResult{"t1", "search", "found", true, types::ToolExecutionStatus::Completed, "ap-1"},
      B::Thinking{"hm", std::nullopt},
  };
  mixed.pinned = true;
  mixed.timestamp = at("2025-03-01T09:30:00.250Z");
  s.push_message(text_message(Role::User, "hi"));
  s.push_message(std::move(mixed));
  s.routing_records = {{1, RoutingRecord{"gpt-x", "cheap"}}};
  s.context_window_tokens = 0xFFFF'FFFF'FFFF'FFF0ull;  // beyond the signed range: stored with the same bits
  s.label = "Tea talk";
  s.parent_session_id = types::SessionId::random();
  s.branched_from = types::SessionId::random();
  s.branched_from_turn = 4'294'967'295u;
  // Set after the pushes, which move this counter themselves; one more push makes it 42.
  s.messages_generation = 41;
  s.peer_id = "peer-7";
  s.pinned = true;
  s.compaction_cursor = 1;
  return s;
}


}  // namespace corvexa::memory::testing
