// A model's shell command line as the exec policy gate reads it: any bytes
// pass through the segment split without a fault, a denied name in command
// position is refused in every mode, and deny mode refuses everything.

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "runtime/tools/shell/exec_gate.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvexa;
  using namespace corvexa::runtime;
using namespace corvexa::runtime::tools::shell;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  types::ExecPolicy policy;
  policy.denied_commands = {"git"};
  policy.allowed_commands = {"ls"};
  for (auto mode : {types::ExecSecurityMode::Allowlist, types::ExecSecurityMode::Full}) {
    policy.mode = mode;
    (void)check_shell_command(policy, text);
    FUZZ_CHECK(!check_shell_command(policy, "git " + std::string(text)));
  }
  policy.mode = types::ExecSecurityMode::Deny;
  FUZZ_CHECK(!check_shell_command(policy, text));
  (void)command_base_name(text);
  return 0;
}
