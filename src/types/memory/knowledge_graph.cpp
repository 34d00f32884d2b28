/*
 * Renders entity and relation kinds as text: each member specialization hands its own name table
 * to one shared template, which quotes a custom text and otherwise looks the name up by enumerator
 * value.
 */
#include "types/memory/knowledge_graph.h"

#include <array>

#include "core/text.h"

namespace corvexa::types {
namespace {

// The enumerator names, the text form of the fixed kinds, by kind.
constexpr std::array<std::string_view, 9> kEntityKindNames{
    "Person", "Organization", "Project", "Concept", "Event", "Location", "Document", "Tool", "Custom"};
constexpr std::array<std::string_view, 11> kRelationKindNames{
    "WorksAt", "KnowsAbout", "RelatedTo", "DependsOn", "OwnedBy", "CreatedBy",
    "LocatedIn", "PartOf", "Uses", "Produces", "Custom"};

template <class K, std::size_t N>
std::string text_form_of(const std::array<std::string_view, N>& names, const KnowledgeKind<K>& kind) {
  if (const std::string* text = kind.custom_text()) return "Custom(" + core::quote_escaped(*text) + ")";
  // The enumerator value is the index, so each table must keep its enum's order: DependsOn is 3
  // and reads names[3]. Custom kinds have already returned above.
  return std::string(names[static_cast<std::size_t>(kind.kind())]);
}

}  // namespace

template <>
std::string EntityType::text_form() const {
  return text_form_of(kEntityKindNames, *this);
}

template <>
std::string RelationType::text_form() const {
  return text_form_of(kRelationKindNames, *this);
}

}  // namespace corvexa::types
