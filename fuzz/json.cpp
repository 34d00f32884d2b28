// JSON text from outside: the value-tree reader and the bounded entry point
// to the JSON value type. What reads writes back to text that reads back the
// same, and every text written or reported is valid UTF-8.

#include <cstdint>
#include <string_view>

#include "core/json.h"
#include "core/serde/json_text.h"
#include "core/serde/json_value.h"
#include "core/utf8.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvexa;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto tree = serde::parse_json(text);
  if (!tree) {
    FUZZ_CHECK(core::utf8_valid(tree.error().display()));
  } else {
    const std::string written = serde::write_json(*tree);
    FUZZ_CHECK(core::utf8_valid(written));
    auto again = serde::parse_json(written);
    FUZZ_CHECK(again && *again == *tree);
  }
  auto json = serde::parse_json_value(text);
  if (json) {
    const std::string dumped = dump_json(*json);
    auto again = serde::parse_json_value(dumped);
    FUZZ_CHECK(again && json_equal(*again, *json));
    auto tree = serde::json_to_value(*json);
    FUZZ_CHECK(tree && serde::value_to_json(*tree) == *json);
  }
  return 0;
}
