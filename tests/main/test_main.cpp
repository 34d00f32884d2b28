// The entry point of every test program. Before any test (and so before any
// thread) it points the program's home at a fresh private folder, so that
// what the code under test leaves in the home when a test sets none of its
// own (rate-limit lockouts keyed by a fake server's port, dumps, logs) never
// reaches the user's home, and no other test program that later gets the
// same port reads it. A home the program was started with is kept: a test
// that runs this program again as a second process hands it the home they
// share. A test that wants a home of its own still sets one in the
// environment overlay, which the process value only backs.

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/temp_dir.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  corvexa::testing::TempDir home;
  ::setenv("RADUR_OSTREL_HOME", home.path().c_str(), /*overwrite=*/0);
  return RUN_ALL_TESTS();
}
