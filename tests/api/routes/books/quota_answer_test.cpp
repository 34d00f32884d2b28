/*
 * Checks the JSON answer made from a resource quota, first as exact text with the optional fields
 * unset, then by key order and special values with them set.
 */
#include "api/routes/books/quota_answer.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/json.h"

namespace corvexa::api::routes {
using namespace corvexa::api::routes::books;
namespace {

TEST(QuotaAnswer, FieldsInOrderOptionalOnesOnlyWhenSet) {
  types::ResourceQuota quota;
  quota.max_cost_per_day_usd = 2.5;
  const HttpResponse plain = quota_answer(quota);
  EXPECT_EQ(plain.status, 200u);
  EXPECT_EQ(plain.headers.get("content-type"), "application/json");
  // The sizes and counts are read from the record, so new defaults don't break the text. The token
  // cap and the burst ratio are absent because they are unset.
  EXPECT_EQ(plain.body, "{\"max_memory_bytes\":" + std::to_string(quota.max_memory_bytes) +
                            ",\"max_cpu_time_ms\":" + std::to_string(quota.max_cpu_time_ms) +
                            ",\"max_tool_calls_per_minute\":" + std::to_string(quota.max_tool_calls_per_minute) +
                            ",\"max_network_bytes_per_hour\":" + std::to_string(quota.max_network_bytes_per_hour) +
                            ",\"max_cost_per_hour_usd\":0.0,\"max_cost_per_day_usd\":2.5,"
                            "\"max_cost_per_month_usd\":0.0}");

  quota.max_llm_tokens_per_hour = 1000;
  // 0.5 is exact in binary, so widening the float to double keeps it equal below.
  quota.burst_ratio = 0.5f;
  // JSON has no infinity; the field is kept and written as null.
  quota.max_cost_per_hour_usd = std::numeric_limits<double>::infinity();
  const Json full = Json::parse(quota_answer(quota, 201).body);
  ASSERT_EQ(full.size(), 9u);
  const char* const order[] = {"max_memory_bytes",       "max_cpu_time_ms",           "max_tool_calls_per_minute",
                               "max_llm_tokens_per_hour", "burst_ratio",              "max_network_bytes_per_hour",
                               "max_cost_per_hour_usd",   "max_cost_per_day_usd",     "max_cost_per_month_usd"};
  std::size_t i = 0;
  // Works only while `Json` keeps the order of the text. The size check above keeps `i` inside
  // `order`.
  for (const auto& [key, value] : full.items()) EXPECT_EQ(key, order[i++]);
  EXPECT_EQ(full["burst_ratio"], 0.5);
  EXPECT_TRUE(full["max_cost_per_hour_usd"].is_null());
}

}  // namespace
}  // namespace corvexa::api::routes
