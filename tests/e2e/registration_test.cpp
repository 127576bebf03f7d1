// The registry records of a real installation, under each Windows profile.
#include <windows.h>
#include <shlwapi.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/e2e/package.h"
#include "tests/support/registration_values.h"

namespace qvtest {

namespace {

// Every value of the product's keys, and the product's registered application.
// Under Wine HKEY_CLASSES_ROOT is the machine's classes, so the machine's
// document class is read once, as HKCR.
Values ReadProductValues() {
  Values values;
  ReadValues(HKEY_CLASSES_ROOT, L"HKCR", L"QuillvaneHTM", &values);
  ReadValues(HKEY_CURRENT_USER, L"HKCU", kDocumentClassKey, &values);
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    const wchar_t* label = root == HKEY_CURRENT_USER ? L"HKCU" : L"HKLM";
    ReadValues(root, label, kClientKey, &values);
    ReadValues(root, label, kUninstallKey, &values);
    BYTE data[1024];
    DWORD size = sizeof(data);
    DWORD type = 0;
    if (RegGetValueW(root, kRegisteredApplicationsKey, L"Quilvane", RRF_RT_ANY, &type, data, &size) == ERROR_SUCCESS) {
      values[Lower(std::wstring(label) + L"\\" + kRegisteredApplicationsKey + L"|Quilvane")] = {
          type, std::vector<BYTE>(data, data + size)};
    }
  }
  return values;
}

// The records of an installation in `t` as ReadProductValues reads them;
// `registration` and `scope` name the two roots ("HKCU" or "HKLM"). Under
// Wine the machine's classes are HKEY_CLASSES_ROOT: a document class written
// below HKLM\Software\Classes is read as HKCR.
Values Expected(const std::wstring& t, const std::wstring& registration, const std::wstring& scope,
                int from, bool withRegisteredApplication) {
  const std::wstring classes = L"Software\\Classes\\";
  Values values;
  for (const ExpectedRecord& record : ExpectedRecords(t)) {
    if (record.number < from || (record.number == kRegisteredApplicationRecord && !withRegisteredApplication)) continue;
    std::wstring key;
    if (record.root == 'C') {
      key = L"HKCR\\" + record.key;
    } else if (record.root == 'S') {
      key = scope + L"\\" + record.key;
    } else if (registration == L"HKLM" && record.key.compare(0, classes.size(), classes) == 0) {
      key = L"HKCR\\" + record.key.substr(classes.size());
    } else {
      key = registration + L"\\" + record.key;
    }
    values[Lower(key + L"|" + record.value)] = record.data;
  }
  return values;
}

// A link key is deleted as itself, not as the key it points to.
void DeleteLink(HKEY root, const wchar_t* path) {
  using NtDeleteKeyFunction = LONG(NTAPI*)(HANDLE);
  auto deleteKey = reinterpret_cast<NtDeleteKeyFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtDeleteKey")));
  HKEY link = nullptr;
  if (RegOpenKeyExW(root, path, REG_OPTION_OPEN_LINK, DELETE, &link) != ERROR_SUCCESS) return;
  deleteKey(link);
  RegCloseKey(link);
}

class Registration : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = fs::path(L"C:\\qv-e2e-registration");
    Clean();
    package_ = work_ / L"package";
    MakePackage(package_);
    target_ = work_ / L"Quillvane";
  }
  void TearDown() override { Clean(); }

  void Clean() {
    std::error_code ignored;
    fs::remove_all(work_, ignored);
    DeleteLink(HKEY_CLASSES_ROOT, L"QuillvaneHTM");
    (void)SHDeleteKeyW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\QvVolatile");
    ForgetProductRegistrations();
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
      // The prefix has no registered applications of its own: the key is the test's.
      (void)SHDeleteKeyW(root, kRegisteredApplicationsKey);
    }
    Values left = ReadProductValues();
    ASSERT_TRUE(left.empty()) << Describe(left);
  }

  RunResult Install(const std::wstring& extra = L"") {
    return RunInstaller(L"--silent " + QuoteArgument(L"--path=" + target_.wstring()) + extra, package_);
  }

  void ExpectValues(const Values& expected) {
    Values actual = ReadProductValues();
    EXPECT_EQ(Describe(expected), Describe(actual));
  }

  fs::path work_, package_, target_;
};

