// Records read from outside: messages (JSON bodies, MessagePack history
// blobs), manifests and the configuration (TOML text). The first byte picks
// the reader; what reads writes back to a form that reads again and writes
// the same bytes once more. Written forms are compared rather than the
// records, so a NaN a blob or a file holds counts as itself.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/serde/json_direct.h"
#include "core/serde/serde.h"
#include "core/utf8.h"
#include "fuzz_check.h"
#include "types/config/kernel_config.h"
#include "types/message/message.h"
#include "types/manifest/forms/radur_manifest_toml.h"

namespace {

// What `read` takes from `text` and `write` writes of it reads again and
// writes the same text once more. `write` gives an std::expected (a record
// may hold what its text form cannot say) or the text itself.
template <class Read, class Write>
void check_text_writes_back(std::string_view text, Read read, Write write) {
  const auto written_text = [&](const auto& record) -> std::optional<std::string> {
    auto written = write(record);
    if constexpr (std::is_same_v<decltype(written), std::string>) {
      return written;
    } else {
      if (!written) return std::nullopt;
      return *std::move(written);
    }
  };
  auto record = read(text);
  if (!record) return;
  const auto written = written_text(*record);
  if (!written) return;
  const auto again = read(*written);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(written_text(*again) == written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvexa;
  using Messages = std::vector<types::Message>;
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: {
      // Straight from the text or through the tree, the same answer.
      const auto direct = serde::from_json_direct<Messages>(text);
      const auto messages = serde::from_json<Messages>(text);
      FUZZ_CHECK(direct.has_value() == messages.has_value());
      if (!messages) {
        FUZZ_CHECK(core::utf8_valid(messages.error().display()));
        FUZZ_CHECK(direct.error().display() == messages.error().display());
        FUZZ_CHECK(direct.error().path_text() == messages.error().path_text());
        FUZZ_CHECK(direct.error().span == messages.error().span);
        break;
      }
      FUZZ_CHECK(serde::to_json(*direct) == serde::to_json(*messages));
      check_text_writes_back(
          text, [](std::string_view t) { return serde::from_json<Messages>(t); },
          [](const Messages& m) { return serde::to_json(m); });
      break;
    }
    case 1: {
      auto messages = serde::from_msgpack<Messages>(std::span<const std::uint8_t>(data + 1, size - 1));
      if (!messages) {
        FUZZ_CHECK(core::utf8_valid(messages.error().display()));
        break;
      }
      for (const auto shape : {serde::Shape::Named, serde::Shape::Positional}) {
        const auto bytes = serde::to_msgpack(*messages, shape);
        const auto again = serde::from_msgpack<Messages>(std::span<const std::uint8_t>(bytes));
        FUZZ_CHECK(again.has_value());
        FUZZ_CHECK(serde::to_msgpack(*again, shape) == bytes);
      }
      break;
    }
    case 2: check_text_writes_back(text, types::manifest_from_toml_text, types::manifest_to_toml_text); break;
    case 3: check_text_writes_back(text, types::kernel_config_from_toml, types::kernel_config_to_toml); break;
  }
  return 0;
}
