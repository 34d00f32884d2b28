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
  using namespace corvexa::runtime::tools::shell;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  types::ExecPolicy policy;
  policy.denied_commands = {"git"};
  policy.allowed_commands = {"ls"};
  for (auto mode : {types::ExecSecurityMode::Allowlist, types::ExecSecurityMode::Full}) {
    policy.mode = mode;
    (void)validate_command_allowlist(text, policy);
    FUZZ_CHECK(!validate_command_allowlist("git " + std::string(text), policy));
  }
  policy.mode = types::ExecSecurityMode::Deny;
  FUZZ_CHECK(!validate_command_allowlist(text, policy));
  (void)extract_all_commands(text);
  return 0;
}
