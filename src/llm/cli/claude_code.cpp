#include "llm/cli/claude_code.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/base64.h"
#include "core/env.h"
#include "core/log.h"
#include "core/text.h"
#include "core/utf8.h"
#include "core/uuid.h"
#include "llm/cli/cli_staging.h"

namespace corvexa::llm::cli {
namespace fs = std::filesystem;
namespace {

using Level = core::log::Level;

constexpr std::string_view kNotFound =
    "Claude Code CLI not found or failed to start ({}). Install: npm install -g @anthropic-ai/claude-code && claude "
    "auth";
constexpr std::string_view kKept[] = {"ANTHROPIC_API_KEY"};
constexpr std::string_view kOwnPrefixes[] = {"CLAUDE_", "ANTHROPIC_"};
constexpr std::string_view kSubscriptionStripped[] = {"ANTHROPIC_API_KEY", "CLAUDE_CODE_API_KEY"};
constexpr std::string_view kNoBridgeWarning =
    "claude_code driver received tools but no MCP bridge is configured; tools will not be available inside the "
    "spawned CLI";
constexpr std::string_view kBridgeTools = "mcp__corvexa";
constexpr std::string_view kAuthTexts[] = {"failed to authenticate", "authentication_error",
                                           "invalid authentication credentials", "not authenticated"};
constexpr std::string_view kLimitTexts[] = {"hit your limit", "out of extra usage", "rate limit", "too many requests"};
constexpr std::string_view kNoiseLimitTexts[] = {"hit your limit", "out of extra usage", "you've been rate limited",
                                                 "too many requests"};
constexpr std::string_view kProgressWords[] = {"reading",   "thinking",  "loading",        "processing",
                                               "analyzing", "conversation context", "still working"};
constexpr std::uint64_t kUsageLimitRetryMs = 300000;
constexpr std::size_t kStdinDiagnosisBytes = 4096;
constexpr std::chrono::seconds kStdinDiagnosisWait{2};
constexpr std::size_t kActivityContentBytes = 80;
constexpr std::string_view kFinalTypes[] = {"result", "done", "complete"};

// The record the CLI prints: a document (complete) or one event per line
// (stream). A value of the wrong type makes the whole record unreadable.
struct ClaudeRecord {
  std::optional<std::string> type;
  std::optional<std::string> result;
  std::optional<std::string> content;
  std::optional<std::string> text;
  std::optional<TokenUsage> usage;
  std::optional<std::string> model;
  bool is_error = false;
};

std::optional<ClaudeRecord> read_record(std::string_view line) {
  auto json = parse_object(line);
  if (!json) return std::nullopt;
  ClaudeRecord record;
  const auto text_field = [&](std::string_view key, std::optional<std::string>& out) {
    const auto it = json->find(key);
    if (it == json->end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  if (!text_field("type", record.type) || !text_field("result", record.result) ||
      !text_field("content", record.content) || !text_field("text", record.text) ||
      !text_field("model", record.model)) {
    return std::nullopt;
  }
  if (const auto it = json->find("is_error"); it != json->end()) {
    if (!it->is_boolean()) return std::nullopt;
    record.is_error = it->get<bool>();
  }
  if (const auto it = json->find("cost_usd"); it != json->end() && !it->is_null() && !it->is_number()) {
    return std::nullopt;
  }
  if (const auto it = json->find("usage"); it != json->end() && !it->is_null()) {
    if (!it->is_object()) return std::nullopt;
    const std::uint64_t created = count_member(*it, "cache_creation_input_tokens");
    const std::uint64_t read = count_member(*it, "cache_read_input_tokens");
    record.usage = TokenUsage{count_member(*it, "input_tokens") + created + read, count_member(*it, "output_tokens"),
                              created, read};
  }
  return record;
}

bool is_dir(const std::optional<std::string>& value) {
  if (!value || value->empty()) return false;
  std::error_code ec;
  return fs::is_directory(*value, ec);
}

std::string path_text(const fs::path& path) { return lossy_text(path.native()); }

// The MCP bridge file: the daemon's "/mcp" endpoint, its key and the request's
// identities, mode 0600 (it holds the key).
std::expected<fs::path, std::string> write_mcp_file(const McpBridgeConfig& bridge, const CompletionRequest& request) {
  std::string url = bridge.base_url;
  while (url.ends_with('/')) url.pop_back();
  Json server = Json::object();
  server["type"] = "http";
  server["url"] = url + "/mcp";
  Json headers = Json::object();
  if (bridge.api_key && !core::trim_white_space(*bridge.api_key).empty()) headers["X-API-Key"] = *bridge.api_key;
  const auto add = [&](std::string_view name, const std::optional<std::string>& value) {
    if (value && !value->empty()) headers[std::string(name)] = *value;
  };
  add("X-Corvexa-Radur-Id", request.radur_id);
  add("X-Corvexa-Current-Peer-Jid", request.sender_user_id);
  add("X-Corvexa-Current-Channel", request.sender_channel);
  add("X-Corvexa-Current-Chat-Id", request.sender_chat_id);
  add("X-Corvexa-Current-Account-Id", request.sender_account_id);
  if (!headers.empty()) server["headers"] = std::move(headers);
  Json document = Json::object();
  document["mcpServers"] = Json::object();
  document["mcpServers"]["corvexa"] = std::move(server);
  const fs::path path = fs::temp_directory_path() / ("corvexa-mcp-" + core::Uuid::new_v4().to_string() + ".json");
  if (auto written = write_private_file(path, document.dump(2)); !written) return std::unexpected(written.error());
  return path;
}

}  // namespace

ClaudePreparedPrompt::ClaudePreparedPrompt(ClaudePreparedPrompt&& other) noexcept
    : prompt(std::move(other.prompt)),
      image_dir(std::exchange(other.image_dir, std::nullopt)),
      mcp_config_path(std::exchange(other.mcp_config_path, std::nullopt)),
      extra_dirs(std::move(other.extra_dirs)) {}

void ClaudePreparedPrompt::cleanup() {
  std::error_code ec;
  if (image_dir) {
    fs::remove_all(*image_dir, ec);
    if (ec) {
      core::log::event(Level::Debug, "Failed to clean up image temp dir", {{"error", ec.message()}, {"dir", *image_dir}});
    }
    image_dir.reset();
  }
  if (mcp_config_path) {
    fs::remove(*mcp_config_path, ec);
    if (ec) {
      core::log::event(Level::Debug, "Failed to clean up MCP config temp file",
                       {{"error", ec.message()}, {"path", *mcp_config_path}});
    }
    mcp_config_path.reset();
  }
}

bool claude_credentials_in_dir(const fs::path& dir) {
  std::error_code ec;
  return fs::exists(dir / ".credentials.json", ec) || fs::exists(dir / "credentials.json", ec);
}

ClaudeCodeDriver::ClaudeCodeDriver(CliSettings settings, std::optional<fs::path> config_dir,
                                   std::optional<McpBridgeConfig> mcp_bridge)
    : settings_(std::move(settings)), config_dir_(std::move(config_dir)), mcp_bridge_(std::move(mcp_bridge)) {
  if (settings_.cli_path.empty()) settings_.cli_path = "claude";
}

std::optional<std::string> ClaudeCodeDriver::model_flag(std::string_view model) {
  return model_after_prefix(model, "claude-code/", "claude-code");
}

std::vector<std::string> ClaudeCodeDriver::build_command_args(bool skip_permissions, std::string_view output_format,
                                                              bool verbose, const std::optional<std::string>& model) {
  std::vector<std::string> args{"-p", "--output-format", std::string(output_format)};
  if (verbose) args.emplace_back("--verbose");
  if (skip_permissions) args.emplace_back("--dangerously-skip-permissions");
  if (model) args.insert(args.end(), {"--model", *model});
  return args;
}

std::vector<std::string> ClaudeCodeDriver::bridge_and_dir_args(const ClaudePreparedPrompt& prepared) const {
  std::vector<std::string> args;
  if (prepared.mcp_config_path) {
    args.insert(args.end(), {"--mcp-config", path_text(*prepared.mcp_config_path)});
  }
  // With approvals skipped the CLI's own tools would run on this host
  // unasked: it is held to the bridge's tools, which the daemon checks,
  // whether or not this request offers any.
  if (prepared.mcp_config_path || settings_.skip_permissions) {
    args.insert(args.end(), {"--strict-mcp-config", "--allowedTools", std::string(kBridgeTools)});
  }
  if (prepared.image_dir) args.insert(args.end(), {"--add-dir", path_text(*prepared.image_dir)});
  for (const fs::path& dir : prepared.extra_dirs) args.insert(args.end(), {"--add-dir", path_text(dir)});
  return args;
}

std::expected<ClaudePreparedPrompt, LlmError> ClaudeCodeDriver::prepare_prompt(const CompletionRequest& request) const {
  ClaudePreparedPrompt prepared;
  ImageStager stager("corvexa-images-", {"Failed to create image temp dir", "Failed to write temp image"}, true);
  prepared.prompt = render_staged_prompt(request, stager, false);
  prepared.image_dir = stager.take_dir();
  if (!request.tools->empty() && mcp_bridge_) {
    auto path = write_mcp_file(*mcp_bridge_, request);
    if (!path) return std::unexpected(LlmError::http("Failed to write Claude Code MCP bridge config: " + path.error()));
    prepared.mcp_config_path = std::move(*path);
  }
  return prepared;
}

std::map<std::string, std::string> ClaudeCodeDriver::child_environment(const CompletionRequest& request) const {
  std::map<std::string, std::string> env = tool_environment(kKept, kOwnPrefixes);
  const std::optional<std::string> claude_home = core::env_get("CLAUDE_CODE_HOME");
  const std::optional<std::string> home = core::env_get("HOME");
  std::optional<fs::path> dir = config_dir_;
  if (!dir) {
    if (is_dir(claude_home)) {
      dir = fs::path(*claude_home) / ".claude";
    } else if (is_dir(home)) {
      dir = fs::path(*home) / ".claude";
    }
  }
  std::error_code ec;
  if (dir && fs::is_directory(*dir, ec) && claude_credentials_in_dir(*dir)) {
    core::log::event(Level::Debug,
                     "claude-code: OAuth credentials present, stripping API-key env vars so subscription billing wins",
                     {{"stripped_keys", "ANTHROPIC_API_KEY,CLAUDE_CODE_API_KEY"}});
    for (const std::string_view name : kSubscriptionStripped) env.erase(std::string(name));
  }
  if (claude_home && !is_dir(claude_home)) {
    core::log::event(Level::Warn,
                     "CLAUDE_CODE_HOME is set but does not resolve to a directory; falling back to inherited platform "
                     "home",
                     {{"claude_code_home", *claude_home}});
  }
  if (is_dir(claude_home)) {
    env["HOME"] = *claude_home;
  } else if (is_dir(home)) {
    env["HOME"] = *home;
  }
  if (config_dir_) env["CLAUDE_CONFIG_DIR"] = path_text(*config_dir_);
  if (settings_.emit_caller_trace_headers) apply_caller_trace_envs(env, request);
  return env;
}

std::optional<LlmError> ClaudeCodeDriver::detect_cli_error_in_text(std::string_view text) {
  const std::string lower = core::to_lower(text);
  if (contains_any(lower, kAuthTexts)) return LlmError::api(401, std::string(text));
  if (contains_any(lower, kLimitTexts) ||
      (lower.find("resets") != std::string::npos && lower.find("utc") != std::string::npos)) {
    return LlmError::RateLimited{kUsageLimitRetryMs, std::string(text)};
  }
  return std::nullopt;
}

bool ClaudeCodeDriver::is_cli_noise_text(std::string_view text) {
  const std::string lower = core::to_lower(text);
  if (contains_any(lower, kNoiseLimitTexts)) return true;
  if (lower.find("resets") != std::string::npos && lower.find("utc") != std::string::npos) return true;
  const std::string_view trimmed = core::trim_white_space(text);
  if (trimmed.ends_with("NO_REPLY")) return true;
  const bool bracketed = !trimmed.empty() && ((trimmed.starts_with('(') && trimmed.ends_with(')')) ||
                                              (trimmed.starts_with('[') && trimmed.ends_with(']')));
  return bracketed && contains_any(lower, kProgressWords);
}

// One started call: its files, its child and the prompt already written.
struct ClaudeCodeDriver::Started {
  ClaudePreparedPrompt prepared;
  CliChild child;
};

std::expected<ClaudeCodeDriver::Started, LlmError> ClaudeCodeDriver::start(const CompletionRequest& request,
                                                                           bool streaming) const {
  auto prepared = prepare_prompt(request);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  if (!request.tools->empty() && !mcp_bridge_) {
    core::log::event(Level::Warn, kNoBridgeWarning, {{"tool_count", request.tools->size()}});
  }
  CliCommand command;
  command.program = settings_.cli_path;
  command.args = build_command_args(settings_.skip_permissions, streaming ? "stream-json" : "json", streaming,
                                    model_flag(request.model));
  for (std::string& arg : bridge_and_dir_args(*prepared)) command.args.push_back(std::move(arg));
  command.env = child_environment(request);
  command.stdin_mode = CliStdin::Pipe;
  core::log::event(Level::Debug, streaming ? "Spawning Claude Code CLI (streaming)" : "Spawning Claude Code CLI",
                   {{"cli", settings_.cli_path},
                    {"skip_permissions", settings_.skip_permissions},
                    {"prompt_bytes", prepared->prompt.size()}});
  auto child = CliChild::spawn(command);
  if (!child) return std::unexpected(LlmError::http(fmt::format(fmt::runtime(kNotFound), child.error())));
  core::log::event(Level::Debug,
                   streaming ? "Claude Code CLI streaming subprocess started" : "Claude Code CLI subprocess started",
                   {{"pid", child->pid()}});
  // The prompt write is bounded by the call's own time-out too: a CLI that
  // never reads its input must not hold the call for ever.
  const auto deadline = Clock::now() + std::chrono::seconds(call_timeout_secs(request, settings_.timeout_secs));
  auto written = child->write_input(prepared->prompt, deadline, request.stop);
  if (written.step == CliChild::Step::Stopped) return std::unexpected(LlmError::http(std::string(kRequestCancelled)));
  if (written.step != CliChild::Step::Done) {
    const std::string error = written.step == CliChild::Step::TimedOut ? "timed out" : written.error;
    child->kill_on_timeout();
    child->read_stderr_for(kStdinDiagnosisBytes, Clock::now() + kStdinDiagnosisWait);
    const std::string captured(core::trim_white_space(lossy_text(child->stderr_text())));
    if (captured.empty()) return std::unexpected(LlmError::http("Failed to write prompt to Claude Code CLI stdin: " + error));
    return std::unexpected(LlmError::http(fmt::format(
        "Failed to write prompt to Claude Code CLI stdin: {}. The CLI exited before reading stdin. Captured stderr: {}",
        error, captured)));
  }
  return Started{std::move(*prepared), std::move(*child)};
}

CompletionResult ClaudeCodeDriver::complete(CompletionRequest request) {
  const std::uint64_t timeout = call_timeout_secs(request, settings_.timeout_secs);
  auto started = start(request, false);
  if (!started) return std::unexpected(std::move(started.error()));
  CliChild& child = started->child;
  auto exit = child.wait(Clock::now() + std::chrono::seconds(timeout), request.stop);
  if (!exit) {
    child.kill_on_timeout();
    if (exit.error() == CliChild::Step::Stopped) return std::unexpected(LlmError::http(std::string(kRequestCancelled)));
    if (exit.error() == CliChild::Step::TimedOut) {
      core::log::event(Level::Warn, "Claude Code CLI subprocess timed out, killing process",
                       {{"timeout_secs", timeout}, {"model", request.model}});
      return std::unexpected(
          LlmError::http(fmt::format("Claude Code CLI subprocess timed out after {}s \u2014 process killed", timeout)));
    }
    core::log::event(Level::Warn, "Claude Code CLI subprocess failed", {{"model", request.model}});
    return std::unexpected(LlmError::http("Claude Code CLI subprocess failed: wait failed"));
  }
  if (!child.drain(Clock::now() + kCliDrainWindow, request.stop)) child.kill_process_group();
  CliOutput output{*exit, child.take_stdout(), child.stderr_text()};
  started->prepared.cleanup();
  if (!exit->success()) {
    const std::string detail = failure_detail(output);
    const int code = exit->code_or_one();
    core::log::event(Level::Warn, "Claude Code CLI exited with error",
                     {{"exit_code", code}, {"model", request.model}, {"stderr", detail}});
    if (auto classified = detect_cli_error_in_text(detail)) return std::unexpected(std::move(*classified));
    if (detail.find("permission") != std::string::npos ||
        detail.find("--dangerously-skip-permissions") != std::string::npos) {
      return std::unexpected(LlmError::api(
          static_cast<std::uint16_t>(code),
          "Claude Code CLI requires permissions acceptance. Run: claude --dangerously-skip-permissions (once to "
          "accept)\nDetail: " + detail));
    }
    return std::unexpected(LlmError::api(static_cast<std::uint16_t>(code),
                                         fmt::format("Claude Code CLI exited with code {}: {}", code, detail)));
  }
  core::log::event(Level::Info, "Claude Code CLI subprocess completed successfully", {{"model", request.model}});
  const std::string stdout_text = lossy_text(output.stdout_bytes);
  if (auto record = read_record(core::trim_white_space(stdout_text))) {
    std::string reply = record->result ? *record->result : record->content ? *record->content
                                                         : record->text    ? *record->text
                                                                           : std::string();
    if (record->is_error) {
      core::log::event(Level::Warn, "Claude CLI result has is_error=true, checking for rotatable error",
                       {{"model", request.model}});
      if (auto classified = detect_cli_error_in_text(reply)) return std::unexpected(std::move(*classified));
      return std::unexpected(LlmError::api(1, reply));
    }
    return text_reply(std::move(reply), record->usage.value_or(TokenUsage{}));
  }
  std::string reply(core::trim_white_space(stdout_text));
  if (auto classified = detect_cli_error_in_text(reply)) {
    core::log::event(Level::Warn, "Claude CLI plain-text response looks like an error", {{"model", request.model}});
    return std::unexpected(std::move(*classified));
  }
  return text_reply(std::move(reply));
}

CompletionResult ClaudeCodeDriver::stream(CompletionRequest request, StreamSender events) {
  const std::uint64_t t = call_timeout_secs(request, settings_.timeout_secs);
  const std::string label = request.model + "-stream:" + core::Uuid::new_v4().to_string();
  auto started = start(request, true);
  if (!started) return std::unexpected(std::move(started.error()));
  CliChild& child = started->child;
  const std::uint64_t marks[] = {t / 5, 2 * t / 5, t};
  std::string collected;
  TokenUsage usage;
  std::string activity = "starting";
  int stage = 0;
  auto last_output = Clock::now();
  std::optional<LlmError> timed_out;
  bool cancelled = false;

  // Sends one piece of text; false when the loop must end.
  const auto forward = [&](std::string text, bool final_result) {
    auto sent = send_event(events, StreamEvent::TextDelta{std::move(text)}, request.stop);
    if (sent) return true;
    if (request.stop.stop_requested()) {
      cancelled = true;
    } else if (!final_result) {
      core::log::event(Level::Debug, "streaming receiver dropped; cancelling Claude Code CLI stream");
    }
    if (!final_result || cancelled) child.kill_on_timeout();
    return false;
  };

  bool reading = true;
  while (reading) {
    const auto silent = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - last_output).count();
    const std::uint64_t s = static_cast<std::uint64_t>(std::max<std::int64_t>(silent, 0));
    const std::uint64_t wait_secs = std::max<std::uint64_t>(1, marks[stage] > s ? marks[stage] - s : 0);
    CliChild::Line line = child.read_line(Clock::now() + std::chrono::seconds(wait_secs), request.stop);
    switch (line.kind) {
      case CliChild::Line::Kind::Stopped:
        cancelled = true;
        child.kill_on_timeout();
        reading = false;
        continue;
      case CliChild::Line::Kind::End:
        reading = false;
        continue;
      case CliChild::Line::Kind::TimedOut: {
        const auto quiet = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - last_output).count());
        if (stage == 0) {
          core::log::event(Level::Warn, "Claude CLI: no output, monitoring", {{"silent_secs", quiet}, {"model", label}});
          stage = 1;
        } else if (stage == 1) {
          core::log::event(Level::Info, "Claude CLI: notifying user of long-running task",
                           {{"silent_secs", quiet}, {"model", label}});
          stage = 2;
          (void)send_event(events,
                           StreamEvent::PhaseChange{"long_running",
                                                    fmt::format("No output for {}s \u2014 task is still running...",
                                                                quiet)},
                           request.stop);
        } else if (quiet >= t) {
          core::log::event(Level::Warn, "Claude CLI streaming timed out due to inactivity, killing process",
                           {{"timeout_secs", t}, {"partial_output_chars", collected.size()}, {"model", label}});
          child.kill_on_timeout();
          LlmError::TimedOut error;
          error.last_activity = activity;
          error.inactivity_secs = t;
          error.partial_output_len = collected.size();
          if (!collected.empty()) error.partial_output = std::make_shared<const std::string>(collected);
          timed_out = LlmError(std::move(error));
          reading = false;
        }
        continue;
      }
      case CliChild::Line::Kind::Text:
        break;
    }
    if (core::trim_white_space(line.text).empty()) continue;
    last_output = Clock::now();
    stage = 0;
    auto record = read_record(line.text);
    if (!record || !record->type) {
      core::log::event(Level::Warn, "Non-JSON line from Claude CLI",
                       {{"line", line.text}, {"error", record ? "missing field `type`" : "not a JSON object"}});
      collected += line.text;
      if (!is_cli_noise_text(line.text) && !forward(line.text, false)) reading = false;
      continue;
    }
    const std::string& type = *record->type;
    if (type.find("tool") != std::string::npos) {
      const bool whole = record->content && record->content->size() >= kActivityContentBytes &&
                         core::utf8_floor_boundary(*record->content, kActivityContentBytes) == kActivityContentBytes;
      activity = whole ? "tool: " + record->content->substr(0, kActivityContentBytes) : "event: " + type;
    } else if (!type.empty()) {
      activity = "event: " + type;
    }
    if (std::ranges::find(kFinalTypes, type) != std::end(kFinalTypes)) {
      bool keep_reading = true;
      if (record->result && collected.empty()) {
        collected = *record->result;
        if (!record->is_error && !is_cli_noise_text(*record->result)) keep_reading = forward(*record->result, true);
      }
      if (record->usage) usage = *record->usage;
      if (!keep_reading) reading = false;
    } else if (record->content) {
      collected += *record->content;
      if (!is_cli_noise_text(*record->content) && !forward(*record->content, false)) reading = false;
    }
  }

