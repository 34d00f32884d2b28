// Resource quota: defaults, the stored and written forms, read errors, and
// the effective burst ratio.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/serde/toml_codec.h"
#include "support/hex.h"
#include "types/identity/resource_quota.h"

namespace corvexa::types {
namespace {

using corvexa::testing::hex;
using corvexa::testing::unhex;

// Pins the limits an agent runs under: their defaults, how they are written and read, and which
// burst ratio finally applies. Most tests write TOML under a resources table, read it through this
// small manifest and compare the quota or the bare error text. Optional limits are left out of the
// output when absent, while zero, negative and infinite values are kept as given. Correction of
// odd burst ratios happens when the effective ratio is computed, not on reading.
struct Manifest {
  ResourceQuota resources;
};
constexpr auto serde_describe(serde::Tag<Manifest>) {
  return serde::record<Manifest>("Manifest", serde::field("resources", &Manifest::resources)).defaults_from_record();
}

// Puts the table header before the body, so a case needs to give just its keys. On failure it
// returns the inner message without its position, which would otherwise depend on that added
// header.
std::expected<ResourceQuota, std::string> from_toml_text(std::string_view body) {
  auto m = serde::from_toml<Manifest>("[resources]\n" + std::string(body));
  if (!m) return std::unexpected(m.error().error.message);
  return m->resources;
}

TEST(ResourceQuota, DefaultsAndTheirWrittenForms) {
  auto missing = serde::from_toml<Manifest>("");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->resources, ResourceQuota{});
  // An unknown key with a nested value is skipped, and the known fields keep their defaults.
  auto q = from_toml_text("unknown = { a = [1] }\n");
  ASSERT_TRUE(q) << q.error();
  EXPECT_EQ(*q, ResourceQuota{});
  // The defaults are binary sizes: 256 * 1024 * 1024 is 268435456 bytes of memory, and 100 * 1024
  // * 1024 is 104857600 bytes of network traffic.
  EXPECT_EQ(q->max_memory_bytes, 268435456u);
  EXPECT_EQ(q->max_network_bytes_per_hour, 104857600u);
  auto text = serde::to_toml(*q);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "max_memory_bytes = 268435456\nmax_cpu_time_ms = 30000\nmax_tool_calls_per_minute = 60\n"
            "max_network_bytes_per_hour = 104857600\nmax_cost_per_hour_usd = 0.0\nmax_cost_per_day_usd = 0.0\n"
            "max_cost_per_month_usd = 0.0\n");
  // 87 opens a map of seven entries although the record has nine fields, because the two optional
  // ones are absent and are not written as nil.
  EXPECT_EQ(hex(serde::to_msgpack(*q)),
            "87b06d61785f6d656d6f72795f6279746573ce10000000af6d61785f6370755f74696d655f6d73cd7530b96d61785f746f6f"
            "6c5f63616c6c735f7065725f6d696e7574653cba6d61785f6e6574776f726b5f62797465735f7065725f686f7572ce06400000"
            "b56d61785f636f73745f7065725f686f75725f757364cb0000000000000000b46d61785f636f73745f7065725f6461795f7573"
            "64cb0000000000000000b66d61785f636f73745f7065725f6d6f6e74685f757364cb0000000000000000");
  EXPECT_EQ(serde::to_json(*q),
            R"({"max_memory_bytes":268435456,"max_cpu_time_ms":30000,"max_tool_calls_per_minute":60,)"
            R"("max_network_bytes_per_hour":104857600,"max_cost_per_hour_usd":0.0,"max_cost_per_day_usd":0.0,)"
            R"("max_cost_per_month_usd":0.0})");
}

TEST(ResourceQuota, OptionalFieldsAndOddCapsSurviveEveryForm) {
  ResourceQuota q;
  // Zero is a set limit and must not be confused with an absent one, so it has to appear in each
  // written form.
  q.max_llm_tokens_per_hour = 0;
  q.burst_ratio = 0.3f;
  q.max_cost_per_hour_usd = -1.0;
  q.max_cost_per_day_usd = 5.0;
  // With both optional fields set the map grows to nine entries, 89. The ratio is stored as a
  // 32-bit float, ca3e99999a, while the costs take 64 bits, cb.
  EXPECT_EQ(hex(serde::to_msgpack(q)),
            "89b06d61785f6d656d6f72795f6279746573ce10000000af6d61785f6370755f74696d655f6d73cd7530b96d61785f746f6f"
            "6c5f63616c6c735f7065725f6d696e7574653cb76d61785f6c6c6d5f746f6b656e735f7065725f686f757200ab6275727374"
            "5f726174696fca3e99999aba6d61785f6e6574776f726b5f62797465735f7065725f686f7572ce06400000b56d61785f636f73"
            "745f7065725f686f75725f757364cbbff0000000000000b46d61785f636f73745f7065725f6461795f757364cb401400000000"
            "0000b66d61785f636f73745f7065725f6d6f6e74685f757364cb0000000000000000");
  auto text = serde::to_toml(q);
  ASSERT_TRUE(text);
  // The ratio must be written as the shortest text that reads back to the same 32-bit float.
  // Widened to 64 bits first, it would come out with extra digits instead of 0.3. The two optional
  // keys stand next to each other, in field order.
  EXPECT_NE(text->find("max_llm_tokens_per_hour = 0\nburst_ratio = 0.3\n"), std::string::npos) << *text;
  EXPECT_NE(text->find("max_cost_per_hour_usd = -1.0\n"), std::string::npos) << *text;
  auto from_text = serde::from_toml<ResourceQuota>(*text);
  ASSERT_TRUE(from_text) << from_text.error().display();
  EXPECT_EQ(*from_text, q);
  auto from_pack = serde::from_msgpack<ResourceQuota>(serde::to_msgpack(q));
  ASSERT_TRUE(from_pack) << from_pack.error().display();
  EXPECT_EQ(*from_pack, q);
  // NaN and infinite caps are kept as read.
  auto odd = from_toml_text("burst_ratio = nan\nmax_cost_per_month_usd = -inf\n");
  ASSERT_TRUE(odd) << odd.error();
  // NaN is not equal to itself, so comparing the values would fail even for a correct read.
  EXPECT_TRUE(std::isnan(*odd->burst_ratio));
  EXPECT_EQ(odd->max_cost_per_month_usd, -std::numeric_limits<double>::infinity());
}

