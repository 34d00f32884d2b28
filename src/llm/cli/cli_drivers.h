#pragma once

// Builds the driver of one command-line coding agent from the inputs the
// driver factory settled, and tells which of the agents this machine can
// use. Any thread.

#include <string_view>

#include "llm/native_drivers.h"

namespace corvexa::llm::cli {

DriverResult make_command_line_driver(const CliDriverInputs& inputs);

// Whether the tool of a command-line provider ("claude-code", "gemini-cli",
// "codex-cli", "codewhale", "qwen-code") is installed (its "--version" runs)
// or signed in (its credential file exists). Blocking: runs the version
// runs one after another. No for any other id; never fails, logs nothing.
bool cli_provider_available(std::string_view provider);

}  // namespace corvexa::llm::cli