  started->prepared.cleanup();
  if (cancelled) return std::unexpected(LlmError::http(std::string(kRequestCancelled)));
  if (timed_out) return std::unexpected(std::move(*timed_out));
  // The output is no longer read: a CLI that keeps writing cannot fill a
  // pipe for ever, since its wait is bounded by the silence limit.
  auto exit = child.wait(Clock::now() + std::chrono::seconds(std::max<std::uint64_t>(t, 1)), request.stop);
  if (!exit) {
    child.kill_on_timeout();
    if (exit.error() == CliChild::Step::Stopped) return std::unexpected(LlmError::http(std::string(kRequestCancelled)));
    return std::unexpected(LlmError::http("Claude CLI wait failed: the CLI did not exit"));
  }
  if (!child.drain(Clock::now() + kCliDrainWindow, request.stop)) child.kill_process_group();
  const std::string stderr_text(core::trim_white_space(lossy_text(child.stderr_text())));
  if (exit->success()) {
    if (!stderr_text.empty()) core::log::event(Level::Warn, "Claude CLI streaming stderr output", {{"stderr", stderr_text}});
    (void)send_event(events, StreamEvent::ContentComplete{StopReason::EndTurn, usage}, request.stop);
    return text_reply(std::move(collected), usage);
  }
  const int code = exit->code_or_one();
  core::log::event(Level::Warn, "Claude Code CLI streaming subprocess exited with error",
                   {{"exit_code", code}, {"model", label}, {"stderr", stderr_text}});
  if (auto classified = detect_cli_error_in_text(stderr_text.empty() ? collected : stderr_text)) {
    core::log::event(Level::Warn, "Treating CLI exit as rotatable error for profile rotation", {{"exit_code", code}});
    return std::unexpected(std::move(*classified));
  }
  return std::unexpected(LlmError::api(static_cast<std::uint16_t>(code),
                                       fmt::format("Claude Code CLI streaming exited with code {}: {}", code,
                                                   stderr_text.empty() ? "no stderr" : stderr_text)));
}

}  // namespace corvexa::llm::cli
