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

 private:
  HKEY saved_[3] = {};
  bool overridden_ = false;
};

}  // namespace qvtest
