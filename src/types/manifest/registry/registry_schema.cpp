#include "types/manifest/registry/registry_schema.h"

#include "core/fs.h"
#include "core/serde/json_codec.h"
#include "core/serde/serde.h"
#include "core/serde/toml_codec.h"
#include "core/text.h"

#include <array>

namespace corvexa::types {

std::optional<RegistrySchema> parse_registry_schema(std::string_view toml_text) {
  auto content_types = serde::from_toml<std::map<std::string, ContentTypeSchema>>(toml_text);
  if (!content_types || content_types->empty()) return std::nullopt;
  return RegistrySchema{std::move(*content_types)};
}

std::optional<RegistrySchema> load_registry_schema(const std::filesystem::path& base_dir) {
  // The copy the registry sync places in the home directory comes first, then
  // the file inside the registry checkout. A broken first copy must never hide
  // a good second one, so every failure just moves on.
  const std::array<std::filesystem::path, 2> candidates = {
      base_dir / kRegistrySchemaFile,
      base_dir / kRegistryFolder / kRegistrySchemaFile,
  };
  for (const auto& candidate : candidates) {
    const auto text = core::read_file(candidate);
    if (!text || !core::is_valid_utf8(*text)) continue;
    if (auto schema = parse_registry_schema(*text)) return schema;
  }
  return std::nullopt;
}

Json registry_schema_json(const RegistrySchema& schema) { return serde::to_json_value(schema.content_types); }

Json content_type_json(const ContentTypeSchema& content_type) { return serde::to_json_value(content_type); }

}  // namespace corvexa::types
