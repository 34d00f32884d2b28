/*
 * Runs the Qwen Code command line, either to its end or line by line as a stream, with images
 * passed as files in a temporary folder. Both paths build a prepared prompt, derive the command
 * from it and send the prompt through standard input. complete reads the whole output at once and
 * accepts several shapes; stream reads events as they arrive, forwards text and watches one
 * deadline throughout. The prepared prompt owns the image folder and removes it when destroyed, so
 * it has to outlive the run.
 */
#include "llm/cli/qwen_code.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/env.h"
#include "core/log.h"
#include "core/serde/json_value.h"
#include "core/text.h"
#include "core/text_cut.h"
#include "llm/cli/cli_staging.h"

namespace corvexa::llm::cli {
namespace fs = std::filesystem;
namespace {

using Level = core::log::Level;

constexpr std::string_view kTool = "Qwen Code CLI";
constexpr std::string_view kNotFound =
    "Qwen Code CLI not found or failed to start ({}). Install: npm install -g @qwen-code/qwen-code && qwen auth. If "
    "the CLI is installed in a non-standard location, set provider_urls.qwen-code in your Corvexa config.toml (e.g. "
    "provider_urls.qwen-code = \"/path/to/qwen\")";
constexpr std::string_view kOwnPrefixes[] = {"QWEN_"};
constexpr std::string_view kAuthWords[] = {"not authenticated", "auth", "login", "credentials"};
// Event types that close a run: their "result" text is a whole answer, not a further piece, and
// they alone supply the usage.
constexpr std::string_view kResultTypes[] = {"result", "done", "complete"};
constexpr std::size_t kSampleChars = 200;
constexpr std::chrono::seconds kVersionRunTimeout{10};

struct ModelAlias {
  std::string_view name;
  std::string_view model;
};
// Full names map to themselves; a name not listed reaches the tool unchanged.
constexpr ModelAlias kAliases[] = {
    {"qwq", "qwq-32b"},           {"qwq-32b", "qwq-32b"},
    {"coder", "qwen3-coder"},     {"qwen3-coder", "qwen3-coder"},
    {"coder-plus", "qwen-coder-plus"}, {"qwen-coder-plus", "qwen-coder-plus"},
};

// One parsed event. An absent member stays empty, which differs from a present but empty text.
struct QwenEvent {
  std::string type;
  std::optional<std::string> content;
  std::optional<std::string> result;
  std::optional<TokenUsage> usage;
  std::optional<std::string> model;
};

// One event object; none for anything that is not an object of the
// listed member types.
std::optional<QwenEvent> read_event(const Json& json) {
  if (!json.is_object()) return std::nullopt;
  QwenEvent event;
  std::optional<std::string> type;
  // Returns false only for a wrong type; an absent or null member is fine and leaves `out` empty.
  const auto text_field = [&](std::string_view key, std::optional<std::string>& out) {
    const auto it = json.find(key);
    if (it == json.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  if (!text_field("type", type) || !text_field("content", event.content) || !text_field("result", event.result) ||
      !text_field("model", event.model)) {
    return std::nullopt;
  }
  // An event without a type gets the empty type, which is not result-like, so its content counts
  // as a piece of text.
  event.type = type.value_or(std::string());
  if (const auto it = json.find("usage"); it != json.end() && !it->is_null()) {
    if (!it->is_object()) return std::nullopt;
    // Only input and output tokens are read here; both cache counts are set to 0.
    event.usage = TokenUsage{count_member(*it, "input_tokens"), count_member(*it, "output_tokens"), 0, 0};
  }
  return event;
}

bool is_result_like(const QwenEvent& event) {
  return std::ranges::find(kResultTypes, event.type) != std::end(kResultTypes);
}

// Joins content pieces and takes a result text only when nothing was gathered before it: "Hel",
// "lo" and then a result "Hello" give "Hello" once. Usage comes from the last result-like event
// that has it.
void absorb_events(std::vector<QwenEvent> events, std::string& text, TokenUsage& usage) {
  for (QwenEvent& event : events) {
    if (is_result_like(event)) {
      if (event.result && text.empty()) text = std::move(*event.result);
      if (event.usage) usage = *event.usage;
    } else if (event.content) {
      text += *event.content;
    }
  }
}

// The events of a JSON array text; none when it is not an array of events.
std::optional<std::vector<QwenEvent>> read_event_array(std::string_view text) {
  auto json = core::serde::parse_json_value(text);
  if (!json || !json->is_array()) return std::nullopt;
  std::vector<QwenEvent> events;
  for (const Json& item : *json) {
    auto event = read_event(item);
    // One unfit item rejects the whole array, so no partial answer is built. An empty array is
    // valid and gives an empty list.
    if (!event) return std::nullopt;
    events.push_back(std::move(*event));
  }
  return events;
}

std::optional<QwenEvent> read_event_line(std::string_view line) {
  auto json = core::serde::parse_json_value(line);
  if (!json) return std::nullopt;
  return read_event(*json);
}

}  // namespace

// The source must end up without a folder: a moved-from optional would still hold a value, and the
// source's destructor would then act on it too.
QwenPreparedPrompt::QwenPreparedPrompt(QwenPreparedPrompt&& other) noexcept
    : prompt(std::move(other.prompt)),
      extra_dirs(std::move(other.extra_dirs)),
      image_dir(std::exchange(other.image_dir, std::nullopt)) {}

// Runs on each way out of a call, errors and cancellation included. The error code overload keeps
// a failed removal from throwing; it is only logged.
QwenPreparedPrompt::~QwenPreparedPrompt() {
  if (!image_dir) return;
  std::error_code ec;
  fs::remove_all(*image_dir, ec);
  if (ec) {
    core::log::event(Level::Debug, "Failed to clean up Qwen Code image temp dir",
                     {{"error", ec.message()}, {"dir", *image_dir}});
  }
}

QwenCodeDriver::QwenCodeDriver(CliSettings settings) : settings_(std::move(settings)) {
  if (settings_.cli_path.empty()) settings_.cli_path = "qwen";
}

QwenPreparedPrompt QwenCodeDriver::build_prompt(const CompletionRequest& request) {
  QwenPreparedPrompt prepared;
  // With the last argument off, an undecodable image uses up no number.
  ImageStager stager("corvexa-qwen-images-",
                     {"Failed to create Qwen Code image temp dir", "Failed to write Qwen Code temp image"}, false);
  // Notices are on, so an image that could not be staged leaves its reason in the prompt.
  prepared.prompt = render_staged_prompt(request, stager, true);
  // Ownership passes here from the stager to the prepared prompt, which from now on removes the
  // folder.
  prepared.image_dir = stager.take_dir();
  return prepared;
}

// Only the streaming format asks for partial messages. For the model "qwen-code/coder", if the
// prefix lookup yields "coder", the arguments end in "--model qwen3-coder".
std::vector<std::string> QwenCodeDriver::build_args(bool skip_permissions, std::string_view model, bool streaming) {
  std::vector<std::string> args{"--output-format"};
  if (streaming) {
    args.insert(args.end(), {"stream-json", "--include-partial-messages"});
  } else {
    args.emplace_back("json");
  }
  if (skip_permissions) args.emplace_back("--yolo");
  if (auto value = model_after_prefix(model, "qwen-code/", "qwen-code")) {
    for (const ModelAlias& alias : kAliases) {
      if (*value == alias.name) {
        *value = std::string(alias.model);
        break;
      }
    }
    args.insert(args.end(), {"--model", *value});
  }
  return args;
}

// Tries the shapes from strict to loose: one JSON object, an array of events, one event per line,
// then plain text. An event shape that gives neither text nor output tokens falls through to the
// next attempt; JSON-like output that fits none is logged as a short sample and gives an empty
// text.
QwenOutput QwenCodeDriver::extract_text_from_qwen_output(std::string_view stdout_text) {
  QwenOutput out;
  if (auto json = parse_object(stdout_text)) {
    bool ok = true;
    std::optional<std::string> fields[3];
    // In order of preference; the first present text is taken, even an empty one.
    constexpr std::string_view kTextKeys[] = {"result", "content", "text"};
    std::optional<std::string> model;
    for (std::size_t i = 0; i < 3; ++i) {
      const auto it = json->find(kTextKeys[i]);
      if (it == json->end() || it->is_null()) continue;
      if (!it->is_string()) ok = false; else fields[i] = it->get<std::string>();
    }
    if (const auto it = json->find("model"); it != json->end() && !it->is_null()) {
      if (!it->is_string()) ok = false; else model = it->get<std::string>();
    }
    // The cost is only checked for its type, as a sign that this really is the expected summary;
    // its value is not used.
    if (const auto it = json->find("cost_usd"); it != json->end() && !it->is_null() && !it->is_number()) ok = false;
    const auto usage = json->find("usage");
    if (usage != json->end() && !usage->is_null() && !usage->is_object()) ok = false;
    // A wrong type in one member rejects the object as a summary, but the same output may still
    // pass below as a single event line. A well-typed object is final, even with no text in it.
    if (ok) {
      for (auto& field : fields) {
        if (field) {
          out.text = std::move(*field);
          break;
        }
      }
      if (usage != json->end() && usage->is_object()) {
        out.usage = TokenUsage{count_member(*usage, "input_tokens"), count_member(*usage, "output_tokens"), 0, 0};
      }
      out.model = std::move(model);
      return out;
    }
  }
  const std::string_view trimmed = core::trim_white_space(stdout_text);
  if (trimmed.empty()) return out;
  // A cheap look at both ends spares other output the parse as an array.
  if (trimmed.starts_with('[') && trimmed.ends_with(']')) {
    if (auto events = read_event_array(trimmed)) {
      absorb_events(std::move(*events), out.text, out.usage);
      if (!out.text.empty() || out.usage.output_tokens != 0) return out;
    }
  }
  std::vector<QwenEvent> events;
  bool all_events = true;
  for (const std::string_view raw : split_lines(trimmed)) {
    const std::string_view line = core::trim_white_space(raw);
    if (line.empty()) continue;
    auto event = read_event_line(line);
    if (!event) {
      // One line that is no event ends this attempt, so events mixed with other lines are not read
      // in part.
      all_events = false;
      break;
    }
    events.push_back(std::move(*event));
  }
  if (all_events && !events.empty()) {
    absorb_events(std::move(events), out.text, out.usage);
    if (!out.text.empty() || out.usage.output_tokens != 0) return out;
  }
  // Only output that does not open like JSON is taken as the answer itself, such as "Hello".
  // Anything opening with a bracket or brace would show raw data to the user.
  if (!trimmed.starts_with('[') && !trimmed.starts_with('{')) {
    out.text = std::string(trimmed);
    out.usage = {};
    return out;
  }
  core::log::event(Level::Warn, "Qwen CLI produced unrecognised JSON shape \u2014 dropping to avoid leaking raw output into chat",
                   {{"sample", std::string(core::prefix_chars(trimmed, kSampleChars))}});
  out.text.clear();
  return out;
}

LlmError QwenCodeDriver::exit_error(int code, const std::string& detail) {
  if (contains_any(detail, kAuthWords)) {
    return LlmError::api(static_cast<std::uint16_t>(code),
                         "Qwen Code CLI is not authenticated. Run: qwen auth\nDetail: " + detail);
  }
  return LlmError::api(static_cast<std::uint16_t>(code),
                       fmt::format("Qwen Code CLI exited with code {}: {}", code, detail));
}

// A home path that is not valid UTF-8 is treated like a missing one.
std::optional<fs::path> QwenCodeDriver::home_dir() {
  auto home = core::env_get("HOME");
  if (!home || !core::is_valid_utf8(*home)) return std::nullopt;
  return fs::path(*home);
}

// Asks a program for its version to learn whether it can be run; none when it cannot start,
// exceeds the time limit or exits with failure. A program that succeeds without printing gives an
// empty text, not none.
std::optional<std::string> QwenCodeDriver::try_cli(const std::string& program) {
  CliCommand command;
  command.program = program;
  command.args = {"--version"};
  command.env = core::child_environment();
  auto run = run_cli_to_end(std::move(command), std::nullopt, kVersionRunTimeout, {});
  if (!run || !run->exit.success()) return std::nullopt;
  return std::string(core::trim_white_space(lossy_text(run->stdout_bytes)));
}

CliCommand QwenCodeDriver::command_for(const CompletionRequest& request, const QwenPreparedPrompt& prepared,
                                       bool streaming) const {
  CliCommand command;
  command.program = settings_.cli_path;
  command.args = build_args(settings_.skip_permissions, request.model, streaming);
  // Names the image folder to the tool, since the "@" references in the prompt point into it.
  if (prepared.image_dir) command.args.insert(command.args.end(), {"--add-dir", lossy_text(prepared.image_dir->native())});
  for (const fs::path& dir : prepared.extra_dirs) command.args.insert(command.args.end(), {"--add-dir", lossy_text(dir.native())});
  // No single variable is kept by name here; just the tool's own prefix is given.
  command.env = tool_environment({}, kOwnPrefixes);
  if (settings_.emit_caller_trace_headers) apply_caller_trace_envs(command.env, request);
  // The prompt goes in through a pipe, which stream writes to itself.
  command.stdin_mode = CliStdin::Pipe;
  return command;
}

CompletionResult QwenCodeDriver::complete(CompletionRequest request) {
  // Kept in a local until the return, so that the image files exist for as long as the tool runs.
  const QwenPreparedPrompt prepared = build_prompt(request);
  CliCommand command = command_for(request, prepared, false);
  core::log::event(Level::Debug, "Spawning Qwen Code CLI",
                   {{"cli", settings_.cli_path},
                    {"skip_permissions", settings_.skip_permissions},
                    {"has_images", prepared.image_dir.has_value() || !prepared.extra_dirs.empty()}});
  const std::uint64_t timeout = call_timeout_secs(request, settings_.timeout_secs);
  auto run = run_cli_to_end(std::move(command), prepared.prompt, std::chrono::seconds(timeout), request.stop);
  if (!run) return std::unexpected(runner_error(run.error(), kTool, kNotFound, timeout));
  if (!run->exit.success()) return std::unexpected(exit_error(run->exit.code_or_one(), failure_detail(*run)));
  QwenOutput output = extract_text_from_qwen_output(lossy_text(run->stdout_bytes));
  return text_reply(std::move(output.text), output.usage);
}

CompletionResult QwenCodeDriver::stream(CompletionRequest request, StreamSender events) {
  const QwenPreparedPrompt prepared = build_prompt(request);
  CliCommand command = command_for(request, prepared, true);
  core::log::event(Level::Debug, "Spawning Qwen Code CLI (streaming)",
                   {{"cli", settings_.cli_path},
                    {"skip_permissions", settings_.skip_permissions},
                    {"has_images", prepared.image_dir.has_value() || !prepared.extra_dirs.empty()}});
  auto spawned = CliChild::spawn(command);
  if (!spawned) return std::unexpected(LlmError::http(fmt::format(fmt::runtime(kNotFound), spawned.error())));
  CliChild child = std::move(*spawned);
  const std::uint64_t timeout = call_timeout_secs(request, settings_.timeout_secs);
  // One fixed point in time for writing, reading and waiting together, so a slow start leaves less
  // time for the rest.
  const auto deadline = Clock::now() + std::chrono::seconds(timeout);
  // Kills the child before reporting, so that a cancelled request leaves no tool at work.
  const auto cancelled = [&] {
    child.kill_on_timeout();
    return std::unexpected(LlmError::http(std::string(kRequestCancelled)));
  };
  auto written = child.write_input(prepared.prompt, deadline, request.stop);
  if (written.step == CliChild::Step::Stopped) return cancelled();
  if (written.step == CliChild::Step::TimedOut) {
    child.kill_on_timeout();
    // Nothing has been read yet, so there is no partial text to report; later timeouts pass what
    // was gathered.
    return std::unexpected(timeout_error_with_partial(timeout, kTool, {}));
  }
  if (written.step == CliChild::Step::Failed) {
    child.kill_on_timeout();
    if (written.error == "subprocess stdin was not available") {
      return std::unexpected(LlmError::http("Qwen CLI stdin was not available"));
    }
    return std::unexpected(LlmError::http("Failed to write prompt to Qwen CLI stdin: " + written.error));
  }
  std::string text;
  TokenUsage usage;
  bool receiver_gone = false;
  // Returns false only when the caller asked to stop. A receiver that has gone away is noted in
  // `receiver_gone` and reported as true, so the reading loop can end the run itself at its next
  // line.
  const auto forward = [&](std::string piece) {
    if (receiver_gone) return true;
    auto sent = send_event(events, StreamEvent::TextDelta{std::move(piece)}, request.stop);
    if (sent) return true;
    if (request.stop.stop_requested()) return false;
    core::log::event(Level::Debug, "stream consumer disconnected; aborting upstream LLM stream");
    receiver_gone = true;
    return true;
  };
  while (true) {
    CliChild::Line line = child.read_line(deadline, request.stop);
    if (line.kind == CliChild::Line::Kind::Stopped) return cancelled();
    if (line.kind == CliChild::Line::Kind::TimedOut) {
      child.kill_on_timeout();
      return std::unexpected(timeout_error_with_partial(timeout, kTool, text));
    }
    if (line.kind == CliChild::Line::Kind::End) break;
    // Tested after the end of output: if the receiver left on the last piece and no line follows,
    // the child is not killed and ends by itself.
    if (receiver_gone) {
      core::log::event(Level::Debug, "streaming receiver dropped; cancelling Qwen CLI stream");
      child.kill_on_timeout();
      break;
    }
    const std::string_view trimmed = core::trim_white_space(line.text);
    if (trimmed.empty()) continue;
    std::vector<QwenEvent> line_events;
    if (trimmed.starts_with('[') && trimmed.ends_with(']')) {
      // A bracketed line that is not an event array leaves the list empty and is passed over
      // without a warning, unlike other unreadable lines.
      if (auto list = read_event_array(trimmed)) line_events = std::move(*list);
    } else if (auto event = read_event_line(trimmed)) {
      line_events.push_back(std::move(*event));
    } else {
      core::log::event(Level::Warn, "Dropping non-JSON line from Qwen CLI stdout", {{"line", trimmed}});
      continue;
    }
    // Merges by the same rules as absorb_events, but each piece is also forwarded at once, so it
    // is copied rather than moved. A result text goes out only when no piece came before it, or
    // the receiver would see the answer twice.
    for (QwenEvent& event : line_events) {
      if (is_result_like(event)) {
        if (event.result && text.empty()) {
          text = *event.result;
          if (!forward(*event.result)) return cancelled();
        }
        if (event.usage) usage = *event.usage;
      } else if (event.content) {
        text += *event.content;
        if (!forward(*event.content)) return cancelled();
      }
    }
  }
  // The end of output does not prove that the process has ended, so the exit is awaited under the
  // same deadline.
  auto exit = child.wait(deadline, request.stop);
  if (!exit) {
    if (exit.error() == CliChild::Step::Stopped) return cancelled();
    child.kill_on_timeout();
    if (exit.error() == CliChild::Step::TimedOut) return std::unexpected(timeout_error_with_partial(timeout, kTool, text));
    return std::unexpected(LlmError::http("Qwen CLI wait failed: the CLI could not be waited for"));
  }
  // Remaining output gets a short window, cut off at the deadline if that is nearer; if draining
  // does not finish, the whole process group is killed. This has to come before standard error is
  // read below.
  if (!child.drain(std::min(deadline, Clock::now() + kCliDrainWindow), request.stop)) child.kill_process_group();
  const std::string stderr_text(core::trim_white_space(lossy_text(child.stderr_text())));
  if (exit->success()) {
    if (!stderr_text.empty()) core::log::event(Level::Warn, "Qwen CLI stderr output", {{"stderr", stderr_text}});
    // The closing event is sent only after a good exit and to a receiver still there. Its send
    // result is ignored, because the full text is returned either way.
    if (!receiver_gone) (void)send_event(events, StreamEvent::ContentComplete{StopReason::EndTurn, usage}, request.stop);
    return text_reply(std::move(text), usage);
  }
  // Standard error explains a failure best; without it the text gathered so far is used, then a
  // fixed phrase.
  const std::string detail = !stderr_text.empty() ? stderr_text : !text.empty() ? text : std::string("unknown error");
  return std::unexpected(exit_error(exit->code_or_one(), detail));
}

}  // namespace corvexa::llm::cli
