// The uninstaller is a 32-bit program and the installer a 64-bit one: what
// the installer registers for all users lies in the 64-bit registry view.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/installed_browser.h"
#include "common/registration_removal.h"
#include "tests/support/registration_values.h"
#include "tests/support/registry_override.h"
#include "tests/support/wine_paths.h"

namespace {

namespace fs = std::filesystem;

void Plant(HKEY root, const std::wstring& path) {
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
  RegCloseKey(key);
}

const std::wstring kClients = L"Software\\Clients\\StartMenuInternet\\";

class AllUsersInstall : public qvtest::RegistryOverrideTest {};

TEST_F(AllUsersInstall, NotedOnlyForAClientKeyOfTheMachine) {
  struct Case {
    const char* what;
    HKEY root;
    std::wstring key;
    int found;
  } cases[] = {
      {"the current user's registration", HKEY_CURRENT_USER, kClients + L"Quilvane\\shell", 0},
      {"another browser of the machine", HKEY_LOCAL_MACHINE, kClients + L"Firefox\\shell", 0},
      {"the machine's registration", HKEY_LOCAL_MACHINE, kClients + L"Quilvane\\shell", 1},
      // A key the rows do not name keeps the client key: no deletion of it succeeds.
      {"the machine's registration that cannot be deleted", HKEY_LOCAL_MACHINE, kClients + L"Quillvane\\Extra", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(ResetRegistry());
    AllUsersInstallFound = 0;
    Plant(c.root, c.key);
    RemoveBrowserRegistration();
    EXPECT_EQ(c.found, AllUsersInstallFound);
  }
  AllUsersInstallFound = 0;
}

// The real 64-bit installer registers for all users; this 32-bit program
// finds and removes that registration.
class InstallerRegistrationSeenFrom32Bit : public ::testing::Test {
 protected:
  void SetUp() override {
    Clean();
    fs::create_directories(package_ / L"Quillvane");
    fs::path bin = qvtest::FolderFromEnvironment("QV_BIN_DIR");
    ASSERT_FALSE(bin.empty()) << "QV_BIN_DIR is not set";
    installer_ = bin / L"quillvane_installer.exe";
    fs::copy_file(bin / L"standin" / L"chrome.exe", package_ / L"Quillvane" / L"chrome.exe");
    fs::copy_file(bin / L"uninstall.exe", package_ / L"Quillvane" / L"uninstall.exe");
  }
  void TearDown() override { Clean(); }

  void Clean() {
    std::error_code ignored;
    fs::remove_all(work_, ignored);
    for (const wchar_t* key : {qvtest::kClientKey, qvtest::kUninstallKey, L"Software\\Classes\\QuillvaneHTM"}) {
      DeleteMachineTree(key);
    }
  }

  // Deletes `path` of the machine's 64-bit view with all its subkeys.
  static void DeleteMachineTree(const std::wstring& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) return;
    std::vector<std::wstring> children;
    for (DWORD i = 0;; ++i) {
      wchar_t name[256];
      DWORD length = 256;
      if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      children.push_back(path + L"\\" + name);
    }
    RegCloseKey(key);
    for (const std::wstring& child : children) DeleteMachineTree(child);
    // Not the product's own deletion: the clean-up must work while that is broken.
    using DeleteKeyEx = LONG(WINAPI*)(HKEY, const wchar_t*, REGSAM, DWORD);
    auto deleteKeyEx = reinterpret_cast<DeleteKeyEx>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"advapi32.dll"), "RegDeleteKeyExW")));
    ASSERT_NE(nullptr, deleteKeyEx);
    (void)deleteKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), KEY_WOW64_64KEY, 0);
  }

  bool MachineKeyExists(const wchar_t* path, REGSAM view) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ | view, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
  }

  fs::path work_ = L"C:\\qv-views";
  fs::path package_ = work_ / L"package";
  fs::path target_ = work_ / L"target" / L"Quillvane";
  fs::path installer_;
};

TEST_F(InstallerRegistrationSeenFrom32Bit, FoundAndRemovedUninstallEntryIncluded) {
  // "--system-level" after the path: before it, it would pick Program Files.
  std::wstring commandLine = L"\"" + installer_.wstring() + L"\" --silent \"--path=" + target_.wstring() +
                             L"\" --system-level";
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  ASSERT_TRUE(CreateProcessW(installer_.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                             package_.c_str(), &startup, &process))
      << GetLastError();
  // A message box would mean a failed install; it would wait for ever.
  bool ended = WaitForSingleObject(process.hProcess, 120000) == WAIT_OBJECT_0;
  if (!ended) TerminateProcess(process.hProcess, 0xDEAD);
  DWORD exitCode = 0;
  GetExitCodeProcess(process.hProcess, &exitCode);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  ASSERT_TRUE(ended) << "the installer did not end by itself";
  ASSERT_EQ(1u, exitCode);

  // What makes this test worth having: a 32-bit program does not see these
  // keys unless it asks for the 64-bit view.
  ASSERT_TRUE(MachineKeyExists(qvtest::kClientKey, KEY_WOW64_64KEY));
  ASSERT_TRUE(MachineKeyExists(qvtest::kUninstallKey, KEY_WOW64_64KEY));
  ASSERT_FALSE(MachineKeyExists(qvtest::kClientKey, 0));

  wchar_t* found = FindInstalledBrowser();
  ASSERT_NE(nullptr, found);
  EXPECT_EQ(L"\"" + target_.wstring(), std::wstring(found));
  HeapFree(GetProcessHeap(), 0, found);

  AllUsersInstallFound = 0;
  RemoveBrowserRegistration();
  EXPECT_EQ(1, AllUsersInstallFound);
  EXPECT_FALSE(MachineKeyExists(qvtest::kClientKey, KEY_WOW64_64KEY));
  EXPECT_FALSE(MachineKeyExists(qvtest::kUninstallKey, KEY_WOW64_64KEY));
  EXPECT_FALSE(MachineKeyExists(L"Software\\Classes\\QuillvaneHTM", KEY_WOW64_64KEY));
  EXPECT_EQ(nullptr, FindInstalledBrowser());
  AllUsersInstallFound = 0;
}

}  // namespace
