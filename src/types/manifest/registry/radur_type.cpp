#include "types/manifest/registry/radur_type.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/serde/serde.h"

namespace corvexa::types {
namespace {

// The keys in declaration order, as the refusal lists them.
constexpr std::array<std::string_view, 7> kSpecKeys{"name",  "description", "system_prompt", "provider",
                                                           "model", "tools",       "skills"};

std::expected<RadurTypeSpec, serde::Error> read_spec(const serde::Value& tree) {
  serde::ReadContext ctx(serde::Source::Json);
  if (tree.is_map()) {
    for (const auto& [key, value] : tree.as_map()) {
      if (!key.is_string()) continue;  // the record reader refuses it
      const std::string& k = key.as_string();
      if (std::find(kSpecKeys.begin(), kSpecKeys.end(), k) != kSpecKeys.end()) continue;
      ctx.custom(key, fmt::format("unknown field `{}`, expected {}", k, serde::expected_one_of(kSpecKeys)));
      return std::unexpected(ctx.take_error());
    }
  }
  RadurTypeSpec spec;
  if (!serde::Codec<RadurTypeSpec>::read(tree, spec, ctx)) return std::unexpected(ctx.take_error());
  return spec;
}

}  // namespace

void RadurTypeSpec::apply_to(RadurManifest& manifest) const {
  if (name) manifest.name = *name;
  if (description) manifest.description = *description;
  if (system_prompt) manifest.model.system_prompt = *system_prompt;
  if (provider) manifest.model.provider = *provider;
  if (model) manifest.model.model = *model;
  if (tools) manifest.capabilities.tools = *tools;
  if (skills) manifest.skills = *skills;
}

RadurManifest RadurTypeSpec::into_manifest(std::string_view type_name) const {
  RadurManifest manifest;
  apply_to(manifest);
  manifest.name = std::string(type_name);
  return manifest;
}

RadurTypeSpec RadurTypeSpec::from_manifest(const RadurManifest& manifest) {
  return RadurTypeSpec{manifest.name,           manifest.description,  manifest.model.system_prompt,
                       manifest.model.provider, manifest.model.model,  manifest.capabilities.tools,
                       manifest.skills};
}

std::expected<RadurTypeSpec, serde::Error> radur_type_spec_from_json(std::string_view text) {
  auto tree = serde::parse_json(text);
  if (!tree) return std::unexpected(std::move(tree.error()));
  auto spec = read_spec(*tree);
  if (!spec) {
    serde::Error e = std::move(spec.error());
    serde::locate_in_text(e, text);
    return std::unexpected(std::move(e));
  }
  return spec;
}

std::expected<RadurTypeSpec, serde::Error> radur_type_spec_from_json_value(const Json& value) {
  auto tree = serde::json_to_value(value);
  if (!tree) return std::unexpected(std::move(tree.error()));
  return read_spec(*tree);
}

std::string CreateRadurTypeError::display() const {
  switch (kind) {
    case Kind::InvalidName:
      return "an agent type name must be 1-64 characters of letters, digits, '_' or '-'";
    case Kind::NameTakenByRadur:
      return "that name belongs to a live agent, which is managed through /api/agents rather than the agent-type "
             "catalog";
    case Kind::AlreadyExists:
      return "an agent type with that name already exists";
    case Kind::Io:
      break;
  }
  return message;
}

std::expected<void, std::string> validate_radur_type_name(std::string_view name) {
  const bool ok = !name.empty() && name.size() <= kRadurTypeNameMaxBytes &&
                  std::all_of(name.begin(), name.end(), [](char c) {
                    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                           c == '-';
                  });
  if (!ok) return std::unexpected(std::string("invalid agent type name"));
  return {};
}

}  // namespace corvexa::types
