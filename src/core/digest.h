#pragma once

#include <string>
#include <string_view>

namespace corvexa::core {

// The SHA-256 digest of `bytes` as 64 lower-case hexadecimal digits. Never
// fails; any thread may call it.
std::string sha256_hex(std::string_view bytes);

}  // namespace corvexa::core