TEST_F(Registration, EachWindowsProfileGetsEveryRecordOnceUnderItsRoots) {
  struct Case {
    const wchar_t* windows;
    bool systemLevel;
    const wchar_t* registration;
    const wchar_t* scope;
    bool registeredApplications;  // the scope root has "SOFTWARE\RegisteredApplications"
  } cases[] = {
      {L"win7", false, L"HKLM", L"HKCU", true},
      {L"win10", false, L"HKCU", L"HKCU", false},
      {L"win10", true, L"HKLM", L"HKLM", true},
      {L"winxp64", false, L"HKLM", L"HKCU", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.windows) + (c.systemLevel ? " all users" : " current user"));
    Clean();
    MakePackage(package_);
    if (c.registeredApplications) {
      HKEY key = nullptr;
      ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyW(std::wstring(c.scope) == L"HKCU" ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE,
                                             kRegisteredApplicationsKey, &key));
      RegCloseKey(key);
    }
    WindowsVersion windows(c.windows);
    const std::wstring extra = c.systemLevel ? L" --system-level" : L"";
    Values expected = Expected(target_.wstring(), c.registration, c.scope, 1, c.registeredApplications);

    ExpectSilentSuccess(Install(extra));
    ExpectValues(expected);
    ExpectSilentSuccess(Install(extra));  // over the first: the same records, none twice
    ExpectValues(expected);
  }
}

TEST_F(Registration, NoRegistryWritesTouchesNoKey) {
  // An earlier registration stays as it is: not even the removal runs.
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyW(HKEY_CURRENT_USER, (std::wstring(kClientKey) + L"\\shell\\open\\command").c_str(), &key));
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueW(key, nullptr, REG_SZ, L"\"C:\\Old\\chrome.exe\"", 0));
  RegCloseKey(key);
  Values before = ReadProductValues();

  ExpectSilentSuccess(Install(L" --no_registry_writes"));
  ExpectValues(before);
}

// Without the right to create the document class among the machine's
// classes the rest is still written. Wine grants every create whatever the
// key's DACL, so the refusal is made real differently: HKCR\QuillvaneHTM is
// a link to a key below a volatile one, where a lasting key cannot be made.
TEST_F(Registration, RefusedMachineClassesStillRegisterTheRest) {
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\QvVolatile", 0, nullptr, REG_OPTION_VOLATILE,
                                           KEY_ALL_ACCESS, nullptr, &key, nullptr));
  RegCloseKey(key);
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CLASSES_ROOT, L"QuillvaneHTM", 0, nullptr,
                                           REG_OPTION_CREATE_LINK | REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr,
                                           &key, nullptr));
  const wchar_t target[] = L"\\Registry\\Machine\\Software\\QvVolatile\\QuillvaneHTM";
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, L"SymbolicLinkValue", 0, REG_LINK,
                                          reinterpret_cast<const BYTE*>(target), sizeof(target) - sizeof(wchar_t)));
  RegCloseKey(key);
  HKEY refused = nullptr;
  ASSERT_NE(ERROR_SUCCESS, RegCreateKeyW(HKEY_CLASSES_ROOT, L"QuillvaneHTM", &refused)) << "the fault is not there";

  WindowsVersion windows(L"win10");
  ExpectSilentSuccess(Install());
  ExpectValues(Expected(target_.wstring(), L"HKCU", L"HKCU", 4, false));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\QvVolatile\\QuillvaneHTM"));
}

}  // namespace
}  // namespace qvtest
