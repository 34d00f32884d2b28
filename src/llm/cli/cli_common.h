#pragma once

// What the command-line coding-agent drivers share: the text prompt, the
// child's environment, the model argument, the reply record and the
// mapping of runner failures. Plain functions; any thread.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "llm/cli/cli_process.h"
#include "llm/completion.h"
#include "llm/llm_error.h"

namespace corvexa::llm::cli {

// The other providers' key variables a tool never needs; each tool keeps its
// own out of this list (`kept`).
inline constexpr std::string_view kProviderKeyVariables[] = {
    "OPENAI_API_KEY",     "ANTHROPIC_API_KEY",   "GEMINI_API_KEY",   "GOOGLE_API_KEY",      "GROQ_API_KEY",
    "DEEPSEEK_API_KEY",   "MISTRAL_API_KEY",     "TOGETHER_API_KEY", "FIREWORKS_API_KEY",   "OPENROUTER_API_KEY",
    "PERPLEXITY_API_KEY", "COHERE_API_KEY",      "AI21_API_KEY",     "CEREBRAS_API_KEY",    "SAMBANOVA_API_KEY",
    "HUGGINGFACE_API_KEY", "XAI_API_KEY",        "REPLICATE_API_TOKEN", "BRAVE_API_KEY",    "TAVILY_API_KEY",
    "ELEVENLABS_API_KEY",
};

// Name endings (of the upper-cased name) that mark a secret.
inline constexpr std::string_view kSecretNameSuffixes[] = {"_SECRET", "_TOKEN", "_PASSWORD"};

// The record every command-line driver is built from.
struct CliSettings {
  std::string cli_path;  // the program; looked up on PATH without a slash
  std::uint64_t timeout_secs = 300;
  bool skip_permissions = true;
  bool emit_caller_trace_headers = true;
};

// The label of a role in a prompt section: "System", "User", "Assistant".
std::string_view role_label(types::Role role);

// "[System]\n" + system (when present, even empty), then "[Role]\n" + text of
// each message with non-empty text, joined by "\n\n". Other blocks than text
// contribute nothing.
std::string render_text_prompt(const CompletionRequest& request);

// The environment a tool starts from: the daemon's whole environment without
// the provider key variables that are not in `kept`, without every variable
// whose upper-cased name ends in a secret suffix unless its name starts with
// one of `own_prefixes`, and never with this program's own variables (its
// configuration and vault key live there). `scrub_secrets` off keeps the
// suffix rule out (the tool that needs its whole environment).
std::map<std::string, std::string> tool_environment(std::span<const std::string_view> kept,
                                                    std::span<const std::string_view> own_prefixes,
                                                    bool scrub_secrets = true);

// Sets CORVEXA_RADUR_ID, CORVEXA_SESSION_ID and CORVEXA_STEP_ID from the
// request, each only when present and not empty.
void apply_caller_trace_envs(std::map<std::string, std::string>& env, const CompletionRequest& request);

// The model name the kernel's provider auto-detection writes.
inline constexpr std::string_view kAutoDetectedModel = "default";

// The "--model" value: `prefix` dropped when the model starts with it, white
// space trimmed; none for an empty result, `bare` or kAutoDetectedModel.
std::optional<std::string> model_after_prefix(std::string_view model, std::string_view prefix,
                                              std::string_view bare);

// The texts with `separator` between them.
std::string join(const std::vector<std::string>& texts, std::string_view separator);

// The lines of `text` split at line feeds (a final line without one
// included; nothing after a final line feed).
std::vector<std::string_view> split_lines(std::string_view text);

bool contains_any(std::string_view text, std::span<const std::string_view> needles);

// The time-out of one call: the request's, else the driver's.
std::uint64_t call_timeout_secs(const CompletionRequest& request, std::uint64_t driver_timeout_secs);

// The detail of a failed run: trimmed standard error when not empty, else
// trimmed standard output (both repaired to UTF-8).
std::string failure_detail(const CliOutput& output);

// One text block, no tool calls, EndTurn.
CompletionResponse text_reply(std::string text, TokenUsage usage = {});

// The error of a runner failure for `tool` ("Codex CLI"): `not_found` holds
// the spawn text with "{}" for the system's reason.
LlmError runner_error(const CliProcessError& error, std::string_view tool, std::string_view not_found,
                      std::uint64_t timeout_secs);

// A JSON object read with the bounded reader; none for anything else.
std::optional<Json> parse_object(std::string_view text);
// An unsigned count member of `object`; 0 when absent or of another type.
std::uint64_t count_member(const Json& object, std::string_view key);

}  // namespace corvexa::llm::cli
