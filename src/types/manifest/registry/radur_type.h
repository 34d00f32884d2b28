#pragma once

// Agent types: reusable agent manifests authored through a description of
// seven settable fields (`RadurTypeSpec`). That description is input only (a
// request body or a tool's input); nothing writes it. The store that keeps types as files is
// memory/versions/radur_type_store.h. Everything here is pure.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/serde/describe.h"
#include "core/serde/error.h"
#include "types/manifest/radur_manifest.h"

namespace corvexa::types {

// The settable fields of an agent type; an unset field leaves the manifest
// value alone (apply_to) or at its default (into_manifest).
struct RadurTypeSpec {
  std::optional<std::string> name;           // `name`
  std::optional<std::string> description;    // `description`
  std::optional<std::string> system_prompt;  // `model.system_prompt`
  std::optional<std::string> provider;       // `model.provider`
  std::optional<std::string> model;          // `model.model`
  std::optional<std::vector<std::string>> tools;   // `capabilities.tools`
  std::optional<std::vector<std::string>> skills;  // `skills`

  // Replaces the manifest fields of the set fields (lists whole, not merged).
  void apply_to(RadurManifest& manifest) const;
  // The default manifest named `name` (the description's own name is ignored) with
  // the set fields applied on the default model and capabilities.
  RadurManifest into_manifest(std::string_view name) const;
  // The description of `manifest`, all seven fields set.
  static RadurTypeSpec from_manifest(const RadurManifest& manifest);

  friend bool operator==(const RadurTypeSpec&, const RadurTypeSpec&) = default;
};

constexpr auto serde_describe(serde::Tag<RadurTypeSpec>) {
  using serde::field;
  using S = RadurTypeSpec;
  return serde::record<S>("RadurTypeSpec", field("name", &S::name), field("description", &S::description),
                          field("system_prompt", &S::system_prompt), field("provider", &S::provider),
                          field("model", &S::model), field("tools", &S::tools), field("skills", &S::skills))
      .named_only_form();
}

// Reads a type description from a JSON object: a missing key or null means unset; a key
// given twice fails; a key other than the seven fails with "unknown field
// `{key}`, expected one of `name`, ..." (the whole object is refused).
std::expected<RadurTypeSpec, serde::Error> radur_type_spec_from_json(std::string_view text);
std::expected<RadurTypeSpec, serde::Error> radur_type_spec_from_json_value(const Json& value);

// The longest agent type name, in bytes.
inline constexpr std::size_t kRadurTypeNameMaxBytes = 64;

// Why an agent type could not be created or written.
struct CreateRadurTypeError {
  enum class Kind : std::uint8_t { InvalidName, NameTakenByRadur, AlreadyExists, Io };
  Kind kind = Kind::Io;
  std::string message;  // the text of Io

  static CreateRadurTypeError invalid_name() { return {Kind::InvalidName, {}}; }
  static CreateRadurTypeError name_taken_by_radur() { return {Kind::NameTakenByRadur, {}}; }
  static CreateRadurTypeError already_exists() { return {Kind::AlreadyExists, {}}; }
  static CreateRadurTypeError io(std::string message) { return {Kind::Io, std::move(message)}; }

  // The case's fixed text, or the Io message.
  std::string display() const;
  friend bool operator==(const CreateRadurTypeError&, const CreateRadurTypeError&) = default;
};

// 1 to 64 bytes, each an ASCII letter, digit, "_" or "-". The refusal text is
// "invalid agent type name"; callers only test it.
std::expected<void, std::string> validate_radur_type_name(std::string_view name);

}  // namespace corvexa::types
