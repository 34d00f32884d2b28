// The per-model overrides record: strict and lenient fields, its written
// form, and how an empty record clears an entry.

#include <gtest/gtest.h>

#include <string>

#include "core/serde/serde.h"
#include "types/model/model_overrides.h"

namespace corvexa::types {
namespace {

// An unusable top_k, min_p or repeat_penalty is read as not set. The unknown key is dropped as
// well and does not count against is_empty().
TEST(ModelOverrides, LenientFieldsNeverFail) {
  for (const char* body : {R"({"top_k": 0})", R"({"top_k": -3})", R"({"top_k": 2.5})", R"({"top_k": "x"})",
                           R"({"min_p": "x"})", R"({"repeat_penalty": [1]})", R"({"unknown": 1})", "{}"}) {
    auto read = serde::from_json<ModelOverrides>(body);
    ASSERT_TRUE(read) << body << ": " << read.error().display();
    EXPECT_TRUE(read->is_empty()) << body;
  }
}

// These fields refuse the whole record instead of dropping the value. In the last body both
// numbers would do alone; it is the repeated key that fails.
TEST(ModelOverrides, StrictFieldsFail) {
  for (const char* body : {R"({"max_tokens": 2.5})", R"({"max_tokens": -1})", R"({"max_tokens": 4294967296})",
                           R"({"model_type": "vision"})", R"({"temperature": "hot"})",
                           R"({"context_window": -5})", R"({"no_system_role": 1})",
                           R"({"top_p": 1, "top_p": 2})"}) {
    EXPECT_FALSE(serde::from_json<ModelOverrides>(body)) << body;
  }
  auto read = serde::from_json<ModelOverrides>(R"({"model_type": "vision"})");
  // The refusal of an unknown model_type mentions the accepted "embedding", so the reader of the
  // message sees what is possible.
  EXPECT_NE(read.error().display().find("embedding"), std::string::npos);
}

// The input order is shuffled on purpose for this check: the output follows the record's own
// order, the null min_p disappears, and 0.7 is not widened to a long double.
TEST(ModelOverrides, WritesSetFieldsInOrderWithShortFloats) {
  auto read = serde::from_json<ModelOverrides>(
      R"({"max_output_tokens": 8, "temperature": 0.7, "model_type": "speech", "top_k": 40, "min_p": null})");
  ASSERT_TRUE(read);
  EXPECT_EQ(serde::to_json(*read),
            R"({"model_type":"speech","temperature":0.7,"top_k":40,"max_output_tokens":8})");
  ModelOverridesMap map;
  set_overrides(map, "openrouter:meta/llama-3", *read);
  EXPECT_EQ(map.size(), 1u);
  // An empty record erases the existing key, taking the map from one entry to none.
  set_overrides(map, "openrouter:meta/llama-3", ModelOverrides{});
  EXPECT_TRUE(map.empty());
}

}  // namespace
}  // namespace corvexa::types
