// A MiniMax reply as the media driver reads it: any text is parsed as JSON
// and its in-band status checked, and the same bytes decoded as the hex
// audio of a speech or music reply. A decoded result is half the text.

#include <cstdint>
#include <string_view>

#include "core/serde/json_value.h"
#include "fuzz_check.h"
#include "runtime/media/minimax_media_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvexa::runtime::media;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto reply = corvexa::core::serde::parse_json_value(text)) (void)minimax_base_resp_error(*reply);
  if (const auto audio = decode_hex_text(text)) FUZZ_CHECK(audio->size() * 2 == size);
  return 0;
}
