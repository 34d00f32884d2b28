/*
 * Runs the Gemini command line with the conversation on standard input and reads one JSON document
 * back. complete builds the command, waits for the run, and then either lets exit_error sort the
 * failure or lets parse_document take the reply and token counts from the output. Short model
 * names are replaced by full ones before the tool sees them. The settings are only read after
 * construction.
 */
#include "llm/cli/gemini_cli.h"

#include <limits>

#include <fmt/format.h>

#include "core/log.h"
#include "core/serde/json_value.h"
#include "core/text.h"

namespace corvexa::llm::cli {
namespace {

using Level = core::log::Level;

constexpr std::string_view kTool = "Gemini CLI";
constexpr std::string_view kNotFound =
    "Gemini CLI not found or failed to start ({}). Install the Google Gemini CLI and run: gemini";
constexpr std::string_view kKept[] = {"GEMINI_API_KEY", "GOOGLE_API_KEY"};
constexpr std::string_view kOwnPrefixes[] = {"GEMINI_", "GOOGLE_"};
// Matched against lowered text in exit_error, so entries here and in kAuthWords have to be in
// lower case.
constexpr std::string_view kQuotaWords[] = {"exhausted your capacity", "quota", "rate limit", "too many requests",
                                            "429"};
constexpr std::string_view kAuthWords[] = {"not authenticated", "login required"};
// The wait that a rate limit error carries: 60000 ms, one minute, whatever the tool's text says.
constexpr std::uint64_t kQuotaRetryMs = 60000;
constexpr std::uint16_t kBadOutputStatus = 502;

struct ModelAlias {
  std::string_view name;
  std::string_view model;
};
// Short names and their full forms; a name not listed is passed on unchanged by model_flag.
constexpr ModelAlias kAliases[] = {
    {"flash", "gemini-2.5-flash"},
    {"gemini-2.5-flash", "gemini-2.5-flash"},
    {"pro", "gemini-2.5-pro"},
    {"gemini-2.5-pro", "gemini-2.5-pro"},
};

// Compares with the room left instead of adding first, since an unsigned sum would wrap: with
// `total` 5 below the maximum and a value of 10, the room is 5, so the total stops at the maximum
// instead of wrapping to 4.
void add_saturating(std::uint64_t& total, const Json& tokens, std::string_view key) {
  const std::uint64_t value = count_member(tokens, key);
  total = value > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                     : total + value;
}

}  // namespace

GeminiCliDriver::GeminiCliDriver(CliSettings settings) : settings_(std::move(settings)) {
  if (settings_.cli_path.empty()) settings_.cli_path = "gemini";
}

std::optional<std::string> GeminiCliDriver::model_flag(std::string_view model) {
  auto value = model_after_prefix(model, "gemini-cli/", "gemini-cli");
  // None means that no model flag is given at all, so there is nothing to look up.
  if (!value) return value;
  for (const ModelAlias& alias : kAliases) {
    if (*value == alias.name) return std::string(alias.model);
  }
  return value;
}

LlmError GeminiCliDriver::exit_error(int code, const std::string& detail) {
  const std::string lower = core::to_lower(detail);
  // Quota is tested before login, so a text with words of both kinds, such as "429: login
  // required", becomes a rate limit. The message keeps the detail in its original letter case.
  if (contains_any(lower, kQuotaWords)) {
    return LlmError::RateLimited{kQuotaRetryMs, "Gemini quota exhausted: " + detail};
  }
  if (contains_any(lower, kAuthWords)) {
    return LlmError::api(static_cast<std::uint16_t>(code),
                         "Gemini CLI is not authenticated. Run: gemini auth\nDetail: " + detail);
  }
  return LlmError::api(static_cast<std::uint16_t>(code), fmt::format("Gemini CLI exited with code {}: {}", code, detail));
}

CompletionResult GeminiCliDriver::parse_document(std::string_view stdout_text) {
  auto document = core::serde::parse_json_value(stdout_text);
  if (!document) {
    return std::unexpected(
        LlmError::api(kBadOutputStatus, "invalid Gemini CLI JSON output: " + document.error().display()));
  }
  // When the document is no object, `response` is merely a placeholder; the next test rejects the
  // document before it is looked into. An empty text passes as an empty reply.
  const auto response = document->is_object() ? document->find("response") : document->end();
  if (!document->is_object() || response == document->end() || !response->is_string()) {
    return std::unexpected(LlmError::api(kBadOutputStatus, "Gemini CLI JSON output did not include a response"));
  }
  TokenUsage usage;
  // Statistics are optional: where a level is missing or has the wrong type, it adds no tokens and
  // the reply still stands.
  const auto stats = document->find("stats");
  if (stats != document->end() && stats->is_object()) {
    const auto models = stats->find("models");
    if (models != stats->end() && models->is_object()) {
      // Counts are summed over all models of the run. Thought tokens count as output: candidates
      // 10 and thoughts 3 for one model and candidates 5 for another give 18 output tokens.
      for (const auto& [name, per_model] : models->items()) {
        if (!per_model.is_object()) continue;
        const auto tokens = per_model.find("tokens");
        if (tokens == per_model.end() || !tokens->is_object()) continue;
        add_saturating(usage.input_tokens, *tokens, "prompt");
        add_saturating(usage.output_tokens, *tokens, "candidates");
        add_saturating(usage.output_tokens, *tokens, "thoughts");
        add_saturating(usage.cache_read_input_tokens, *tokens, "cached");
      }
    }
  }
  return text_reply(response->get<std::string>(), usage);
}

CompletionResult GeminiCliDriver::complete(CompletionRequest request) {
  const std::string prompt = render_text_prompt(request);
  CliCommand command;
  command.program = settings_.cli_path;
  command.args = {"--output-format", "json"};
  if (auto model = model_flag(request.model)) command.args.insert(command.args.end(), {"--model", *model});
  command.env = tool_environment(kKept, kOwnPrefixes);
  if (settings_.emit_caller_trace_headers) apply_caller_trace_envs(command.env, request);
  core::log::event(Level::Debug, "Spawning Gemini CLI", {{"cli", settings_.cli_path}});
  const std::uint64_t timeout = call_timeout_secs(request, settings_.timeout_secs);
  auto run = run_cli_to_end(std::move(command), prompt, std::chrono::seconds(timeout), request.stop);
  if (!run) return std::unexpected(runner_error(run.error(), kTool, kNotFound, timeout));
  // The exit code is judged first, so output of a failing run is not parsed as a document.
  if (!run->exit.success()) return std::unexpected(exit_error(run->exit.code_or_one(), failure_detail(*run)));
  return parse_document(lossy_text(run->stdout_bytes));
}

}  // namespace corvexa::llm::cli
