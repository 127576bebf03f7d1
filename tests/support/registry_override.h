#pragma once

#include <windows.h>

#include <gtest/gtest.h>

namespace qvtest {

// Redirects HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE and HKEY_CLASSES_ROOT of
// this process to empty throwaway keys for the length of one test, so
// in-process tests never see the prefix's real keys or each other's.
class RegistryOverrideTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts over with empty keys within one test, for its next case. Call it
  // as ASSERT_NO_FATAL_FAILURE(ResetRegistry()): when the keys cannot be
  // redirected again, the test must stop before it reaches the real ones.
  void ResetRegistry();

 private:
  HKEY saved_[3] = {};
  bool overridden_ = false;
};

}  // namespace qvtest
