#pragma once

#include <string>
#include <string_view>

namespace corvexa::testing {

// The bytes of tests/fixtures/`name` in the source tree; fails the current
// test (and answers an empty text) when the file cannot be read.
std::string read_fixture(std::string_view name);

}  // namespace corvexa::testing
