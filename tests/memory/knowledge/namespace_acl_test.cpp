/*
 * Pins down what a user may do with a memory namespace and what is masked in the items they read.
 * A guard is built from one set of access rules, and its read, write and delete checks give
 * success or an error whose whole text is compared. The glob matcher and the path traversal test
 * have a table of their own. Redaction runs twice over the same items, first with the exemption
 * flag set and then without it, so the comparison with the untouched copy has to come between the
 * two.
 */
#include "memory/knowledge/namespace_acl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvexa::memory {
namespace {

using types::UserMemoryAccess;

TEST(MemoryNamespaceGuard, ChecksAsOneTable) {
  const UserMemoryAccess everything{{"*"}, {"*"}, false, false, true};
  // A star inside a longer pattern covers any run of characters, even an empty one, that holds no
  // ':' or '/'. So "agent:*" admits "agent:abc" and "agent:" but not "agent:abc:def", and
  // "*:notes" refuses "a:b:notes".
  const UserMemoryAccess user{{"proactive", "kv:*", "agent:*", "*:notes", "team*/x"}, {"kv:*"}, false, false, true};
  // With the last flag off, a delete is refused with its own message even where the write list
  // admits the namespace. With it on, a delete follows the write list and is refused in the words
  // of a write.
  const UserMemoryAccess no_delete{{"*"}, {"*"}, false, false, false};
  const UserMemoryAccess nothing{};
  enum Op { Read, Write, Delete };
  const struct {
    const UserMemoryAccess* access;
    Op op;
    std::string_view name_space;
    std::string_view refusal;  // empty: allowed
  } cases[] = {
      {&everything, Read, "anything:at/all", ""},
      {&everything, Read, "", ""},
      {&everything, Read, "../etc", "memory namespace '../etc' is not readable for the current user"},
      {&everything, Read, "kv:..", "memory namespace 'kv:..' is not readable for the current user"},
      {&everything, Write, "a..b", "memory namespace 'a..b' is not writable for the current user"},
      {&everything, Read, "./a", ""},
      {&user, Read, "proactive", ""},
      {&user, Read, "Proactive", "memory namespace 'Proactive' is not readable for the current user"},
      {&user, Read, "agent:abc", ""},
      {&user, Read, "agent:", ""},
      {&user, Read, "agent:abc:def", "memory namespace 'agent:abc:def' is not readable for the current user"},
      {&user, Read, "agent:a/b", "memory namespace 'agent:a/b' is not readable for the current user"},
      {&user, Read, "mine:notes", ""},
      {&user, Read, "a:b:notes", "memory namespace 'a:b:notes' is not readable for the current user"},
      {&user, Read, "team-a/x", ""},
      {&user, Read, "team/a/x", "memory namespace 'team/a/x' is not readable for the current user"},
      {&user, Write, "kv:scope", ""},
      {&user, Write, "proactive", "memory namespace 'proactive' is not writable for the current user"},
      {&user, Delete, "kv:scope", ""},
      {&user, Delete, "wiki", "memory namespace 'wiki' is not writable for the current user"},
      {&no_delete, Delete, "kv", "memory delete is not permitted for the current user"},
      {&nothing, Read, "kv", "memory namespace 'kv' is not readable for the current user"},
      {&nothing, Write, "kv", "memory namespace 'kv' is not writable for the current user"},
      {&nothing, Delete, "kv", "memory delete is not permitted for the current user"},
  };
  for (const auto& c : cases) {
    const MemoryNamespaceGuard guard(*c.access);
    const auto result = c.op == Read ? guard.check_read(c.name_space)
                        : c.op == Write ? guard.check_write(c.name_space)
                                        : guard.check_delete(c.name_space);
    // Success becomes an empty string, so one column covers both outcomes. The operation prints as
    // a number on failure: 0 read, 1 write, 2 delete.
    EXPECT_EQ(result ? std::string() : result.error().display(), c.refusal) << c.op << " " << c.name_space;
  }
}

// A lone "*" matches everything, separators included. Otherwise only the first star is a wildcard:
// "a*b*c" needs the literal ending "b*c", so "a1b*c" fits and "a1b2c" does not. The parts around
// the star may not overlap, which is why "ab*bc" refuses "abc".
TEST(NamespaceGlob, PatternForms) {
  const struct {
    std::string_view pattern, name_space;
    bool matches;
  } cases[] = {
      {"*", "a:b/c", true},     {"a*b", "a*b", true},   {"*x", "x", true},       {"*x", "ax", true},
      {"*x", "a:x", false},     {"kv:*", "kv:", true},  {"kv:*", "kv", false},   {"a*c", "ac", true},
      {"a*c", "abbc", true},    {"a*c", "a/c", false},  {"ab*bc", "abc", false}, {"a*b*c", "a1b*c", true},
      {"a*b*c", "a1b2c", false}, {"kv", "KV", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(types::namespace_glob_matches(c.pattern, c.name_space), c.matches) << c.pattern << " " << c.name_space;
  }
  EXPECT_FALSE(types::has_path_traversal("kv:a.b"));
  EXPECT_FALSE(types::has_path_traversal("."));
  EXPECT_TRUE(types::has_path_traversal("a b/.."));
}

types::MemoryItem item(std::string content, Json labels = Json()) {
  types::MemoryItem m;
  m.content = std::move(content);
  // A null argument leaves the key out altogether; other values go in as given, so a test can
  // store labels of an unexpected type.
  if (!labels.is_null()) m.metadata["taint_labels"] = std::move(labels);
  return m;
}

TEST(MemoryNamespaceGuard, RedactsTaggedItemsAndDetectedPii) {
  std::vector<types::MemoryItem> items = {
      item("nothing personal", Json::array({"PII"})),
      item("call me", "pii"),
      item("write to jane.doe@example.com today"),
      item("plain text"),
      item("card 4111 1111 1111 1111, ssn 123-45-6789", 7),
      item("mail a@b.io", Json::array({1, 2})),
      item("tagged other", Json::array({"secret"})),
  };
  const std::vector<types::MemoryItem> original = items;
  MemoryNamespaceGuard(UserMemoryAccess{{"*"}, {}, true, false, false}).redact_all(items);
  EXPECT_EQ(items, original);

  // Without the exemption, a PII label in either letter case, in an array or as a bare string,
  // replaces the whole content. Labels that are numbers count for nothing, but the text is still
  // scanned, so items 4 and 5 lose only what was detected.
  MemoryNamespaceGuard(UserMemoryAccess{{"*"}, {}, false, false, false}).redact_all(items);
  EXPECT_EQ(items[0].content, "[REDACTED:PII]");
  EXPECT_EQ(items[1].content, "[REDACTED:PII]");
  EXPECT_EQ(items[2].content, "write to [REDACTED:PII] today");
  EXPECT_EQ(items[3].content, "plain text");
  EXPECT_FALSE(items[3].metadata.contains("redacted"));
  EXPECT_EQ(items[4].content.find("4111"), std::string::npos);
  EXPECT_EQ(items[4].content.find("6789"), std::string::npos);
  EXPECT_EQ(items[5].content, "mail [REDACTED:PII]");
  EXPECT_EQ(items[6].content, "tagged other");
  for (std::size_t i : {0u, 1u, 2u, 4u, 5u}) EXPECT_EQ(items[i].metadata.at("redacted"), true) << i;
  EXPECT_FALSE(items[6].metadata.contains("redacted"));
}

}  // namespace
}  // namespace corvexa::memory
