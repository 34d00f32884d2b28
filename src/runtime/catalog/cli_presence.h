#pragma once

// Whether a command-line provider's program can be run here: an executable
// file of its name in a folder of the search path. Reads PATH through
// core/env on every call; safe from any thread.

#include <string_view>

namespace corvexa::runtime::catalog {

// The program a command-line provider runs ("claude" for "claude-code"),
// or empty for any other provider.
std::string_view cli_program_of(std::string_view provider);

// True when the provider is a command-line one and its program is on PATH.
bool cli_provider_available(std::string_view provider);

}  // namespace corvexa::runtime::catalog
