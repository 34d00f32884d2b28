#pragma once

// The knowledge-graph tools: "knowledge_add_entity", "knowledge_add_relation"
// and "knowledge_query". They map free type words onto the graph's fixed
// kinds (anything else is a custom kind), bound what an agent may attach,
// and reach the kernel only through its KnowledgeGraph role, which keeps the
// calling agent's own graph. Stateless; any thread may call them.

#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "runtime/tools/tool_error.h"
#include "types/memory/knowledge_graph.h"

namespace corvexa::runtime::handle {
class KnowledgeGraph;
}

namespace corvexa::runtime::tools::agents {



// "works_at"/"worksat", "knows_about"/"knowsabout"/"knows", "related_to"/
// "relatedto"/"related", "depends_on"/"dependson"/"depends", "owned_by"/
// "ownedby", "created_by"/"createdby", "located_in"/"locatedin", "part_of"/
// "partof", "uses", "produces" (letter case ignored); anything else is a
// custom kind holding the text as written.
types::RelationType parse_relation_type(std::string_view text);

// "person", "organization", "project", "concept", "event", "location",
// "document", "tool" (letter case ignored); anything else custom, as written.
types::EntityType parse_entity_type(std::string_view text);

// "name" (required, trimmed, not empty), "entity_type" (required) and
// "properties" (at most 50 entries, strings cut at 4096 characters):
// "Entity '{name}' added with ID: {id}".
ToolOutcome tool_knowledge_add_entity(const Json& input, handle::KnowledgeGraph* kernel,
                                      const std::optional<std::string>& sender_id);
// "source", "relation", "target" (required, as written), "confidence" (a
// number clamped to 0..1, else 1) and "properties": "Relation '{source}'
// --[{relation}]--> '{target}' added with ID: {id}".
ToolOutcome tool_knowledge_add_relation(const Json& input, handle::KnowledgeGraph* kernel,
                                        const std::optional<std::string>& sender_id);
// "source", "target" (trimmed; empty: no filter), "relation" (a kind
// filter), at least one of them; "max_depth" (default 1, at most 10) and
// "limit" (default 50, at most 100): one line per match shown.
ToolOutcome tool_knowledge_query(const Json& input, handle::KnowledgeGraph* kernel);

}  // namespace corvexa::runtime::tools::agents
