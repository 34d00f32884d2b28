// Rate-limit answers from providers: the quota headers, Retry-After and the
// lockout file read back. Whatever a provider or a damaged file holds, reset
// times are finite and never negative, waits never negative, and the report
// is valid UTF-8.

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/serde/serde.h"
#include "core/utf8.h"
#include "fuzz_check.h"
#include "llm/rate_limit_snapshot.h"
#include "llm/retry_after.h"
#include "llm/shared_rate_guard.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvexa;
  using namespace corvexa::llm;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // One header per line, "name: value".
  core::http::Headers headers;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, end - start);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string_view value = line.substr(colon + 1);
      if (value.starts_with(' ')) value.remove_prefix(1);
      headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    start = end + 1;
  }

  if (const auto snapshot = RateLimitSnapshot::from_headers(headers)) {
    for (const auto* b : {&snapshot->requests_per_minute, &snapshot->requests_per_hour, &snapshot->tokens_per_minute,
                          &snapshot->tokens_per_hour, &snapshot->input_tokens_per_minute}) {
      FUZZ_CHECK(std::isfinite(b->reset_after_secs) && b->reset_after_secs >= 0.0);
    }
    (void)snapshot->has_warning();
    FUZZ_CHECK(core::utf8_valid(snapshot->display()));
  }
  FUZZ_CHECK(parse_retry_after(headers, 5000) >= std::chrono::nanoseconds::zero());
  (void)parse_rfc2822_unix(text);
  (void)serde::from_json<StoredLockout>(text);
  return 0;
}
