#include "runtime/catalog/cli_presence.h"

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "core/env.h"

namespace corvexa::runtime::catalog {

namespace {

struct CliProgram {
  std::string_view provider;
  std::string_view program;
};
constexpr CliProgram kCliPrograms[] = {
    {"claude-code", "claude"}, {"codex-cli", "codex"}, {"gemini-cli", "gemini"},
    {"qwen-code", "qwen"},     {"codewhale", "codewhale"},
};

}  // namespace

std::string_view cli_program_of(std::string_view provider) {
  for (const auto& row : kCliPrograms) {
    if (row.provider == provider) return row.program;
  }
  return {};
}

bool cli_provider_available(std::string_view provider) {
  const std::string_view program = cli_program_of(provider);
  if (program.empty()) return false;
  const auto path = core::env_get("PATH");
  if (!path) return false;
  std::string_view rest = *path;
  while (true) {
    const auto colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    if (!dir.empty()) {
      const std::filesystem::path candidate = std::filesystem::path(std::string(dir)) / std::string(program);
      std::error_code ec;
      if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return true;
    }
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace corvexa::runtime::catalog
