// A model's shell command line as the read-only workspace check and the
// shell-read recogniser see it: any bytes are classified without a fault,
// every refusal is a complete "shell_exec blocked: " text, and a recognised
// read names one non-empty path.

#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "runtime/tools/shell/shell_read.h"
#include "runtime/tools/shell/shell_safety.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvexa::runtime;
using namespace corvexa::runtime::tools::shell;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (std::string_view ro : {"docs", "/srv/ro/", ""}) {
    if (auto refusal = classify_shell_exec_ro_safety(text, ro)) FUZZ_CHECK(refusal->starts_with("shell_exec blocked: "));
  }
  if (auto path = classify_shell_read(text)) FUZZ_CHECK(!path->empty());
  return 0;
}
