// TOML text from outside (config.toml, manifests): a document the parser
// accepts writes back, through the canonical writer, to one it accepts with
// the same tree (tables compared as sets of entries, as TOML gives them no
// order, and a NaN equal to a NaN); error texts are valid UTF-8.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/toml/toml.h"
#include "core/utf8.h"
#include "fuzz_check.h"
#include "core/serde/value_compare.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvexa::core;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = toml::parse(text);
  if (!doc) {
    FUZZ_CHECK(utf8_valid(doc.error().display(text)));
    return 0;
  }
  const auto tree = toml::to_value(*doc);
  if (auto written = toml::write_document(tree)) {
    auto again = toml::parse_to_value(*written);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(corvexa::core::serde::same_value(*again, tree, corvexa::core::serde::MapOrder::Any));
  }
  return 0;
}
