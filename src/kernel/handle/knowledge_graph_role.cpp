// The knowledge-graph role of the kernel handle: the graph of the memory
// substrate, always that of the agent the handle is bound to.

#include <utility>

#include "kernel/corvexa_kernel.h"
#include "kernel/handle/kernel_handle.h"
#include "kernel/reasoning/memory_reason.h"

namespace corvexa::kernel {

using types::CorvexaError;

namespace {

// Graph writes belong to an agent; a handle given to no turn has none.
std::expected<types::RadurId, CorvexaError> graph_owner(const HandleBinding& binding) {
  if (!binding.radur) return std::unexpected(CorvexaError::invalid_input("the knowledge graph needs a calling agent"));
  return *binding.radur;
}

std::optional<std::string_view> peer_of(const std::optional<std::string>& peer_id) {
  return peer_id ? std::optional<std::string_view>(*peer_id) : std::nullopt;
}

}  // namespace

std::expected<std::string, CorvexaError> KernelTurnHandle::knowledge_add_entity(
    const types::Entity& entity, const std::optional<std::string>& peer_id) {
  auto owner = graph_owner(binding_);
  if (!owner) return std::unexpected(std::move(owner.error()));
  auto kernel = lock_kernel();
  if (!kernel) return std::unexpected(std::move(kernel.error()));
  auto id = (*kernel)->memory_substrate()->add_entity(entity, *owner, peer_of(peer_id));
  if (!id) return std::unexpected(CorvexaError::internal("Knowledge add entity failed: " + id.error().display()));
  return std::move(*id);
}

std::expected<std::string, CorvexaError> KernelTurnHandle::knowledge_add_relation(
    const types::Relation& relation, const std::optional<std::string>& peer_id) {
  auto owner = graph_owner(binding_);
  if (!owner) return std::unexpected(std::move(owner.error()));
  auto kernel = lock_kernel();
  if (!kernel) return std::unexpected(std::move(kernel.error()));
  auto id = (*kernel)->memory_substrate()->add_relation(relation, *owner, peer_of(peer_id));
  if (!id) return std::unexpected(CorvexaError::internal("Knowledge add relation failed: " + id.error().display()));
  return std::move(*id);
}

std::expected<std::vector<types::GraphMatch>, CorvexaError> KernelTurnHandle::knowledge_query(
    const types::GraphPattern& pattern) {
  auto owner = graph_owner(binding_);
  if (!owner) return std::unexpected(std::move(owner.error()));
  auto kernel = lock_kernel();
  if (!kernel) return std::unexpected(std::move(kernel.error()));
  // Scoped to the handle's agent: one agent's graph never answers another's
  // query.
  auto matches = (*kernel)->memory_substrate()->query_graph(pattern, *owner);
  if (!matches) return std::unexpected(CorvexaError::internal("Knowledge query failed: " + matches.error().display()));
  return std::move(*matches);
}

std::expected<Json, CorvexaError> KernelTurnHandle::memory_reason(std::string_view question, std::string_view level,
                                                                 const std::optional<std::string>& radur_id,
                                                                 std::optional<std::size_t> max_facts) {
  // A handle bound to a turn reasons for that turn's agent only: a tool
  // never names whose memories are read.
  const std::optional<std::string> caller = binding_.radur ? std::optional(binding_.radur->to_string()) : radur_id;
  return kernel::memory_reason(kernel_, question, level, caller, max_facts);
}

}  // namespace corvexa::kernel
