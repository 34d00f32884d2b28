#pragma once

// The pure half of the registry content route: where each content type's
// file lives under the home directory, which identifiers may name one, how a
// flat provider body becomes the provider file form, and the JSON to TOML
// conversion of a body. Nothing here touches the disk.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/serde/value.h"

namespace corvexa::api::routes::system {

inline constexpr std::size_t kMaxRegistryIdentifierBytes = 128;

// 1 to 128 bytes of ASCII letters, digits, ".", "-" and "_", and neither "."
// nor "..": a name that can never leave its folder.
bool is_valid_registry_identifier(std::string_view identifier);

// The non-empty string "id" of the body's top level (its "name" only when it
// has no "id"), else the first such string of a top-level object member, in
// body order; none for a body that is not an object.
std::optional<std::string> extract_registry_identifier(const Json& body);

// The file `identifier` of `content_type` is stored in, or none for a
// content type this route does not write.
std::optional<std::filesystem::path> registry_content_path(const std::filesystem::path& home,
                                                           std::string_view content_type,
                                                           std::string_view identifier);

// Only an owner may write these: their files run code or start programs.
bool registry_content_is_privileged(std::string_view content_type);

// `path` relative to `home`, "/"-separated; the file name alone when it does
// not lie under `home`.
std::string registry_display_path(const std::filesystem::path& home, const std::filesystem::path& path);

// The identifier upper-cased with "-" as "_", followed by "_API_KEY".
std::string default_provider_key_env(std::string_view identifier);

// A flat provider body as the provider file form: {"provider": {every member
// but "models"}, "models": [...] when "models" is an array}. A body that is
// not an object, or already has "provider", is returned unchanged.
Json normalize_provider_body(const Json& body);

// The body as a TOML value: object members sorted by key, and members whose
// value is null, "", [] or {} left out; inside arrays nothing is left out
// and null becomes "".
core::serde::Value json_to_toml_value(const Json& value);

}  // namespace corvexa::api::routes::system
