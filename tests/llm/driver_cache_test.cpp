#include "llm/openai/driver_cache.h"

#include <gtest/gtest.h>

namespace corvexa::llm::openai {
namespace {

DriverConfig local(std::string provider) {
  DriverConfig c;
  c.provider = std::move(provider);
  c.base_url = "http://127.0.0.1:9/v1";
  return c;
}

TEST(DriverCache, KeyIgnoresRetriesAndHidesTheKey) {
  auto a = local("vllm");
  auto b = a;
  b.max_retries = 7;
  EXPECT_EQ(DriverCache::cache_key(a), DriverCache::cache_key(b));
  b.api_key = "";
  EXPECT_EQ(DriverCache::cache_key(a), DriverCache::cache_key(b));  // digest of no bytes either way
  EXPECT_EQ(DriverCache::cache_key(a),
            "vllm|e3b0c44298fc1c149afbf4c8996fb924|http://127.0.0.1:9/v1||0|300");
  b.api_key = "sk-secret";
  EXPECT_EQ(DriverCache::cache_key(b).find("sk-secret"), std::string::npos);
}

TEST(DriverCache, SharesUntilCleared) {
  DriverCache cache;
  auto first = cache.get_or_create(local("vllm"));
  auto again = cache.get_or_create(local("vllm"));
  ASSERT_TRUE(first && again);
  EXPECT_EQ(first->get(), again->get());
  cache.clear();
  auto fresh = cache.get_or_create(local("vllm"));
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh->get(), first->get());

  DriverConfig unknown;
  unknown.provider = "no-such-provider";
  EXPECT_FALSE(cache.get_or_create(unknown));
  EXPECT_FALSE(cache.get_or_create(unknown));
}

}  // namespace
}  // namespace corvexa::llm::openai
