// Records read from outside: messages (JSON bodies, MessagePack history
// blobs), manifests and the configuration (TOML text). The first byte picks
// the reader; what reads writes back to a form that reads again.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/serde/serde.h"
#include "core/utf8.h"
#include "fuzz_check.h"
#include "types/config/kernel_config.h"
#include "types/message/message.h"
#include "types/manifest/radur_manifest_toml.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvexa;
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: {
      auto messages = serde::from_json<std::vector<types::Message>>(text);
      if (!messages) {
        FUZZ_CHECK(core::utf8_valid(messages.error().display()));
        break;
      }
      FUZZ_CHECK(serde::from_json<std::vector<types::Message>>(serde::to_json(*messages)).has_value());
      break;
    }
    case 1: {
      auto messages = serde::from_msgpack<std::vector<types::Message>>(
          std::span<const std::uint8_t>(data + 1, size - 1));
      if (!messages) {
        FUZZ_CHECK(core::utf8_valid(messages.error().display()));
        break;
      }
      for (const auto shape : {serde::Shape::Named, serde::Shape::Positional}) {
        const auto bytes = serde::to_msgpack(*messages, shape);
        FUZZ_CHECK(serde::from_msgpack<std::vector<types::Message>>(std::span<const std::uint8_t>(bytes)).has_value());
      }
      break;
    }
    case 2: (void)types::manifest_from_toml_text(text); break;
    case 3: {
      auto config = types::kernel_config_from_toml(text);
      if (!config) break;
      if (auto written = types::kernel_config_to_toml(*config)) {
        FUZZ_CHECK(types::kernel_config_from_toml(*written).has_value());
      }
      break;
    }
  }
  return 0;
}
