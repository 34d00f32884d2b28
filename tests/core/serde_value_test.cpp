#include "core/serde/value.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <variant>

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

// A tree whose strings are too long for the string's own buffer, so a
// payload freed too early or twice shows under the sanitizers.
Value sample_tree() {
  const std::string long_text(40, 'x');
  Map m;
  m.emplace_back(Value::string("items"), Value::array({Value::string(long_text), Value::floating(1.5, true),
                                                       Value::map({{Value::string("k"), Value::binary(long_text)}})}));
  m.emplace_back(Value::string("n"), Value::signed_form(3));
  Value v = Value::map(std::move(m));
  v.set_span(Span{1, 9});
  return v;
}

TEST(SerdeValue, CopiesAndMovesKeepContentMarksAndSpans) {
  const Value original = sample_tree();
  Value copy = original;
  EXPECT_EQ(copy, original);
  EXPECT_EQ(copy.span(), (Span{1, 9}));
  EXPECT_TRUE(copy.as_map()[0].second.as_array()[1].is_single_float());
  EXPECT_TRUE(copy.as_map()[1].second.is_signed_form());
  copy.as_map()[0].second.as_array()[0].as_string() += "y";
  EXPECT_NE(copy, original);  // a deep copy: the original is untouched

  Value moved = std::move(copy);
  EXPECT_EQ(moved.as_map()[0].second.as_array()[0].as_string(), std::string(40, 'x') + "y");
  // A moved-from value keeps its kind, emptied, as a moved-from container is.
  EXPECT_EQ(copy.kind(), Kind::Map);  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(copy.as_map().empty());

  Value scalar = Value::uinteger(7);
  scalar = Value::integer(-2);
  EXPECT_EQ(scalar.as_int(), -2);
  scalar = original;
  EXPECT_EQ(scalar, original);
  scalar = Value::boolean(true);
  EXPECT_TRUE(scalar.as_bool());
}

// A value given a part of itself takes the part before letting go of the
// rest (the way a wrapper is unwrapped in place).
TEST(SerdeValue, AssigningAPartOfItselfKeepsThePart) {
  Value v = sample_tree();
  v = v.as_map()[0].second;  // copy of a child
  ASSERT_TRUE(v.is_array());
  v = std::move(v.as_array()[2]);  // move of a child
  ASSERT_TRUE(v.is_map());
  v = std::move(v.as_map()[0].second);
  EXPECT_EQ(v.kind(), Kind::Binary);
  EXPECT_EQ(v.as_string(), std::string(40, 'x'));
  Value& self = v;
  v = self;
  EXPECT_EQ(v.as_string(), std::string(40, 'x'));
}

TEST(SerdeValue, EqualityAndTheWrongKind) {
  EXPECT_EQ(Value::string("a"), Value::string("a"));
  EXPECT_NE(Value::string("a"), Value::binary("a"));  // same text, other kind
  EXPECT_NE(Value::uinteger(1), Value::floating(1.0));
  EXPECT_EQ(Value::floating(0.5), Value::floating(0.5, true));  // marks are ignored
  EXPECT_EQ(Value(), Value::null());
  EXPECT_THROW((void)Value::uinteger(1).as_string(), std::bad_variant_access);
  EXPECT_THROW((void)Value::string("1").as_uint(), std::bad_variant_access);
  EXPECT_THROW((void)Value().as_array(), std::bad_variant_access);
  EXPECT_EQ(Value::datetime("1979-05-27").as_string(), "1979-05-27");
  EXPECT_EQ(Value::wide_integer("340282366920938463463374607431768211455").kind(), Kind::WideInt);
}

}  // namespace
}  // namespace corvexa::core::serde
