// Error texts from providers (bodies, HTML pages of proxies, transport
// messages): what is shown to a user is valid UTF-8 and bounded whatever the
// provider sent, redaction keeps valid text valid, and a wait read from the
// text never exceeds the ceiling on provider waits.

#include <chrono>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "core/utf8.h"
#include "fuzz_check.h"
#include "llm/provider_error_text.h"
#include "llm/retry_after.h"

namespace {

std::size_t characters(std::string_view text) {
  std::size_t n = 0;
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// The bound sanitize_for_user promises for what it shows.
constexpr std::size_t kShownMaxChars = 300;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvexa;
  using namespace corvexa::llm;
  if (size < 2) return 0;
  // First two bytes: the HTTP status (none for 0) and the cap length.
  constexpr std::uint16_t kStatuses[] = {200, 400, 401, 402, 403, 404, 408, 413, 429, 500, 502, 503, 529};
  const std::optional<std::uint16_t> status =
      data[0] == 0 ? std::nullopt : std::optional<std::uint16_t>(kStatuses[data[0] % std::size(kStatuses)]);
  const std::size_t cap = data[1];
  const std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);
  const bool valid_in = core::utf8_valid(text);

  const ClassifiedError classified = classify_error(text, status);
  FUZZ_CHECK(classified.raw_message == text);
  FUZZ_CHECK(core::utf8_valid(classified.sanitized_message));
  FUZZ_CHECK(characters(classified.sanitized_message) <= kShownMaxChars);
  FUZZ_CHECK(classified.is_retryable == is_retryable(classified.category));

  for (const auto category : {ErrorCategory::RateLimit, ErrorCategory::Auth, ErrorCategory::Format}) {
    const std::string shown = sanitize_for_user(category, text);
    FUZZ_CHECK(core::utf8_valid(shown));
    FUZZ_CHECK(characters(shown) <= kShownMaxChars);
  }

  const std::string redacted = redact_secrets(text);
  if (valid_in) FUZZ_CHECK(core::utf8_valid(redacted));
  FUZZ_CHECK(redacted.size() <= text.size() * 4 + 16);

  const std::string capped = cap_message(text, cap);
  if (valid_in) {
    FUZZ_CHECK(core::utf8_valid(capped));
    if (cap >= 3) FUZZ_CHECK(characters(capped) <= cap);
  }
  if (valid_in && characters(text) <= cap) FUZZ_CHECK(capped == text);

  if (const auto delay = extract_retry_delay(text)) {
    FUZZ_CHECK(*delay > 0 && std::chrono::milliseconds(*delay) <= kMaxProviderWait);
  }
  (void)is_transient(text);
  (void)is_html_error_page(text);
  return 0;
}