TEST(ResourceQuota, ReadErrorsAndOtherShapes) {
  struct Case {
    std::string_view body;
    std::string_view error;
  };
  // The largest u32 is 4294967295, so the second row is one too high. Numbers are not converted
  // from text, nor a floating point value to an integer, not even 1.0.
  const Case cases[] = {
      {"max_tool_calls_per_minute = -1\n", "invalid value: integer `-1`, expected u32"},
      {"max_tool_calls_per_minute = 4294967296\n", "invalid value: integer `4294967296`, expected u32"},
      {"max_memory_bytes = 1.0\n", "invalid type: floating point `1.0`, expected u64"},
      {"max_cost_per_day_usd = \"5\"\n", "invalid type: string \"5\", expected f64"},
      {"burst_ratio = true\n", "invalid type: boolean `true`, expected f32"},
  };
  for (const auto& c : cases) {
    auto q = from_toml_text(c.body);
    ASSERT_FALSE(q) << c.body;
    EXPECT_EQ(q.error(), c.error) << c.body;
  }
  // The other direction is allowed: an integer is accepted where a floating point value is
  // expected.
  EXPECT_EQ(from_toml_text("max_cost_per_day_usd = 5\n")->max_cost_per_day_usd, 5.0);
  // A repeated key is an error; neither the first nor the last value wins silently.
  EXPECT_EQ(serde::from_json<ResourceQuota>(R"({"max_memory_bytes": 1, "max_memory_bytes": 2})").error().message,
            "duplicate field `max_memory_bytes`");
  EXPECT_EQ(serde::from_json<Manifest>(R"({"resources": 5})").error().message,
            "invalid type: integer `5`, expected struct ResourceQuota");
  // MessagePack [1, 2, 3]; {max_llm_tokens_per_hour: nil}; ten elements.
  auto three = serde::from_msgpack<ResourceQuota>(unhex("93010203"));
  ASSERT_TRUE(three) << three.error().display();
  EXPECT_EQ(three->max_memory_bytes, 1u);
  // The array fills fields in order, so the third element is the tool call limit, and the fields
  // after it keep their defaults.
  EXPECT_EQ(three->max_tool_calls_per_minute, 3u);
  EXPECT_EQ(three->max_network_bytes_per_hour, 104857600u);
  // 81 opens a map of one, b7 its 23-character key, and c0 is nil, which reads as an absent limit.
  auto nil = serde::from_msgpack<ResourceQuota>(unhex("81b76d61785f6c6c6d5f746f6b656e735f7065725f686f7572c0"));
  ASSERT_TRUE(nil) << nil.error().display();
  EXPECT_FALSE(nil->max_llm_tokens_per_hour.has_value());
  // An array may be shorter than the nine fields but not longer; 9a announces ten elements.
  EXPECT_EQ(serde::from_msgpack<ResourceQuota>(unhex("9a01020300000000000000")).error().message,
            "invalid length 10, expected 9 elements in sequence");
}

// A finite ratio of the agent's own is held between 0.01 and 1, so 0 becomes 0.01 and 5 becomes 1.
// If it is NaN or infinite the result is 0.2, not the global value of 0.5. The global ratio counts
// when the agent has none: zero, negative or NaN gives 0.2, and 7 is cut to 1. Zero therefore
// means different things in the two places.
TEST(ResourceQuota, EffectiveBurstRatio) {
  struct Case {
    std::optional<float> own;
    float global;
    float effective;
  };
  const Case cases[] = {
      {0.0f, 0.5f, 0.01f},
      {5.0f, 0.5f, 1.0f},
      {std::numeric_limits<float>::quiet_NaN(), 0.5f, 0.2f},
      {std::numeric_limits<float>::infinity(), 0.5f, 0.2f},
      {0.3f, 0.5f, 0.3f},
      {std::nullopt, 0.5f, 0.5f},
      {std::nullopt, 0.0f, 0.2f},
      {std::nullopt, -1.0f, 0.2f},
      {std::nullopt, 7.0f, 1.0f},
      {std::nullopt, std::numeric_limits<float>::quiet_NaN(), 0.2f},
  };
  for (const auto& c : cases) {
    ResourceQuota q;
    q.burst_ratio = c.own;
    // In a failure, -99 stands for an agent without a ratio of its own.
    EXPECT_EQ(q.effective_burst_ratio(c.global), c.effective) << c.own.value_or(-99) << " " << c.global;
  }
}

}  // namespace
}  // namespace corvexa::types
