/*
 * Runs the CodeWhale command line once per request and turns what it prints into a reply. complete
 * builds the command from the settings and the request, waits for the run to end, and sorts the
 * outcome in three stages: a run that could not be carried out, a failing exit code, and a summary
 * that may itself report failure. The settings are fixed at construction and only read afterwards,
 * so calls share no changing state.
 */
#include "llm/cli/codewhale.h"

#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"

namespace corvexa::llm::cli {
namespace {

using Level = core::log::Level;

constexpr std::string_view kTool = "CodeWhale CLI";
constexpr std::string_view kNotFound =
    "CodeWhale CLI not found or failed to start ({}). Install: npm install -g codewhale";
constexpr std::string_view kAuthWords[] = {"not authenticated", "auth", "login", "credentials", "api key", "API key"};
constexpr std::string_view kOwnPrefixes[] = {"CODEWHALE_", "DEEPSEEK_"};
// In order of preference: the first of these members that holds a text becomes the reply.
constexpr std::string_view kReplyMembers[] = {"output", "result", "content", "text"};

// A text member; none when absent, null or not a text (`ok` cleared for the
// wrong type).
std::optional<std::string> text_member(const Json& object, std::string_view key, bool& ok) {
  // `ok` is only ever cleared here, never set, so one flag can gather the verdict over several
  // members.
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    ok = false;
    return std::nullopt;
  }
  return it->get<std::string>();
}

}  // namespace

CodeWhaleDriver::CodeWhaleDriver(CliSettings settings) : settings_(std::move(settings)) {
  // An empty path means the tool's usual command name.
  if (settings_.cli_path.empty()) settings_.cli_path = "codewhale";
}

std::optional<std::string> CodeWhaleDriver::model_flag(std::string_view model) {
  return model_after_prefix(model, "codewhale/", "codewhale");
}

LlmError CodeWhaleDriver::exit_error(int code, const std::string& detail) {
  // Both branches keep the exit code as the status; this one adds the command that logs the user
  // in, with the tool's own detail after it.
  if (contains_any(detail, kAuthWords)) {
    return LlmError::api(static_cast<std::uint16_t>(code),
                         "CodeWhale CLI is not authenticated. Run: codewhale auth set --provider deepseek\nDetail: " +
                             detail);
  }
  return LlmError::api(static_cast<std::uint16_t>(code),
                       fmt::format("CodeWhale CLI exited with code {}: {}", code, detail));
}

CompletionResult CodeWhaleDriver::read_summary(std::string_view stdout_text) {
  const std::string_view trimmed = core::trim_white_space(stdout_text);
  std::optional<Json> summary = parse_object(trimmed);
  bool ok = summary.has_value();
  std::optional<std::string> reply;
  std::optional<std::string> error;
  std::optional<std::string> model;
  bool success = true;
  if (ok) {
    // The loop does not stop at the first hit, because every member must have the right type:
    // {"output":"hi","text":5} clears `ok`, and the whole trimmed output becomes the reply instead
    // of "hi".
    for (const std::string_view key : kReplyMembers) {
      auto value = text_member(*summary, key, ok);
      if (value && !reply) reply = std::move(value);
    }
    error = text_member(*summary, "error", ok);
    model = text_member(*summary, "model", ok);
    // A missing or null "success" counts as success; only an explicit false turns the summary into
    // an error.
    if (const auto it = summary->find("success"); it != summary->end() && !it->is_null()) {
      if (it->is_boolean()) {
        success = it->get<bool>();
      } else {
        ok = false;
      }
    }
  }
  if (!ok) {
    core::log::event(Level::Warn, "CodeWhale CLI output was not a JSON summary; treating stdout as plain text");
    return text_reply(std::string(trimmed));
  }
  std::string text = reply.value_or(std::string());
  if (!success) {
    // The cause is the "error" member if present, else a non-empty reply text, else a fixed
    // phrase.
    const std::string why = error ? *error : !text.empty() ? text : std::string("CodeWhale reported failure");
    return std::unexpected(LlmError::api(1, "CodeWhale run failed: " + why));
  }
  // The model the tool reports goes to the log only; the reply does not carry it.
  if (model && !core::trim_white_space(*model).empty()) {
    core::log::event(Level::Debug, "CodeWhale resolved model", {{"actual", *model}});
  }
  return text_reply(std::move(text));
}

CompletionResult CodeWhaleDriver::complete(CompletionRequest request) {
  CliCommand command;
  command.program = settings_.cli_path;
  command.args = {"exec", "--json"};
  // The flag goes in before the prompt, which has to stay the last argument. Without a model the
  // choice is left to the tool.
  if (auto model = model_flag(request.model)) command.args.insert(command.args.end(), {"--model", *model});
  command.args.push_back(render_text_prompt(request));
  // The daemon's own standard input is never handed to a tool: it reads
  // nothing from there, and the daemon's input is not its to take.
  command.stdin_mode = CliStdin::Null;
  // CodeWhale may serve any provider, so the providers' key variables pass;
  // other secrets and the daemon's own variables do not.
  command.env = tool_environment(kProviderKeyVariables, kOwnPrefixes);
  // Comes after the environment is assigned, since that assignment would discard the trace
  // variables.
  if (settings_.emit_caller_trace_headers) apply_caller_trace_envs(command.env, request);
  core::log::event(Level::Debug, "Spawning CodeWhale CLI",
                   {{"cli", settings_.cli_path}, {"skip_permissions", settings_.skip_permissions}});
  const std::uint64_t timeout = call_timeout_secs(request, settings_.timeout_secs);
  auto run = run_cli_to_end(std::move(command), std::nullopt, std::chrono::seconds(timeout), request.stop);
  if (!run) return std::unexpected(runner_error(run.error(), kTool, kNotFound, timeout));
  // The output is read as a summary only after a successful exit; a failing run is described by
  // failure_detail instead.
  if (!run->exit.success()) return std::unexpected(exit_error(run->exit.code_or_one(), failure_detail(*run)));
  return read_summary(lossy_text(run->stdout_bytes));
}

}  // namespace corvexa::llm::cli
