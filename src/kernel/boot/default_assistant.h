#pragma once

// The agent a home never starts without: when the registry is still empty
// after restoration, the "assistant" template of the home (or, when that
// cannot be read, a built-in manifest) is spawned.

#include <expected>
#include <string_view>

#include "kernel/corvexa_kernel.h"
#include "kernel/kernel_error.h"

namespace corvexa::kernel {

// The manifest spawned when the home has no usable "assistant" template.
inline constexpr std::string_view kDefaultAssistantManifest = R"(
name = "assistant"
description = "General-purpose assistant"
module = "builtin:chat"
tags = ["general", "assistant"]
[model]
provider = "default"
model = "default"
max_tokens = 8192
temperature = 0.5
system_prompt = "You are a helpful assistant."
)";

// The assistant's manifest: the home's "workspaces/agents/assistant/radur.toml"
// when it loads, else kDefaultAssistantManifest (a broken template is not an
// error). Unless `[web] enabled` is set, an MCP server named "ostrel-search"
// in the configuration is added to the manifest's servers once. Refuses
// (BootFailed) only when the built-in text itself does not parse.
std::expected<types::RadurManifest, KernelError> default_assistant_manifest(const types::KernelConfig& config);

// Spawns the default assistant when the registry lists no agent. A failed
// spawn is logged and the boot goes on without an agent.
std::expected<void, KernelError> ensure_default_assistant(CorvexaKernel& kernel);

}  // namespace corvexa::kernel
