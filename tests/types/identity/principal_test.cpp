// Principals (spec parsing, ids, JSON form, the acting principal of a turn,
// the once-per-process warning) and workspace names.

#include "types/identity/principal.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <thread>
#include <vector>

#include "core/serde/serde.h"
#include "support/log_capture.h"
#include "types/identity/ids.h"
#include "types/identity/workspace_name.h"

namespace corvexa::types {
namespace {

// Pins how an owner written as text becomes a principal, how that principal is stored, and which
// one acts in a turn. A spec is split into kind and name, and the name is hashed in the namespace
// of its kind. A turn takes the caller first, then the manifest's owner, then the fallback.
// Workspace names are checked in a fixed order: trim, length, characters. The helpers turn a
// result into one string, so success and error compare alike.
std::string spec_error(std::string_view spec) {
  auto p = Principal::from_spec(spec);
  return p ? "(ok)" : p.error().display();
}

TEST(Principal, SpecsAndIds) {
  EXPECT_EQ(Principal::from_spec("alice").value(), Principal::from_spec("user:alice").value());
  EXPECT_EQ(Principal::from_spec("alice")->id, UserId::from_name("alice").uuid());
  // Spaces are trimmed around the whole spec and on both sides of the colon, so this hashes plain
  // "ops".
  EXPECT_EQ(Principal::from_spec("  group :  ops  ").value(), Principal::group("ops"));
  // The split is at the first colon; later ones belong to the name.
  EXPECT_EQ(Principal::from_spec("user:a:b").value(), Principal::user("a:b"));
  // A user and a group of the same name must not share an id, so each kind hashes in its own
  // namespace.
  EXPECT_NE(Principal::user("ops").id, Principal::group("ops").id);
  EXPECT_NE(Principal::group("Ops").id, Principal::group("ops").id);
  EXPECT_EQ(Principal::group("ops").id, core::Uuid::new_v5(core::Uuid::parse("43584147-5f47-524f-5550-5f4e535f3501").value(), "ops"));

  const std::string expected = "unknown principal kind `{}`: expected `user:<name>` or `group:<name>`";
  // The kind is case sensitive. A text with a colon is not taken as a bare name, so "alice:smith"
  // fails on the kind "alice" and ":alice" on an empty one.
  EXPECT_EQ(spec_error("User:alice"), fmt::format(fmt::runtime(expected), "User"));
  EXPECT_EQ(spec_error("alice:smith"), fmt::format(fmt::runtime(expected), "alice"));
  EXPECT_EQ(spec_error(":alice"), fmt::format(fmt::runtime(expected), ""));
  for (std::string_view empty : {"user:", "group:   ", " \t "}) EXPECT_EQ(spec_error(empty), "principal spec is empty");

  const Principal g = Principal::group("ops");
  EXPECT_EQ(g.canonical(), "group:" + g.id.to_string());
}

TEST(Principal, JsonFormIsAnObjectOnly) {
  const Principal p = Principal::user("alice");
  EXPECT_EQ(serde::to_json(p), R"({"kind":"user","id":")" + p.id.to_string() + R"("})");
  // Keys may come in another order, and the unknown key "x" is ignored.
  EXPECT_EQ(serde::from_json<Principal>(R"({"id":")" + p.id.to_string() + R"(","kind":"user","x":1})").value(), p);
  EXPECT_FALSE(serde::from_json<Principal>("\"user:alice\"").has_value());
  EXPECT_FALSE(serde::from_json<Principal>(R"({"kind":"User","id":")" + p.id.to_string() + R"("})").has_value());
  EXPECT_EQ(serde::to_json(std::optional<Principal>()), "null");
}

TEST(Principal, ActingPrincipal) {
  const core::Uuid caller = UserId::from_name("bob").uuid();
  const Principal fallback = Principal::group("ops");
  {
    // The capture has its own block so that its count covers this call alone. A known caller wins,
    // and the bad manifest owner brings no warning.
    testing::LogCapture log;
    EXPECT_EQ(resolve_acting_principal(caller, std::string("bad:x"), fallback), (Principal{PrincipalKind::User, caller}));
    EXPECT_EQ(log.count("is not a valid principal spec"), 0u);
  }
  EXPECT_EQ(resolve_acting_principal(std::nullopt, std::string("group:eng"), fallback), Principal::group("eng"));
  testing::LogCapture log;
  EXPECT_EQ(resolve_acting_principal(std::nullopt, std::string("  "), fallback), fallback);
  EXPECT_EQ(resolve_acting_principal(std::nullopt, std::string("bad:x"), std::nullopt), std::nullopt);
  // The blank owner and "bad:x" are each reported once and then passed over, the first for the
  // fallback and the second for no principal at all.
  EXPECT_EQ(log.count("is not a valid principal spec"), 2u);
  EXPECT_EQ(log.count("manifest_owner=bad:x"), 1u);
  EXPECT_EQ(resolve_acting_principal(std::nullopt, std::nullopt, std::nullopt), std::nullopt);
}

// The limit is one line for the process, not one per kind or thread. An earlier call in the same
// process would use it up and leave the count at zero.
TEST(Principal, UnownedWarningIsWrittenOnce) {
  testing::LogCapture log;
  std::vector<std::thread> threads;
  threads.emplace_back([] { warn_once_unowned("workflow"); });
  threads.emplace_back([] { warn_once_unowned("cron job"); });
  for (auto& t : threads) t.join();
  warn_once_unowned("workflow");
  EXPECT_EQ(log.count("An artifact was created with no owner"), 1u);
}

std::string workspace_name(std::string_view text) {
  auto n = WorkspaceName::create(text);
  return n ? n->str() : n.error().display();
}

TEST(WorkspaceName, LengthIsCheckedBeforeCharacters) {
  constexpr std::string_view kLength = "Invalid input: Workspace name must be 1-128 chars";
  constexpr std::string_view kChars = "Invalid input: Workspace name contains invalid chars";
  EXPECT_EQ(workspace_name("  Research notes  "), "Research notes");
  EXPECT_EQ(workspace_name("\tx\n"), "x");
  for (std::string_view ok : {"a", "\u00dcberblick 2", "\u0417\u0430\u043c\u0435\u0442\u043a\u0438_1", "\u6570\u636e-\u5206\u6790"}) {
    EXPECT_EQ(workspace_name(ok), ok);
  }
  // The character takes three bytes in UTF-8, so 128 of them are 384 bytes. The limit counts
  // characters, not bytes.
  std::string wide;
  for (int i = 0; i < 128; ++i) wide += "\u6570";
  EXPECT_EQ(workspace_name(wide), wide);
  EXPECT_EQ(workspace_name(std::string(128, 'a')), std::string(128, 'a'));
  EXPECT_EQ(workspace_name(std::string(129, 'a')), kLength);
  // These 129 slashes break both rules, and the length is the one reported.
  EXPECT_EQ(workspace_name(std::string(129, '/')), kLength);
  EXPECT_EQ(workspace_name(""), kLength);
  EXPECT_EQ(workspace_name("   "), kLength);
  // Tabs and newlines are trimmed at the ends but refused inside. The last text is not valid UTF-8
  // and is refused as a bad character.
  for (std::string_view bad : {"a/b", "a.b", "a:b", "\u00fcn\u00efcode!", "a\tb", "a\nb", "a\xff"}) {
    EXPECT_EQ(workspace_name(bad), kChars) << bad;
  }
}

}  // namespace
}  // namespace corvexa::types
