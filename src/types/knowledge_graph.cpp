#include "types/knowledge_graph.h"

#include <array>

#include "core/text.h"

namespace corvexa::types {
namespace {

// Enumerator names, the text form of the fixed kinds, by kind value.
constexpr std::array<std::string_view, 9> kEntityTypeEnumerators{
    "Person", "Organization", "Project", "Concept", "Event", "Location", "Document", "Tool", "Custom"};
constexpr std::array<std::string_view, 11> kRelationTypeEnumerators{
    "WorksAt", "KnowsAbout", "RelatedTo", "DependsOn", "OwnedBy", "CreatedBy",
    "LocatedIn", "PartOf", "Uses", "Produces", "Custom"};

template <typename KindType, std::size_t N>
std::string text_form_of(const std::array<std::string_view, N>& enumerators, const KindType& type) {
  if (type.kind == KindType::Kind::Custom) return "Custom(" + core::quote_escaped(type.custom) + ")";
  return std::string(enumerators[static_cast<std::size_t>(type.kind)]);
}

}  // namespace

std::string EntityType::text_form() const { return text_form_of(kEntityTypeEnumerators, *this); }

std::string RelationType::text_form() const { return text_form_of(kRelationTypeEnumerators, *this); }

}  // namespace corvexa::types
