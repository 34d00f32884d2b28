/*
 * Picks the driver builder for a provider row's format and fills in the inputs that driver needs,
 * leaving construction to the builder callbacks. Cloud and HTTP formats are handled in a switch;
 * formats it does not name are looked up in a table of command-line tools, and a format found in
 * neither gives an error. For Vertex AI, credentials are resolved first, because the
 * service-account key can also supply the project ID. Project and region each come from a chain of
 * sources in which the first usable value wins. No state is kept between calls, so configuration
 * and environment are read anew each time.
 */
#include "llm/openai/native_wiring.h"

#include <fcntl.h>

#include <filesystem>

#include <fmt/format.h>

#include "core/fs.h"
#include "core/log.h"
#include "core/serde/json_value.h"
#include "core/text.h"

namespace corvexa::llm::openai {
namespace {

constexpr std::string_view kOllamaLegacySuffix = "/v1";
constexpr std::string_view kClaudeSkipWarning =
    "Claude Code driver: --dangerously-skip-permissions enabled. The CLI will not prompt for tool approvals. "
    "Corvexa's own capability/RBAC system enforces access control.";
constexpr std::string_view kQwenSkipWarning =
    "Qwen Code driver: --yolo enabled. The CLI will not prompt for tool approvals. Corvexa's own capability/RBAC "
    "system enforces access control.";
constexpr std::string_view kCodexSkipWarning =
    "Codex CLI driver: workspace-write sandbox enabled. The CLI will not prompt for tool approvals. Corvexa's own "
    "capability/RBAC system enforces access control.";
constexpr std::string_view kVertexNoProject =
    "Vertex AI project ID not found. Set VERTEX_AI_PROJECT_ID, GOOGLE_CLOUD_PROJECT, or provide a service account "
    "key with project_id.";

// A command-line tool: its default executable and the warning logged when
// approvals are skipped (none for the tools that have none).
struct CliRow {
  // Key of the lookup at the end of build_native_driver. A tool whose format has no row here ends
  // in the "not available in this build" error.
  ApiFormat format;
  CliTool tool;
  std::string_view executable;
  // An empty text means skip_permissions is passed on without a log line.
  std::string_view skip_warning;
};

constexpr CliRow kCliRows[] = {
    {ApiFormat::ClaudeCode, CliTool::ClaudeCode, "claude", kClaudeSkipWarning},
    {ApiFormat::QwenCode, CliTool::QwenCode, "qwen", kQwenSkipWarning},
    {ApiFormat::GeminiCli, CliTool::GeminiCli, "gemini", {}},
    {ApiFormat::CodexCli, CliTool::CodexCli, "codex", kCodexSkipWarning},
    {ApiFormat::CodeWhale, CliTool::CodeWhale, "codewhale", {}},
};

// The first variable of `names` that holds a non-empty value.
std::optional<std::string> first_non_empty(std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    // A variable that is set but empty does not end the search, so an empty VERTEX_AI_PROJECT_ID
    // still lets GOOGLE_CLOUD_PROJECT supply the value.
    if (auto value = env_value_if_set(name); value && !value->empty()) return value;
  }
  return std::nullopt;
}

// The object check comes first because the text may parse to an array, a number or a string, where
// looking up "type" makes no sense.
bool is_service_account(const Json& json) {
  if (!json.is_object()) return false;
  const auto type = json.find("type");
  return type != json.end() && type->is_string() && type->get<std::string>() == "service_account";
}

// A service-account key from a variable, a setting or a file the operator
// names: read with the bounded reader, like every JSON the program is handed.
std::optional<Json> parse_json(std::string_view text) {
  auto json = serde::parse_json_value(text);
  if (!json) return std::nullopt;
  return std::move(*json);
}

// The JSON of the credential file at `path`; none when it cannot be read
// (missing, not a regular file, too large) or does not parse.
std::optional<Json> credential_file(const std::string& path) {
  const std::filesystem::path file(path);
  if (file.empty()) return std::nullopt;
  // O_NONBLOCK keeps the open from hanging when the path names a FIFO without a writer;
  // read_regular_file then gets the descriptor, not a path to reopen. O_CLOEXEC keeps the
  // descriptor out of programs the process executes.
  core::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return std::nullopt;
  auto text = core::read_regular_file(fd, file, kMaxCredentialFileBytes, {});
  if (!text) return std::nullopt;
  return parse_json(*text);
}

// Tries the configured text first, then two environment variables. A credentials_path that is set,
// even to an empty string, is used instead of api_key. A source that fails to parse is passed
// over, so the result is none only after every source has failed.
std::optional<Json> vertex_credentials(const DriverConfig& config) {
  const std::optional<std::string>& text =
      config.vertex_ai.credentials_path ? config.vertex_ai.credentials_path : config.api_key;
  if (text && !text->empty()) {
    // The same setting may hold the key's JSON or the path of a file with it, so it is parsed as
    // text before it is opened as a file. Both forms must declare type "service_account"; an
    // ordinary API key therefore does not count as credentials.
    if (auto inline_json = parse_json(*text); inline_json && is_service_account(*inline_json)) return inline_json;
    if (auto from_file = credential_file(*text); from_file && is_service_account(*from_file)) return from_file;
  }
  if (auto value = env_value_if_set("VERTEX_AI_SERVICE_ACCOUNT_JSON")) {
    // JSON from the environment only has to parse; its type is not checked here. That is why
    // vertex_ai_inputs tests is_object() again before it looks for project_id.
    if (auto json = parse_json(*value)) return json;
  }
  if (auto path = env_value_if_set("GOOGLE_APPLICATION_CREDENTIALS")) {
    if (auto json = credential_file(*path)) return json;
  }
  return std::nullopt;
}

bool present_and_not_blank(const std::optional<std::string>& value) {
  return value && !core::trim_white_space(*value).empty();
}

// Takes the path segment after the first "/projects/": a URL with "/projects/acme/locations/x"
// gives "acme". A URL ending right after "/projects/" gives none, so the caller moves on to the
// next source.
std::optional<std::string> project_from_url(const std::optional<std::string>& base_url) {
  if (!base_url) return std::nullopt;
  constexpr std::string_view kProjects = "/projects/";
  const std::size_t at = base_url->find(kProjects);
  if (at == std::string::npos) return std::nullopt;
  std::string project = base_url->substr(at + kProjects.size());
  project = project.substr(0, project.find('/'));
  if (project.empty()) return std::nullopt;
  return project;
}

std::optional<std::string> region_from_url(const std::optional<std::string>& base_url) {
  constexpr std::string_view kHttps = "https://";
  if (!base_url || !base_url->starts_with(kHttps)) return std::nullopt;
  std::string_view rest = std::string_view(*base_url).substr(kHttps.size());
  if (rest.ends_with(kVertexRegionalHostSuffix)) {
    rest.remove_suffix(kVertexRegionalHostSuffix.size());
  } else if (const std::size_t at = rest.find(kVertexRegionalHostSuffix); at != std::string_view::npos) {
    rest = rest.substr(0, at);
  }
  rest = rest.substr(0, rest.find('/'));
  if (rest.empty() || rest.find('-') == std::string_view::npos) return std::nullopt;
  return std::string(rest);
}

DriverResult command_line_driver(const CliRow& row, const DriverConfig& config, const NativeDriverBuilder& builders) {
  // The base URL can come from an agent manifest, and the executable runs
  // with the daemon's rights: only config.toml may name another program.
  if (config.base_url && !config.base_url->empty() && config.base_url != config.cli_executable) {
    core::log::event(core::log::Level::Warn, "Command-line driver ignores base_url as its executable",
                     {{"provider", config.provider}});
  }
  if (config.skip_permissions && !row.skip_warning.empty()) {
    core::log::event(core::log::Level::Warn, row.skip_warning, {});
  }
  CliDriverInputs inputs;
  inputs.tool = row.tool;
  inputs.executable = config.cli_executable && !config.cli_executable->empty() ? *config.cli_executable
                                                                                : std::string(row.executable);
  inputs.message_timeout_secs = config.message_timeout_secs;
  inputs.skip_permissions = config.skip_permissions;
  inputs.emit_caller_trace_headers = config.emit_caller_trace_headers;
  // Other tools keep the default mcp_bridge even when the configuration carries one.
  if (row.tool == CliTool::ClaudeCode) inputs.mcp_bridge = config.mcp_bridge;
  return builders.command_line(inputs);
}

}  // namespace

