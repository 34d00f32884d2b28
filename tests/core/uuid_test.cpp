#include "core/uuid.h"

#include <gtest/gtest.h>

#include <set>
#include <unordered_set>

namespace corvexa::core {
namespace {

TEST(Uuid, NameBasedV5MatchesTheKnownVector) {
  EXPECT_EQ(kNamespaceDns.to_string(), "6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  const Uuid id = Uuid::new_v5(kNamespaceDns, "python.org");
  EXPECT_EQ(id.to_string(), "886313e1-3b8a-5372-9b90-0c9aee199e5d");
  EXPECT_EQ(id.version(), 5);
  EXPECT_EQ(Uuid::new_v5(kNamespaceDns, "python.org"), id);
  EXPECT_NE(Uuid::new_v5(kNamespaceUrl, "python.org"), id);
}

TEST(Uuid, RandomV4HasVersionAndVariantBits) {
  const Uuid a = Uuid::new_v4();
  const Uuid b = Uuid::new_v4();
  EXPECT_NE(a, b);
  EXPECT_EQ(a.version(), 4);
  EXPECT_EQ(a.bytes()[8] & 0xc0, 0x80);
}

TEST(Uuid, ParsesEveryAcceptedForm) {
  const Uuid expected = Uuid::new_v5(kNamespaceDns, "python.org");
  for (const char* text : {
           "886313e1-3b8a-5372-9b90-0c9aee199e5d",
           "886313E1-3B8A-5372-9B90-0C9AEE199E5D",
           "886313e13b8a53729b900c9aee199e5d",
           "{886313e1-3b8a-5372-9b90-0c9aee199e5d}",
           "urn:uuid:886313e1-3b8a-5372-9b90-0c9aee199e5d",
           "URN:UUID:886313e1-3b8a-5372-9b90-0c9aee199e5d",
       }) {
    SCOPED_TRACE(text);
    const auto parsed = Uuid::parse(text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().display();
    EXPECT_EQ(*parsed, expected);
  }
  EXPECT_TRUE(Uuid::parse("00000000-0000-0000-0000-000000000000")->is_nil());
}

TEST(Uuid, RefusesMalformedTextWithAClearReason) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"", "invalid UUID: found 0 characters, expected 32, 36, 38 or 45"},
      {"886313e1-3b8a", "invalid UUID: found 13 characters, expected 32, 36, 38 or 45"},
      {"886313e1-3b8a-5372-9b90-0c9aee199e5g", "invalid UUID: invalid character at position 36"},
      {"886313e13-b8a-5372-9b90-0c9aee199e5d", "invalid UUID: misplaced group separator at position 9"},
      {"886313e1-3b8a-5372-9b90+0c9aee199e5d", "invalid UUID: misplaced group separator at position 24"},
      {"886313e1-3b8a-5372-9b90-0c9aee199e5", "invalid UUID: found 35 characters, expected 32, 36, 38 or 45"},
      {"886313e1 3b8a53729b900c9aee199e5d", "invalid UUID: found 33 characters, expected 32, 36, 38 or 45"},
      {"(886313e1-3b8a-5372-9b90-0c9aee199e5d}", "invalid UUID: misplaced group separator at position 1"},
      {"{886313e1-3b8a-5372-9b90-0c9aee199e5d)", "invalid UUID: misplaced group separator at position 38"},
      {"urn:uid::886313e1-3b8a-5372-9b90-0c9aee199e5d", "invalid UUID: misplaced group separator at position 1"},
      {"urn:uuid:886313e1-3b8a-5372-9b90-0c9aee1!9e5d", "invalid UUID: invalid character at position 41"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = Uuid::parse(c.text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().display(), c.error);
  }
}

TEST(Uuid, OrdersByBytesAndHashesEqualValuesAlike) {
  const Uuid low = Uuid::parse("00000000-0000-0000-0000-0000000000ff").value();
  const Uuid high = Uuid::parse("01000000-0000-0000-0000-000000000000").value();
  EXPECT_LT(low, high);
  const std::set<Uuid> ordered{high, low};
  EXPECT_EQ(*ordered.begin(), low);
  const Uuid id = Uuid::new_v4();
  const std::unordered_set<Uuid> set{id, Uuid::parse(id.to_string()).value(), low};
  EXPECT_EQ(set.size(), 2u);
}

}  // namespace
}  // namespace corvexa::core
