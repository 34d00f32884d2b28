/*
 * Reads a fixture in binary mode, so its bytes arrive unchanged, and reports an unreadable file as
 * a non-fatal failure, after which the test continues with empty text.
 */
#include "support/fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace corvexa::testing {

std::string read_fixture(std::string_view name) {
  const std::string path = std::string(CORVEXA_SOURCE_DIR) + "/tests/fixtures/" + std::string(name);
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read the fixture " << path;
    return {};
  }
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace corvexa::testing