std::string clean_ollama_base_url(std::string_view base_url) {
  std::string_view url = base_url;
  while (url.ends_with('/')) url.remove_suffix(1);
  if (url.ends_with(kOllamaLegacySuffix)) {
    std::string_view before = url.substr(0, url.size() - kOllamaLegacySuffix.size());
    const std::size_t scheme = before.find("://");
    // With the scheme skipped, its own "//" cannot be mistaken for a path; a slash left in the
    // authority shows that "/v1" follows another segment.
    const std::string_view authority = scheme == std::string_view::npos ? before : before.substr(scheme + 3);
    if (authority.find('/') == std::string_view::npos) {
      const std::string sanitized(before);
      core::log::event(core::log::Level::Info,
                       "Stripped legacy /v1 suffix from Ollama base_url; native API lives at /api/chat",
                       {{"original", std::string(base_url)},
                        {"sanitized", sanitized},
                        {"rebuilt_chat_url", sanitized + "/api/chat"}});
      return sanitized;
    }
  }
  return std::string(url);
}

// Project order is configuration, environment, base URL, then the key's project_id. Only a missing
// project is an error: a missing region falls back to kVertexDefaultRegion, and service_account
// may stay empty in a successful result.
std::expected<VertexAiInputs, LlmError> vertex_ai_inputs(const DriverConfig& config) {
  VertexAiInputs inputs;
  inputs.service_account = vertex_credentials(config);
  const auto& group = config.vertex_ai;
  std::optional<std::string> project;
  if (present_and_not_blank(group.project_id)) project = group.project_id;
  if (!project) project = first_non_empty({"VERTEX_AI_PROJECT_ID", "GOOGLE_CLOUD_PROJECT", "GCLOUD_PROJECT"});
  if (!project) project = project_from_url(config.base_url);
  if (!project && inputs.service_account && inputs.service_account->is_object()) {
    const auto id = inputs.service_account->find("project_id");
    if (id != inputs.service_account->end() && id->is_string() && !id->get<std::string>().empty()) {
      project = id->get<std::string>();
    }
  }
  if (!project) return std::unexpected(LlmError{LlmError::MissingApiKey{std::string(kVertexNoProject)}});
  inputs.project_id = std::move(*project);
  std::optional<std::string> region;
  if (present_and_not_blank(group.region)) region = group.region;
  if (!region) region = first_non_empty({"VERTEX_AI_REGION", "GOOGLE_CLOUD_REGION"});
  if (!region) region = region_from_url(config.base_url);
  inputs.region = region.value_or(std::string(kVertexDefaultRegion));
  inputs.max_retries = config.max_retries;
  inputs.emit_caller_trace_headers = config.emit_caller_trace_headers;
  return inputs;
}

