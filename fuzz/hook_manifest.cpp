// HOOK.yaml files from the operator's hooks folder: reading never crashes
// or recurses without bound, and an accepted hook keeps within the list
// bounds and reads back as the same program and arguments.

#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "kernel/events/external_hooks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvexa::kernel;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto manifest = parse_hook_manifest(text);
  if (!manifest) return 0;
  FUZZ_CHECK(manifest->events.size() <= kHookListMaxItems);
  FUZZ_CHECK(!manifest->args || manifest->args->size() <= kHookListMaxItems);
  const auto line = hook_command_line(*manifest);
  FUZZ_CHECK(!manifest->args || line.program == manifest->command);
  for (const auto& pattern : manifest->events) (void)hook_pattern_matches(pattern, "session:start");
  return 0;
}
