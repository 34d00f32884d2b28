// RFC 3339 timestamps from outside: what parses formats to text that parses
// to the same instant.

#include <cstdint>
#include <string_view>

#include "core/time.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvexa::core;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto t = parse_rfc3339(text);
  if (!t) return 0;
  auto again = parse_rfc3339(format_rfc3339_nanos(*t));
  FUZZ_CHECK(again && *again == *t);
  return 0;
}
