/*
 * Makes three keys under HKEY_CURRENT_USER and maps the predefined roots onto them, then undoes
 * both in reverse. The path carries the process id, so test processes running at once keep apart.
 */
#include "tests/support/registry_override.h"

#include <shlwapi.h>

#include <string>

namespace qvtest {
namespace {

const HKEY kRoots[3] = {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT};
const wchar_t* const kNames[3] = {L"HKCU", L"HKLM", L"HKCR"};

std::wstring SandboxPath() {
  return L"Software\\QuillvaneTests\\" + std::to_wstring(GetCurrentProcessId());
}

}  // namespace

void RegistryOverrideTest::SetUp() {
  std::wstring base = SandboxPath();
  (void)SHDeleteKeyW(HKEY_CURRENT_USER, base.c_str());  // a crashed run's leftovers
  // All three keys are opened before a root is redirected: afterwards the same path would resolve
  // inside the sandbox.
  for (int i = 0; i < 3; ++i) {
    std::wstring path = base + L"\\" + kNames[i];
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &saved_[i], nullptr));
  }
  overridden_ = true;  // set first, so that TearDown undoes an override that stopped halfway
  for (int i = 0; i < 3; ++i) ASSERT_EQ(ERROR_SUCCESS, RegOverridePredefKey(kRoots[i], saved_[i]));
}

void RegistryOverrideTest::TearDown() {
  if (overridden_) {
    // Roots go back first, so that the deletion below finds the sandbox under the real
    // HKEY_CURRENT_USER.
    for (HKEY root : kRoots) RegOverridePredefKey(root, nullptr);
    overridden_ = false;
  }
  for (HKEY& key : saved_) {
    if (key != nullptr) RegCloseKey(key);
    key = nullptr;
  }
  EXPECT_EQ(ERROR_SUCCESS, static_cast<LONG>(SHDeleteKeyW(HKEY_CURRENT_USER, SandboxPath().c_str())));
}

void RegistryOverrideTest::ResetRegistry() {
  TearDown();
  SetUp();
}

}  // namespace qvtest
