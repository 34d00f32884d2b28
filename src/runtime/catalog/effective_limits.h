#pragma once
// A model's context window and largest output as the rest of the system uses
// them: the operator's per-model override first, then the catalogue entry,
// then nothing. Pure functions over a catalogue and an overrides snapshot.

#include <cstdint>
#include <optional>
#include <string_view>

#include "runtime/catalog/model_catalog.h"
#include "types/model/model_overrides.h"

namespace corvexa::runtime::catalog {

// Where an effective limit came from.
enum class LimitSource : std::uint8_t { Unknown, Catalog, ModelOverride };

// None (Unknown) when no source states a non-zero value.
struct EffectiveLimits {
  std::optional<std::uint64_t> context_window;
  std::optional<std::uint64_t> max_output_tokens;
  LimitSource context_window_source = LimitSource::Unknown;
  LimitSource max_output_tokens_source = LimitSource::Unknown;
};

// The limits of the model a manifest names (`provider`, `model` as written):
// each limit from the override under "provider:model", else the one under
// the entry's own "provider:id", else the entry; a value of 0 never counts.
// A model the catalogue does not know has only overrides; null `overrides`
// means none.
EffectiveLimits effective_limits_for_manifest(const ModelCatalog& catalog, std::string_view provider,
                                              std::string_view model, const types::ModelOverridesMap* overrides);

}  // namespace corvexa::runtime::catalog
