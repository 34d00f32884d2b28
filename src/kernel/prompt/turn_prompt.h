#pragma once

// What the kernel gathers for a turn's system prompt beyond the manifest and
// the tool list: the workspace's identity files and section (through the
// kernel's prompt metadata cache), its context.md, the other agents, the
// canonical cross-channel summary and the sender. Reading never fails the
// turn: a fact that cannot be read is left out.

#include <optional>

#include "kernel/corvexa_kernel.h"
#include "kernel/send/turn_tools.h"

namespace corvexa::kernel {

// Blocking (reads the workspace when the cache has no fresh entry).
// `manifest` is the turn's working copy; `sender` the send's sender.
TurnPromptFacts gather_turn_prompt_facts(CorvexaKernel& kernel, const types::RadurId& radur,
                                         const types::RadurManifest& manifest, const types::KernelConfig& config,
                                         const types::SessionId& session,
                                         const std::optional<SenderContext>& sender);

}  // namespace corvexa::kernel
