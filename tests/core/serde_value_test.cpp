#include "core/serde/value.h"

#include <gtest/gtest.h>

namespace corvexa::core::serde {
namespace {

TEST(SerdeValue, IntegerKeepsNonNegativeAsUnsignedAndMapKeepsDuplicates) {
  EXPECT_EQ(Value::integer(5).kind(), Kind::UInt);
  EXPECT_EQ(Value::integer(-5).kind(), Kind::Int);
  Map m;
  m.emplace_back(Value::string("a"), Value::uinteger(1));
  m.emplace_back(Value::string("a"), Value::uinteger(2));
  const Value v = Value::map(m);
  ASSERT_EQ(v.as_map().size(), 2u);
  EXPECT_EQ(find(v.as_map(), "a")->as_uint(), 1u);
  EXPECT_EQ(find(v.as_map(), "b"), nullptr);
}

}  // namespace
}  // namespace corvexa::core::serde