// api_key and base_url are taken by value so that they can be moved into the inputs of the one
// branch that runs.
DriverResult build_native_driver(const ProviderEntry& row, const DriverConfig& config, std::string api_key,
                                 std::string base_url, const NativeDriverBuilder& builders) {
  const bool trace = config.emit_caller_trace_headers;
  switch (row.api_format) {
    case ApiFormat::Anthropic:
    case ApiFormat::Gemini: {
      HttpDriverInputs inputs{std::move(api_key), std::move(base_url), config.proxy_url,
                              config.request_timeout_secs, config.max_retries, trace};
      return row.api_format == ApiFormat::Anthropic ? builders.anthropic(inputs) : builders.gemini(inputs);
    }
    case ApiFormat::ChatGpt:
      // Only this branch replaces an empty base URL with the provider row's own.
      if (base_url.empty()) base_url = std::string(row.base_url);
      return builders.chatgpt({std::move(api_key), std::move(base_url), config.proxy_url, trace});
    case ApiFormat::Copilot:
      return builders.copilot({std::move(api_key), trace});
    case ApiFormat::Ollama:
      return builders.ollama(
          {std::move(api_key), clean_ollama_base_url(base_url), config.proxy_url, config.request_timeout_secs, trace});
    case ApiFormat::VertexAi: {
      // Vertex AI ignores the settled api_key and base_url arguments and works from the
      // configuration, because its key field may hold a credential document or path.
      auto inputs = vertex_ai_inputs(config);
      if (!inputs) return std::unexpected(std::move(inputs.error()));
      return builders.vertex_ai(*inputs);
    }
    case ApiFormat::Bedrock: {
      // AWS_REGION goes before AWS_DEFAULT_REGION; with neither set, the builder receives no
      // region.
      std::optional<std::string> region = env_value_if_set("AWS_REGION");
      if (!region) region = env_value_if_set("AWS_DEFAULT_REGION");
      return builders.bedrock({std::move(api_key), std::move(region), config.max_retries, trace});
    }
    default:
      break;
  }
  for (const CliRow& cli : kCliRows) {
    if (cli.format == row.api_format) return command_line_driver(cli, config, builders);
  }
  // Status 0 marks an error that no HTTP reply caused. OpenAICompat and AzureOpenAI would end here
  // too, as neither has a case or a table row.
  return std::unexpected(LlmError{LlmError::Api{
      0, fmt::format("Provider '{}' needs a driver that is not available in this build", config.provider),
      std::nullopt}});
}

}  // namespace corvexa::llm::openai
