#pragma once

// Small helpers for the tests of configuration and manifest records: the
// error text of a failed read in each form, and round trips through every
// writer and its reader.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/serde/serde.h"
#include "core/serde/toml_codec.h"

namespace corvexa::testing {

inline constexpr std::string_view kNoError = "(no error)";

template <class T>
std::string toml_error(std::string_view text) {
  auto r = serde::from_toml<T>(text);
  return r ? std::string(kNoError) : r.error().error.message;
}

template <class T>
std::string json_error(std::string_view text) {
  auto r = serde::from_json<T>(text);
  return r ? std::string(kNoError) : r.error().message;
}

template <class T>
std::string value_error(const serde::Value& v, serde::Source source) {
  auto r = serde::from_value<T>(v, source);
  return r ? std::string(kNoError) : r.error().message;
}

// `v` written by each writer (JSON text, MessagePack in both shapes, TOML
// text) and read back by the matching reader gives `v` again.
template <class T>
void expect_round_trips(const T& v, bool through_toml = true) {
  auto json = serde::from_json<T>(serde::to_json(v));
  ASSERT_TRUE(json.has_value()) << json.error().display();
  EXPECT_EQ(*json, v) << serde::to_json(v);
  for (const auto shape : {serde::Shape::Named, serde::Shape::Positional}) {
    auto packed = serde::from_msgpack<T>(serde::to_msgpack(v, shape));
    ASSERT_TRUE(packed.has_value()) << packed.error().display();
    EXPECT_EQ(*packed, v);
  }
  if (!through_toml) return;
  auto text = serde::to_toml(v);
  ASSERT_TRUE(text.has_value()) << text.error().message;
  auto toml = serde::from_toml<T>(*text);
  ASSERT_TRUE(toml.has_value()) << toml.error().display() << "\n" << *text;
  EXPECT_EQ(*toml, v) << *text;
}

}  // namespace corvexa::testing
