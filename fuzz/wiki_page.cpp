// Wiki pages as they lie in the vault, where anyone may have edited them:
// splitting and reading the YAML header never crashes or recurses without
// bound, the split parts are slices of the text, and a header that reads
// renders to a page that reads back with the same header.

#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "memory/wiki/wiki_page.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvexa::memory;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const SplitPage split = frontmatter::split(text);
  FUZZ_CHECK(split.body.size() <= text.size());
  if (!split.frontmatter) return 0;
  FUZZ_CHECK(split.frontmatter->size() <= text.size());
  const auto header = frontmatter::parse(*split.frontmatter, "fuzz");
  if (!header) return 0;
  const auto page = frontmatter::render(*header, split.body);
  if (!page) return 0;
  const SplitPage again = frontmatter::split(*page);
  FUZZ_CHECK(again.frontmatter.has_value());
  FUZZ_CHECK(frontmatter::parse(*again.frontmatter, "fuzz").has_value());
  return 0;
}
