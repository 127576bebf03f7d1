// Before the uninstall deletes anything it makes sure it may remove the
// registration it found. Under Wine a key's rights count only once a DACL
// is set on it, which is how a registration the user may not delete is made
// here.
#include "common/registration_removal.h"

#include <windows.h>

#include <sddl.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/support/registration_values.h"
#include "tests/support/registry_override.h"

namespace {

const std::wstring kClientKey = qvtest::kClientKey;

void Plant(HKEY root, const std::wstring& path) {
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
  RegCloseKey(key);
}

// Gives `path` a DACL that lets everyone only read it (and change the DACL
// back) or, with `readOnly` false, do everything.
void SetRights(HKEY root, const std::wstring& path, bool readOnly) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
      readOnly ? L"D:P(A;;KRWD;;;WD)" : L"D:P(A;;KA;;;WD)", SDDL_REVISION_1, &descriptor, nullptr));
  HKEY key = nullptr;
  LONG opened = RegOpenKeyExW(root, path.c_str(), 0, WRITE_DAC, &key);
  if (opened == ERROR_SUCCESS) {
    EXPECT_EQ(ERROR_SUCCESS, RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor));
    RegCloseKey(key);
  }
  LocalFree(descriptor);
  ASSERT_EQ(ERROR_SUCCESS, opened);
}

bool Exists(HKEY root, const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

class RegistrationRights : public qvtest::RegistryOverrideTest {};

TEST_F(RegistrationRights, OneKeyTheUserMayNotDeleteRefusesTheWholeRemoval) {
  struct Case {
    const char* what;
    HKEY root;
    std::wstring readOnlyKey;  // empty: every key may be deleted
    LONG expected;
  } cases[] = {
      {"nothing registered", nullptr, L"", ERROR_SUCCESS},
      {"the current user's registration", HKEY_CURRENT_USER, L"", ERROR_SUCCESS},
      {"the machine's registration", HKEY_LOCAL_MACHINE, L"", ERROR_SUCCESS},
      {"the machine's client key read-only", HKEY_LOCAL_MACHINE, kClientKey, ERROR_ACCESS_DENIED},
      {"a subkey of it read-only", HKEY_LOCAL_MACHINE, kClientKey + L"\\shell\\open\\command", ERROR_ACCESS_DENIED},
      {"the machine's uninstall entry read-only", HKEY_LOCAL_MACHINE, qvtest::kUninstallKey, ERROR_ACCESS_DENIED},
      {"the user's uninstall entry read-only", HKEY_CURRENT_USER, qvtest::kUninstallKey, ERROR_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(ResetRegistry());
    if (c.root != nullptr) {
      Plant(c.root, kClientKey + L"\\shell\\open\\command");
      Plant(c.root, qvtest::kUninstallKey);
    }
    if (!c.readOnlyKey.empty()) {
      ASSERT_NO_FATAL_FAILURE(SetRights(c.root, c.readOnlyKey, true));
    }

    EXPECT_EQ(c.expected, CheckRegistrationRemovable());
    // The check itself changes nothing.
    if (c.root != nullptr) {
      EXPECT_TRUE(Exists(c.root, kClientKey + L"\\shell\\open\\command"));
      EXPECT_TRUE(Exists(c.root, qvtest::kUninstallKey));
    }
    if (!c.readOnlyKey.empty()) {
      ASSERT_NO_FATAL_FAILURE(SetRights(c.root, c.readOnlyKey, false));
    }
  }
}

}  // namespace
