// Model catalogue input read from outside: provider catalogue files and the
// aliases file (TOML), the overrides file and OAuth token answers (JSON), and
// model ids turned into match keys. The first byte picks the reader; what
// reads writes back to a form that reads again.

#include <cstdint>
#include <string_view>

#include "core/serde/serde.h"
#include "core/utf8.h"
#include "fuzz_check.h"
#include "types/mcp/oauth_tokens.h"
#include "types/model/catalog_match.h"
#include "types/model/model_overrides.h"
#include "types/model/provider_catalog.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvexa;
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 5) {
    case 0: {
      auto file = types::parse_catalog_file(text);
      if (!file) {
        FUZZ_CHECK(core::utf8_valid(file.error().display()));
        break;
      }
      for (const auto& entry : file->models) {
        FUZZ_CHECK(serde::from_json<types::ModelCatalogEntry>(serde::to_json(entry)).has_value());
        (void)entry.validate();
        (void)types::find_curated_cloud_peer(file->models, entry.id);
      }
      if (file->provider) (void)types::ProviderInfo::from_catalog(*file->provider);
      break;
    }
    case 1: (void)types::parse_aliases_file(text); break;
    case 2: {
      auto map = serde::from_json<types::ModelOverridesMap>(text);
      if (!map) break;
      const auto written = serde::to_json(*map, serde::JsonStyle::Pretty);
      FUZZ_CHECK(serde::from_json<types::ModelOverridesMap>(written).has_value());
      break;
    }
    case 3: {
      auto tokens = types::oauth_tokens_from_json(text);
      if (!tokens) break;
      auto again = types::oauth_tokens_from_json(serde::to_json(*tokens));
      FUZZ_CHECK(again && *again == *tokens);
      break;
    }
    case 4: {
      if (!core::utf8_valid(text)) break;
      for (const auto& key : types::catalog_match_keys(text)) FUZZ_CHECK(key.size() <= text.size());
      break;
    }
  }
  return 0;
}
