#pragma once

// The relay gateway's entry in the boot's model catalogue: explicit when
// anything configures the relay (its URL, key variable or key), else
// managed through the gateway's command-line login when there is one.

#include <optional>
#include <string_view>

#include "kernel/tovrinet/tovrinet_credentials.h"
#include "runtime/catalog/model_catalog.h"
#include "types/config/kernel_config.h"

namespace corvexa::kernel {

// Places the "tovrinet" entry of `catalog`. `explicit_relay` and
// `cli_credential` are what the default driver's stage found; without a
// credential and unless `resolve_now` is false, the credential is resolved
// here. A suppressed relay gets no entry on either road. Blocking only while
// the credential is resolved.
// Puts the relay's explicit entry in place, or turns the entry there into
// it (custom, unmanaged): at `base_url` (trimmed, no trailing "/"),
// "configured" when `key_present` else "missing"; a new entry reads its key
// from `key_env`, an entry already there keeps the variable it names.
// Nothing changes when the relay is suppressed or either text is blank.
void ensure_explicit_tovrinet(runtime::catalog::ModelCatalog& catalog, std::string_view base_url,
                              std::string_view key_env, bool key_present);

void place_relay_entry(runtime::catalog::ModelCatalog& catalog, const types::KernelConfig& config,
                       bool explicit_relay, const std::optional<tovrinet::TovrinetCredential>& cli_credential,
                       bool resolve_now);

}  // namespace corvexa::kernel
