#include "types/tool/tool_exec.h"

#include "core/text.h"

namespace corvexa::types {

std::expected<void, std::string> ToolExecConfig::validate() const {
  auto fail = [](std::string_view message) { return std::unexpected(std::string(message)); };
  if (default_timeout_secs == 0u) {
    return fail(
        "tool_exec.default_timeout_secs is 0, which would fail every local command immediately; omit the key to "
        "inherit tool_timeout_secs");
  }
  switch (kind) {
    case BackendKind::Local:
    case BackendKind::Docker: return {};
    case BackendKind::Ssh:
      if (!ssh) return fail("tool_exec.kind = \"ssh\" but [tool_exec.ssh] subtable is missing");
      if (core::is_blank(ssh->host)) return fail("tool_exec.ssh.host is empty");
      if (core::is_blank(ssh->user)) return fail("tool_exec.ssh.user is empty");
      return {};
    case BackendKind::Daytona:
      if (!daytona) return fail("tool_exec.kind = \"daytona\" but [tool_exec.daytona] subtable is missing");
      if (core::is_blank(daytona->api_url)) return fail("tool_exec.daytona.api_url is empty");
      if (core::is_blank(daytona->api_key_env)) return fail("tool_exec.daytona.api_key_env is empty");
      return {};
  }
  return {};
}

}  // namespace corvexa::types
