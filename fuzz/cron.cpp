// Cron expressions from agent manifests: a parsed expression's next match is
// never before the search start, and a match is its own next match.

#include <chrono>
#include <cstdint>
#include <string_view>

#include "core/cron.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvexa::core::cron;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)remap_posix_dow_to_cron(text);
  auto expression = CronExpression::parse(text);
  if (!expression) return 0;
  const std::chrono::sys_seconds start{std::chrono::seconds(1'767'225'600)};  // 2026-01-01T00:00:00Z
  const auto next = expression->first_at_or_after(start);
  if (!next) return 0;
  FUZZ_CHECK(*next >= start);
  FUZZ_CHECK(expression->first_at_or_after(*next) == next);
  return 0;
}
