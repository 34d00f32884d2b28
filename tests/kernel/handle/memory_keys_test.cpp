/*
 * Calls the free functions that check memory keys, peer ids and namespace ids directly, with no
 * booted kernel, and pins both their outcomes and the exact refusal texts. The last test maps a
 * stored key back to what one caller may see, using a table of stored key, peer and expected
 * result.
 */
#include "kernel/handle/memory_keys.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace corvexa::kernel {
namespace {

std::string refusal(const std::expected<void, types::CorvexaError>& checked) {
  return checked ? "ok" : checked.error().display();
}

TEST(MemoryKeys, KeyAndPeerRefusals) {
  EXPECT_EQ(refusal(reject_empty_key("")), "Invalid input: memory key must not be empty");
  EXPECT_EQ(refusal(reject_empty_key("k")), "ok");
  EXPECT_EQ(refusal(reject_peer_prefix_in_key("peer:x")),
            "Invalid input: memory key 'peer:x' must not start with reserved 'peer:' prefix");
  EXPECT_EQ(refusal(reject_peer_prefix_in_key("Peer:x")), "ok") << "the prefix is case-sensitive";
  EXPECT_EQ(refusal(reject_peer_prefix_in_key("peer")), "ok");
  EXPECT_EQ(refusal(reject_bad_peer_id(std::string())),
            "Invalid input: peer_id must not be empty (ambiguous with global scope)");
  // A blank is not trimmed, so it counts as an id; just the empty string is refused.
  EXPECT_EQ(refusal(reject_bad_peer_id(std::string(" "))), "ok");
  EXPECT_EQ(refusal(reject_bad_peer_id(std::nullopt)), "ok");
}

TEST(MemoryKeys, NamespaceOfACall) {
  EXPECT_EQ(resolve_radur_id(std::nullopt).value().to_string(), "00000000-0000-0000-0000-000000000001");
  const std::string id = "0f0e0d0c-0b0a-4908-8706-050403020100";
  EXPECT_EQ(resolve_radur_id(id).value().to_string(), id);
  // An empty id is an error, unlike an absent one, which falls back to the fixed id ending in 1.
  EXPECT_EQ(resolve_radur_id(std::string()).error().display(),
            "Invalid input: radur_id must be a valid UUID string, got empty string");
  EXPECT_TRUE(resolve_radur_id(std::string("alpha")).error().display().starts_with(
      "Invalid input: invalid radur_id 'alpha': "));
}

TEST(MemoryKeys, WhatEachCallerSees) {
  const std::optional<std::string> none;
  const struct {
    std::string stored;
    std::optional<std::string> peer;
    // Null means the key is hidden from that caller, which differs from an empty key that is seen.
    // What remains after the caller's own prefix must not begin with "peer:" again, so p does not
    // see "peer:p:peer:q:k".
    std::optional<std::string> seen;
  } cases[] = {
      {"notes", none, "notes"},
      {"", none, ""},
      {"peer:p:notes", none, std::nullopt},
      {"peer:p:notes", "p", "notes"},
      {"notes", "p", std::nullopt},
      {"peer:q:notes", "p", std::nullopt},
      {"peer:p:peer:q:k", "p", std::nullopt},
      // Escaping keeps the peers a:b and a%3Ab apart.
      {"peer:a%3Ab:k", "a:b", "k"},
      {"peer:a%3Ab:k", "a%3Ab", std::nullopt},
      {"peer:a%253Ab:k", "a%3Ab", "k"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(peer_visible_key(c.stored, c.peer), c.seen) << c.stored << " as " << c.peer.value_or("<none>");
  }
}

}  // namespace
}  // namespace corvexa::kernel
