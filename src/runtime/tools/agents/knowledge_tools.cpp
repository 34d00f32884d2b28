#include "runtime/tools/agents/knowledge_tools.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "core/text.h"
#include "core/text_cut.h"
#include "core/time.h"
#include "runtime/handle/knowledge_graph.h"

namespace corvexa::runtime::tools::agents {
namespace {

constexpr std::size_t kPropertiesMax = 50;
constexpr std::size_t kPropertyTextMaxChars = 4096;
constexpr std::uint64_t kQueryDepthDefault = 1;
constexpr std::uint64_t kQueryDepthMax = 10;
constexpr std::uint64_t kQueryLimitDefault = 50;
constexpr std::uint64_t kQueryLimitMax = 100;

struct RelationWord {
  std::string_view word;
  types::RelationKind kind;
};

constexpr std::array<RelationWord, 22> kRelationWords = {{
    {"works_at", types::RelationKind::WorksAt},     {"worksat", types::RelationKind::WorksAt},
    {"knows_about", types::RelationKind::KnowsAbout}, {"knowsabout", types::RelationKind::KnowsAbout},
    {"knows", types::RelationKind::KnowsAbout},     {"related_to", types::RelationKind::RelatedTo},
    {"relatedto", types::RelationKind::RelatedTo},  {"related", types::RelationKind::RelatedTo},
    {"depends_on", types::RelationKind::DependsOn}, {"dependson", types::RelationKind::DependsOn},
    {"depends", types::RelationKind::DependsOn},    {"owned_by", types::RelationKind::OwnedBy},
    {"ownedby", types::RelationKind::OwnedBy},      {"created_by", types::RelationKind::CreatedBy},
    {"createdby", types::RelationKind::CreatedBy},  {"located_in", types::RelationKind::LocatedIn},
    {"locatedin", types::RelationKind::LocatedIn},  {"part_of", types::RelationKind::PartOf},
    {"partof", types::RelationKind::PartOf},        {"uses", types::RelationKind::Uses},
    {"produces", types::RelationKind::Produces},    {"", types::RelationKind::Custom},
}};

struct EntityWord {
  std::string_view word;
  types::EntityKind kind;
};

constexpr std::array<EntityWord, 8> kEntityWords = {{
    {"person", types::EntityKind::Person},
    {"organization", types::EntityKind::Organization},
    {"project", types::EntityKind::Project},
    {"concept", types::EntityKind::Concept},
    {"event", types::EntityKind::Event},
    {"location", types::EntityKind::Location},
    {"document", types::EntityKind::Document},
    {"tool", types::EntityKind::Tool},
}};

// The first 50 entries of an object "properties", long strings cut; empty
// for anything else.
types::JsonMap properties_of(const Json& input) {
  types::JsonMap out;
  const auto found = input.is_object() ? input.find("properties") : input.end();
  if (found == input.end() || !found->is_object()) return out;
  std::size_t taken = 0;
  for (auto it = found->begin(); it != found->end() && taken < kPropertiesMax; ++it, ++taken) {
    if (it->is_string()) {
      out[it.key()] = std::string(core::prefix_chars(it->get_ref<const std::string&>(), kPropertyTextMaxChars));
    } else {
      out[it.key()] = *it;
    }
  }
  return out;
}

// A JSON non-negative integer capped at `max`, else `fallback`.
std::uint64_t capped_count(const Json& input, std::string_view key, std::uint64_t fallback, std::uint64_t max) {
  const auto found = input.is_object() ? input.find(key) : input.end();
  if (found == input.end() || !found->is_number_integer()) return fallback;
  if (!found->is_number_unsigned() && found->get<std::int64_t>() < 0) return fallback;
  return std::min(found->get<std::uint64_t>(), max);
}

// A trimmed string filter; none when absent, not a string or empty.
std::optional<std::string> text_filter(const Json& input, std::string_view key) {
  const auto found = input.is_object() ? input.find(key) : input.end();
  if (found == input.end() || !found->is_string()) return std::nullopt;
  const std::string_view trimmed = core::trim_white_space(found->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

ToolOutcome no_kernel() { return std::unexpected(ToolError::unavailable("Kernel handle")); }

}  // namespace

types::RelationType parse_relation_type(std::string_view text) {
  const std::string lowered = core::to_lower(text);
  for (const RelationWord& entry : kRelationWords) {
    if (!entry.word.empty() && entry.word == lowered) return types::RelationType(entry.kind);
  }
  return types::RelationType::custom(std::string(text));
}

types::EntityType parse_entity_type(std::string_view text) {
  const std::string lowered = core::to_lower(text);
  for (const EntityWord& entry : kEntityWords) {
    if (entry.word == lowered) return types::EntityType(entry.kind);
  }
  return types::EntityType::custom(std::string(text));
}

ToolOutcome tool_knowledge_add_entity(const Json& input, handle::KnowledgeGraph* kernel,
                                      const std::optional<std::string>& sender_id) {
  if (kernel == nullptr) return no_kernel();
  auto name = required_text(input, "name");
  if (!name) return std::unexpected(std::move(name.error()));
  const std::string trimmed(core::trim_white_space(*name));
  if (trimmed.empty()) return std::unexpected(ToolError::invalid_parameter("name", "must not be empty"));
  auto kind = required_text(input, "entity_type");
  if (!kind) return std::unexpected(std::move(kind.error()));
  const auto now = core::now_utc();
  const types::Entity entity{"", parse_entity_type(*kind), trimmed, properties_of(input), now, now};
  auto id = kernel->knowledge_add_entity(entity, sender_id);
  if (!id) return std::unexpected(ToolError::upstream(std::move(id.error())));
  return fmt::format("Entity '{}' added with ID: {}", trimmed, *id);
}

ToolOutcome tool_knowledge_add_relation(const Json& input, handle::KnowledgeGraph* kernel,
                                        const std::optional<std::string>& sender_id) {
  if (kernel == nullptr) return no_kernel();
  auto source = required_text(input, "source");
  if (!source) return std::unexpected(std::move(source.error()));
  auto relation = required_text(input, "relation");
  if (!relation) return std::unexpected(std::move(relation.error()));
  auto target = required_text(input, "target");
  if (!target) return std::unexpected(std::move(target.error()));
  float confidence = 1.0f;
  if (const auto found = input.find("confidence"); found != input.end() && found->is_number()) {
    confidence = std::clamp(static_cast<float>(found->get<double>()), 0.0f, 1.0f);
  }
  const types::Relation edge{*source, parse_relation_type(*relation), *target, properties_of(input), confidence,
                             core::now_utc()};
  auto id = kernel->knowledge_add_relation(edge, sender_id);
  if (!id) return std::unexpected(ToolError::upstream(std::move(id.error())));
  return fmt::format("Relation '{}' --[{}]--> '{}' added with ID: {}", *source, *relation, *target, *id);
}

ToolOutcome tool_knowledge_query(const Json& input, handle::KnowledgeGraph* kernel) {
  if (kernel == nullptr) return no_kernel();
  types::GraphPattern pattern;
  pattern.source = text_filter(input, "source");
  pattern.target = text_filter(input, "target");
  if (const auto found = input.is_object() ? input.find("relation") : input.end();
      found != input.end() && found->is_string()) {
    pattern.relation = parse_relation_type(found->get_ref<const std::string&>());
  }
  if (!pattern.source && !pattern.target && !pattern.relation) {
    return std::unexpected(ToolError::invalid_parameter(
        "source/target/relation", "at least one of 'source', 'target', or 'relation' is required"));
  }
  pattern.max_depth = static_cast<std::uint32_t>(capped_count(input, "max_depth", kQueryDepthDefault, kQueryDepthMax));
  const std::uint64_t limit = capped_count(input, "limit", kQueryLimitDefault, kQueryLimitMax);
  auto matches = kernel->knowledge_query(pattern);
  if (!matches) return std::unexpected(ToolError::upstream(std::move(matches.error())));
  if (matches->empty()) return std::string("No matching knowledge graph entries found.");
  const std::size_t shown = std::min<std::size_t>(matches->size(), limit);
  std::string out = fmt::format("Found {} match(es) (showing {}):\n", matches->size(), shown);
  for (std::size_t i = 0; i < shown; ++i) {
    const types::GraphMatch& m = (*matches)[i];
    out += fmt::format("\n  {} ({}) --[{} ({:.0f}%)]--> {} ({})", m.source.name, m.source.entity_type.text_form(),
                       m.relation.relation.text_form(), static_cast<double>(m.relation.confidence) * 100.0,
                       m.target.name, m.target.entity_type.text_form());
  }
  return out;
}

}  // namespace corvexa::runtime::tools::agents
