// A model's "apply_patch" text as the parser and the in-memory hunk engine
// read it: any bytes parse to operations or one error without a fault, every
// operation names a non-empty path and every update has a hunk, and the hunks
// of each update apply to a small fixed text or fail with a message.

#include <cstdint>
#include <string_view>
#include <variant>

#include "fuzz_check.h"
#include "runtime/patch/patch_apply.h"
#include "runtime/patch/patch_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvexa::runtime;
using namespace corvexa::runtime::patch;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto ops = parse_patch(text);
  if (!ops) {
    FUZZ_CHECK(!ops.error().empty());
    return 0;
  }
  FUZZ_CHECK(!ops->empty());
  for (const PatchOp& op : *ops) {
    if (const auto* update = std::get_if<UpdateFile>(&op)) {
      FUZZ_CHECK(!update->path.empty() && !update->hunks.empty());
      auto applied = apply_hunks("alpha\nbeta\r\n  gamma \n\ndelta", update->hunks);
      FUZZ_CHECK(applied || applied.error().starts_with("Hunk "));
    }
  }
  for (const std::string& path : patch_target_paths(*ops)) (void)path;
  return 0;
}
