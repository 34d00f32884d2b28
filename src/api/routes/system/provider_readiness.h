#pragma once

// Whether an agent's turn can reach a model at all, asked before the turn
// starts so that a caller is told what to set instead of getting an empty
// reply. Plain functions over a catalogue snapshot; safe from any thread.

#include <optional>
#include <string>
#include <string_view>

#include "runtime/catalog/model_catalog.h"
#include "types/config/kernel_config.h"

namespace corvexa::api::routes::system {

// The provider a turn of an agent naming `agent_provider` uses: its own
// unless empty or "default", else the default model's in force.
std::string turn_provider(std::string_view agent_provider, const types::KernelConfig& config);

// True for the statuses whose credentials cannot work: a missing or refused
// key, a command that is not installed, a local server that is offline.
bool credentials_unusable(types::AuthStatus status);

// True when the catalogue knows the provider's credentials cannot work.
bool provider_unusable(const runtime::catalog::ModelCatalog& catalog, std::string_view provider);

// The text of the 503 a turn without a usable provider answers: it names
// the provider, the variable its key is read from, and the README's
// `[default_model]` section as the other way out.
std::string provider_not_configured_text(const runtime::catalog::ModelCatalog& catalog, std::string_view provider);

// The start-up line when the default provider needs a key and its variable
// is not set: it names that variable and the key variables of the other
// providers that would do; nothing when the default provider is usable as
// far as the start can tell.
std::optional<std::string> unusable_default_provider_notice(const runtime::catalog::ModelCatalog& catalog,
                                                            const types::KernelConfig& config);

}  // namespace corvexa::api::routes::system
