/*
 * Creates a uniquely named directory with mkdtemp and later deletes its whole tree, ignoring
 * removal errors because a destructor must not throw.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

namespace corvexa::testing {

TempDir::TempDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "corvexa-test-XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace corvexa::testing
