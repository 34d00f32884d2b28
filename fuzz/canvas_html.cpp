// A model's "canvas_present" fragment as the sanitiser reads it: any bytes
// give a text within the limit or one reason, never a fault; no comment
// survives, and every "<" written opens or closes an allowed tag.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/text.h"
#include "fuzz_check.h"
#include "runtime/tools/workspace/canvas_tool.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvexa::runtime::tools::workspace;
  constexpr std::size_t kLimit = 4096;
  const std::string_view html(reinterpret_cast<const char*>(data), size);
  auto out = sanitize_canvas_html(html, kLimit, {});
  if (!out) {
    FUZZ_CHECK(!out.error().empty());
    return 0;
  }
  FUZZ_CHECK(out->size() <= kLimit);
  FUZZ_CHECK(out->find("<!--") == std::string::npos);
  for (std::size_t at = out->find('<'); at != std::string::npos; at = out->find('<', at + 1)) {
    std::size_t name = at + 1;
    if (name < out->size() && (*out)[name] == '/') ++name;
    std::size_t end = name;
    while (end < out->size() && (*out)[end] != ' ' && (*out)[end] != '>' && (*out)[end] != '/') ++end;
    FUZZ_CHECK(is_allowed_tag(std::string_view(*out).substr(name, end - name), {}));
  }
  return 0;
}
