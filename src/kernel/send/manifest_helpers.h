#pragma once

// Small pure functions that derive per-turn settings from an agent's
// manifest and the model catalogue: the context window and where it came
// from, whether the kernel-wide thinking settings may be applied, and how a
// memory key is scoped to a conversation peer. No state, no locks, no disk.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "runtime/catalog/model_catalog.h"
#include "types/error.h"
#include "types/model/model_config.h"

namespace corvexa::kernel {

enum class ContextWindowSource : std::uint8_t { Manifest, OperatorOverride, Catalog, Fallback, Unknown };

// The window of `model`: its own non-zero `context_window`, else the
// operator's override of its window (from `overrides`, when given), else the
// catalogue's stated window for its model, else a non-zero `fallback`;
// Unknown (window 0) otherwise.
std::pair<std::uint64_t, ContextWindowSource> resolve_context_window(const runtime::catalog::ModelCatalog& catalog,
                                                                     const types::ModelConfig& model,
                                                                     std::optional<std::uint64_t> fallback,
                                                                     const types::ModelOverridesMap* overrides = nullptr);

// Settles the sampling parameters of one model call on `model`, the turn's
// working copy of the agent's model section: the agent's own values, else
// the operator's per-model override under "provider:model", else the
// catalogue's largest output and the defaults. Nothing is clamped.
void apply_inference_params(types::ModelConfig& model, const runtime::catalog::ModelCatalog& catalog,
                            const types::ModelOverridesMap& overrides);

// False only when the catalogue knows the model and says it cannot think
// (the operator's override of that, from `overrides` when given, counting
// first).
bool global_thinking_backfill_allowed(const runtime::catalog::ModelCatalog& catalog, std::string_view provider,
                                      std::string_view model, const types::ModelOverridesMap* overrides = nullptr);

// The peer id with "%" written "%25", then ":" written "%3A".
std::string escape_peer_id(std::string_view peer_id);

// The memory key `key` as stored for `peer_id`: "peer:<escaped id>:<key>";
// `key` itself without a peer. InvalidInput for a key beginning "peer:" or
// an empty peer id.
std::expected<std::string, types::CorvexaError> peer_scoped_key(std::string_view key,
                                                                 const std::optional<std::string>& peer_id);

}  // namespace corvexa::kernel
