/*
 * Runs the Codex command line with the conversation on standard input and reads its reply from a
 * stream of JSON lines. complete assembles arguments and environment, waits for the run, and
 * passes standard output to parse_events only when the exit code was good. Standard error serves
 * two ends: it is searched by resolved_model for the model actually used, which is only logged,
 * and the tool's failure detail decides between a login hint and a plain exit error. The parsing
 * methods keep no state between calls.
 */
#include "llm/cli/codex_cli.h"

#include <fmt/format.h>

#include "core/log.h"
#include "core/serde/json_value.h"
#include "core/text.h"

namespace corvexa::llm::cli {
namespace {

using Level = core::log::Level;

constexpr std::string_view kTool = "Codex CLI";
constexpr std::string_view kNotFound =
    "Codex CLI not found or failed to start ({}). Install: npm install -g @openai/codex";
constexpr std::string_view kKept[] = {"OPENAI_API_KEY"};
constexpr std::string_view kOwnPrefixes[] = {"OPENAI_", "CODEX_"};
constexpr std::string_view kAuthWords[] = {"not authenticated", "auth", "login", "credentials"};
// The status for a run that exited well but whose output gave no usable reply; it lies above the
// exit codes 0 to 255 that a process can return, so the two do not collide.
constexpr std::uint16_t kBadOutputStatus = 502;

// The line without terminal escape sequences (ESC "[" ... final byte).
std::string without_escapes(std::string_view line) {
  std::string out;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '\x1b') {
      out += line[i];
      continue;
    }
    if (i + 1 < line.size() && line[i + 1] == '[') {
      // Starts past the "[", which itself lies in the range of final bytes and would end the
      // sequence too early.
      std::size_t j = i + 2;
      while (j < line.size() && (line[j] < '@' || line[j] > '~')) ++j;
      i = j;  // the final byte (or the end) is dropped with the sequence
    }
  }
  return out;
}

}  // namespace

CodexCliDriver::CodexCliDriver(CliSettings settings) : settings_(std::move(settings)) {
  if (settings_.cli_path.empty()) settings_.cli_path = "codex";
}

std::optional<std::string> CodexCliDriver::model_flag(std::string_view model) {
  return model_after_prefix(model, "codex-cli/", "codex-cli");
}

std::vector<std::string> CodexCliDriver::command_args(const std::optional<std::string>& model) const {
  std::vector<std::string> args{"exec", "--json", "--skip-git-repo-check"};
  // The sandbox mode is named only when permissions are skipped; otherwise the tool's own setting
  // holds.
  if (settings_.skip_permissions) args.insert(args.end(), {"--sandbox", "workspace-write"});
  if (model) args.insert(args.end(), {"--model", *model});
  return args;
}

CompletionResult CodexCliDriver::parse_events(std::string_view stdout_text) {
  std::optional<std::string> reply;
  TokenUsage usage;
  std::size_t number = 0;
  for (const std::string_view raw : split_lines(stdout_text)) {
    // Blank lines are counted too, so the number in an error matches the line in the raw output.
    ++number;
    const std::string_view line = core::trim_white_space(raw);
    if (line.empty()) continue;
    auto value = core::serde::parse_json_value(line);
    // One malformed line fails the whole reply, while valid JSON that is no object or has no text
    // "type" is passed over.
    if (!value) {
      return std::unexpected(LlmError::api(
          kBadOutputStatus, fmt::format("invalid Codex CLI JSON event on line {}: {}", number, value.error().display())));
    }
    if (!value->is_object()) continue;
    const auto type = value->find("type");
    if (type == value->end() || !type->is_string()) continue;
    const std::string& kind = type->get_ref<const std::string&>();
    if (kind == "item.completed") {
      const auto item = value->find("item");
      if (item == value->end() || !item->is_object()) continue;
      const auto item_type = item->find("type");
      const auto text = item->find("text");
      if (item_type != item->end() && item_type->is_string() && *item_type == "radur_message" &&
          text != item->end() && text->is_string()) {
        // A later message replaces an earlier one, so the last one in the stream is the reply.
        reply = text->get<std::string>();
      }
    } else if (kind == "turn.completed") {
      const auto found = value->find("usage");
      // A named object rather than a temporary, so that the reference `u` stays valid when "usage"
      // is missing.
      const Json empty = Json::object();
      const Json& u = found != value->end() && found->is_object() ? *found : empty;
      // Each completed turn overwrites the counts; they are not summed over turns.
      usage = TokenUsage{count_member(u, "input_tokens"), count_member(u, "output_tokens"),
                         count_member(u, "cache_write_input_tokens"), count_member(u, "cached_input_tokens")};
    }
  }
  // An empty message text still counts as a reply; only a stream without such a message is an
  // error.
  if (!reply) {
    return std::unexpected(
        LlmError::api(kBadOutputStatus, "Codex CLI JSON event stream did not include a completed agent message"));
  }
  return text_reply(std::move(*reply), usage);
}

std::optional<std::string> CodexCliDriver::resolved_model(std::string_view stderr_text) {
  for (const std::string_view raw : split_lines(stderr_text)) {
    // `line`, and the views cut from it, point into `clean`, which therefore has to live for the
    // whole round.
    const std::string clean = without_escapes(raw);
    const std::string_view line = core::trim_white_space(clean);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    // Only the part before the first colon is compared, in any letter case: "Model: a:b" gives
    // "a:b". A "model:" line with no value is passed over and the search goes on.
    if (!core::ascii_iequals(core::trim_white_space(line.substr(0, colon)), "model")) continue;
    const std::string_view value = core::trim_white_space(line.substr(colon + 1));
    if (!value.empty()) return std::string(value);
  }
  return std::nullopt;
}

CompletionResult CodexCliDriver::complete(CompletionRequest request) {
  const std::string prompt = render_text_prompt(request);
  const std::optional<std::string> model = model_flag(request.model);
  CliCommand command;
  command.program = settings_.cli_path;
  command.args = command_args(model);
  command.env = tool_environment(kKept, kOwnPrefixes);
  if (settings_.emit_caller_trace_headers) apply_caller_trace_envs(command.env, request);
  core::log::event(Level::Debug, "Spawning Codex CLI",
                   {{"cli", settings_.cli_path}, {"skip_permissions", settings_.skip_permissions}});
  const std::uint64_t timeout = call_timeout_secs(request, settings_.timeout_secs);
  // The prompt travels as standard input, so it is not among the arguments.
  auto run = run_cli_to_end(std::move(command), prompt, std::chrono::seconds(timeout), request.stop);
  if (!run) return std::unexpected(runner_error(run.error(), kTool, kNotFound, timeout));
  if (!run->exit.success()) {
    const std::string detail = failure_detail(*run);
    const int code = run->exit.code_or_one();
    if (contains_any(detail, kAuthWords)) {
      return std::unexpected(LlmError::api(
          static_cast<std::uint16_t>(code),
          "Codex CLI is not authenticated. Check your OpenAI credentials.\nDetail: " + detail));
    }
    return std::unexpected(
        LlmError::api(static_cast<std::uint16_t>(code), fmt::format("Codex CLI exited with code {}: {}", code, detail)));
  }
  auto reply = parse_events(lossy_text(run->stdout_bytes));
  // The model lookup below is for the log alone and is not reached when parsing failed.
  if (!reply) return reply;
  if (auto actual = resolved_model(lossy_text(run->stderr_bytes))) {
    core::log::event(Level::Debug, "Codex CLI resolved model", {{"requested", request.model}, {"actual", *actual}});
  }
  return reply;
}

}  // namespace corvexa::llm::cli
