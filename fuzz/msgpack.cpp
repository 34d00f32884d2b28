// MessagePack from outside (stored blobs): the reader never reserves beyond
// the bytes given, and what reads writes back to bytes that read back equal
// (a NaN equal to a NaN).

#include <cstdint>
#include <span>

#include "core/serde/json_text.h"
#include "core/serde/msgpack.h"
#include "core/utf8.h"
#include "fuzz_check.h"
#include "core/serde/value_compare.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvexa::core::serde;
  auto tree = parse_msgpack(std::span<const std::uint8_t>(data, size));
  if (!tree) {
    FUZZ_CHECK(corvexa::core::utf8_valid(tree.error().display()));
    return 0;
  }
  const auto bytes = write_msgpack(*tree);
  auto again = parse_msgpack(std::span<const std::uint8_t>(bytes));
  FUZZ_CHECK(again && corvexa::core::serde::same_value(*again, *tree, corvexa::core::serde::MapOrder::Kept));
  FUZZ_CHECK(corvexa::core::utf8_valid(write_json(*tree)));
  return 0;
}
