#pragma once

// What the kernel gathers for a turn's system prompt beyond the manifest and
// the tool list: the workspace's identity files and section (through the
// kernel's prompt metadata cache), its context.md, the other agents, the
// user's name the agent remembered, its active goals, the canonical cross-channel summary and
// the sender; and the metadata the agent loop reads of the prompt. Reading
// never fails the turn: a fact that cannot be read is left out.

#include <optional>

#include "kernel/corvexa_kernel.h"
#include "kernel/send/turn_tools.h"

namespace corvexa::kernel {

// The memory key under which an agent keeps the name of the user it talks to.
inline constexpr std::string_view kUserNameKey = "user_name";

// Blocking (reads the workspace when the cache has no fresh entry).
// `manifest` is the turn's working copy; `sender` the send's sender. The
// user's name is the text stored under kUserNameKey scoped to the sender's
// platform user id; without one, the agent-wide key when
// `agent_wide_user_name` (a blocking send), else no name is looked up.
TurnPromptFacts gather_turn_prompt_facts(CorvexaKernel& kernel, const types::RadurId& radur,
                                         const types::RadurManifest& manifest, const types::KernelConfig& config,
                                         const types::SessionId& session,
                                         const std::optional<SenderContext>& sender, bool agent_wide_user_name);

// Writes what the agent loop reads of the turn's prompt into the working
// manifest's metadata: "stable_prefix_mode" always; "canonical_context_msg"
// when `context` gives a canonical-context message; "current_time_msg"
// ("[Current date/time: …]") when `current_time` is given and not empty.
// A value already there under a key not written stays.
void write_turn_prompt_metadata(types::RadurManifest& manifest, const runtime::prompt::PromptContext& context,
                                const types::KernelConfig& config,
                                const std::optional<std::string>& current_time = std::nullopt);

// The clock time a blocking turn is told (kCurrentTimeFormat): none in
// `stable_prefix_mode`, which keeps everything that changes from turn to
// turn out of the prompt.
std::optional<std::string> blocking_turn_current_time(const types::KernelConfig& config);

}  // namespace corvexa::kernel
