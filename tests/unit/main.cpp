/*
 * Runs a requested helper and returns its exit code, otherwise runs the tests.
 */
#include <gtest/gtest.h>

#include "tests/support/helper_process.h"

int main(int argc, char** argv) {
  int helperExit = 0;
  if (qvtest::RunHelperIfAsked(&helperExit)) return helperExit;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
