// A workspace file as "image_analyze" reads it: any bytes get a format or
// none and, for the formats with a cheap header, a size only when the header
// is whole, without a read past the end.

#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "runtime/tools/workspace/image_analyze.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvexa::runtime::tools::workspace;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (const auto format = detect_image_format(bytes); format && *format == "png") FUZZ_CHECK(size >= 8);
  if (image_dimensions("png", bytes)) FUZZ_CHECK(size >= 24);
  if (image_dimensions("gif", bytes)) FUZZ_CHECK(size >= 10);
  if (image_dimensions("bmp", bytes)) FUZZ_CHECK(size >= 26);
  (void)image_dimensions("jpeg", bytes);
  (void)is_svg(bytes);
  return 0;
}
