#pragma once

// What the single-key configuration write may touch: the dotted paths it
// writes, the key names it never writes (secrets, the variables holding
// them, and a few settings only an edit of the file may change), and the
// masked addresses a client sends back unchanged from the read route. Pure;
// any thread; byte-for-byte, case-sensitive comparisons.

#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "types/config/kernel_config.h"

namespace corvexa::api::routes::system {

// True for a key name of the secret table, or one ending in "_env".
bool is_scrubbed_config_key(std::string_view key);

// True for one of the exact writable paths, or a path of one or two
// segments below a writable section prefix whose last segment is no secret
// key. A bare section name is never writable.
bool is_writable_config_path(std::string_view path);

// The first secret key name met as an object key anywhere inside `value`,
// depth first in document order; nothing when there is none.
std::optional<std::string> scrubbed_key_in_payload(const Json& value);

// `value` with every masked address that equals the read route's mask of
// the stored value put back to the stored value (external agent addresses,
// the vector store address, the provider address maps); anything else is
// returned as sent.
Json restore_redacted_config_value(std::string_view path, Json value, const types::KernelConfig& config);

}  // namespace corvexa::api::routes::system
