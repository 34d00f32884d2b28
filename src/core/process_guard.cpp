#include "core/process_guard.h"

#include <sys/prctl.h>

#include <cerrno>
#include <system_error>

namespace corvexa::core {

std::expected<void, std::string> forbid_process_inspection() {
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return std::unexpected(std::system_category().message(errno));
  return {};
}

bool process_inspection_forbidden() { return ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0; }

}  // namespace corvexa::core
