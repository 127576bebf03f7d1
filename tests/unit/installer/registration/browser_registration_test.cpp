// The records a registration leaves, read back from the (redirected) registry.
#include "installer/registration/browser_registration.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "installer/placing/install_procedure.h"
#include "tests/support/registration_values.h"
#include "tests/support/registry_override.h"

namespace {

using namespace qvtest;

// Gathers the values of all three roots in one map, so that a comparison catches a stray record as
// well as a missing one. Keys without values do not show up, which lets the tests prepare empty
// keys freely.
Values ReadEverything() {
  Values values;
  ReadValues(HKEY_CLASSES_ROOT, L"HKCR", L"", &values);
  ReadValues(HKEY_CURRENT_USER, L"HKCU", L"", &values);
  ReadValues(HKEY_LOCAL_MACHINE, L"HKLM", L"", &values);
  return values;
}

const wchar_t* Label(HKEY root) { return root == HKEY_CURRENT_USER ? L"HKCU" : L"HKLM"; }

// What the registry must hold afterwards, and nothing else: the records
// numbered `from` to `to` (the registered-application value only when
// `withRegisteredApplication`).
Values Expected(const std::wstring& target, RegistryRoots roots, int from, int to, bool withRegisteredApplication) {
  Values values;
  for (const ExpectedRecord& r : ExpectedRecords(target)) {
    // The registered-application record needs both conditions: a number within the range and the
    // caller's consent.
    if (r.number < from || r.number > to || (r.number == kRegisteredApplicationRecord && !withRegisteredApplication)) continue;
    // 'C' stands for the classes root, 'R' for the registration root and anything else for the
    // scope root. The last two may be the same hive, so the label comes from the handle actually
    // chosen.
    std::wstring label = r.root == 'C' ? L"HKCR" : Label(r.root == 'R' ? roots.registration : roots.scope);
    // Registry names ignore case, and the tests themselves write both "Software" and "SOFTWARE";
    // lower case makes such names one map key.
    values[Lower(label + L"\\" + r.key + L"|" + r.value)] = r.data;
  }
  return values;
}

void ExpectValues(const Values& expected, const Values& actual) {
  EXPECT_EQ(Describe(expected), Describe(actual));
}

// Missing parents are created too. For a key that already exists the options have no effect, so a
// volatile key must be made volatile the first time. A failed ASSERT leaves this helper only, and
// the calling test goes on.
void CreateKey(HKEY root, const wchar_t* path, DWORD options = 0) {
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(root, path, 0, nullptr, options, KEY_ALL_ACCESS, nullptr, &key, nullptr));
  RegCloseKey(key);
}

const std::wstring kTarget = L"C:\\Apps\\Quillvane";

class BrowserRegistration : public qvtest::RegistryOverrideTest {};

TEST_F(BrowserRegistration, WritesEveryRecordUnderTheRootsOfBuildAndScope) {
  struct Case {
    DWORD build;
    int scope;
    bool registeredApplications;  // "SOFTWARE\RegisteredApplications" exists under the scope root
  } cases[] = {
      {9200, 1, true}, {9200, 0, true}, {7601, 1, true}, {9200, 1, false}, {7601, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.build) + " scope " + std::to_string(c.scope) +
                 (c.registeredApplications ? " with" : " without") + " RegisteredApplications");
    // Rows use different roots, so records left from the row before would be counted as strays.
    ASSERT_NO_FATAL_FAILURE(ResetRegistry());
    RegistryRoots roots = ChooseRegistryRoots(c.build, c.scope);
    if (c.registeredApplications) CreateKey(roots.scope, L"Software\\RegisteredApplications");

    WriteBrowserRegistration(kTarget.c_str(), roots.registration, roots.scope);

    ExpectValues(Expected(kTarget, roots, 1, 48, c.registeredApplications), ReadEverything());
    // Stays null when the key cannot be opened, which is the expected outcome in the rows without
    // it; the close below depends on that.
    HKEY key = nullptr;
    EXPECT_EQ(c.registeredApplications,
              RegOpenKeyExW(roots.scope, L"Software\\RegisteredApplications", 0, KEY_READ, &key) == ERROR_SUCCESS)
        << "the key is never created";
    if (key != nullptr) RegCloseKey(key);
  }
}

// The first write uses another folder, so a value that the second one failed to replace would
// still show the old path.
TEST_F(BrowserRegistration, WritingAgainLeavesTheSameRecords) {
  RegistryRoots roots = ChooseRegistryRoots(9200, 1);
  CreateKey(roots.scope, L"Software\\RegisteredApplications");
  WriteBrowserRegistration(L"C:\\Old\\Quillvane", roots.registration, roots.scope);
  WriteBrowserRegistration(kTarget.c_str(), roots.registration, roots.scope);
  ExpectValues(Expected(kTarget, roots, 1, 48, true), ReadEverything());
}

// Sizes are in bytes, two for each UTF-16 character, terminator included: 20 is 9 characters + 1.
// The 114 of the registered application fits the path in kCapabilities, (56 + 1) * 2.
// EstimatedSize is a number, so its 4 bytes have no terminator.
TEST_F(BrowserRegistration, StoredSizesCountTheTerminator) {
  // Build 9200 with scope 1 puts both roots under HKEY_CURRENT_USER, which is why a single root
  // serves for reading back below.
  RegistryRoots roots = ChooseRegistryRoots(9200, 1);
  CreateKey(roots.scope, L"Software\\RegisteredApplications");
  WriteBrowserRegistration(kTarget.c_str(), roots.registration, roots.scope);
  const wchar_t kCapabilities[] = L"SOFTWARE\\Clients\\StartMenuInternet\\Quilvane\\Capabilities";
  struct Case {
    const wchar_t* key;
    const wchar_t* value;
    DWORD bytes;
  } cases[] = {
      {kClientKey, nullptr, 20},
      {kCapabilities, L"ApplicationName", 20},
      {kCapabilities, L"ApplicationDescription", 214},
      {L"SOFTWARE\\Clients\\StartMenuInternet\\Quilvane\\Capabilities\\URLAssociations", L"webcal", 26},
      {kUninstallKey, L"DisplayVersion", 36},
      // quotes, C:\Apps\Quillvane\uninstall.exe, " --language=en", NUL
      {kUninstallKey, L"UninstallString", 2 * (2 + 31 + 14 + 1)},
      {kRegisteredApplicationsKey, L"Quilvane", 114},
      {kUninstallKey, L"EstimatedSize", 4},
  };
  for (const Case& c : cases) {
    DWORD bytes = 0;
    EXPECT_EQ(ERROR_SUCCESS, RegGetValueW(HKEY_CURRENT_USER, c.key, c.value, RRF_RT_ANY, nullptr, nullptr, &bytes));
    EXPECT_EQ(c.bytes, bytes) << (c.value ? c.value : L"(default)");
  }
}

// Without the right to create the document class among the machine's
// classes, everything else is still written (a non-volatile key cannot be
// created below a volatile one: a create failure as real as a denied one).
TEST_F(BrowserRegistration, ClassesRootRefusedStillWritesTheRest) {
  HKEY volatileClasses = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, L"VolatileClasses", 0, nullptr,
                                           REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &volatileClasses, nullptr));
  ASSERT_EQ(ERROR_SUCCESS, RegOverridePredefKey(HKEY_CLASSES_ROOT, volatileClasses));
  RegistryRoots roots = ChooseRegistryRoots(9200, 1);
  CreateKey(roots.scope, L"Software\\RegisteredApplications");

  WriteBrowserRegistration(kTarget.c_str(), roots.registration, roots.scope);

  // Records 1 to 3 are the ones lost with the classes root; numbering resumes at 4, and the
  // registered application is still written.
  ExpectValues(Expected(kTarget, roots, 4, 48, true), ReadEverything());
  RegCloseKey(volatileClasses);
}

TEST_F(BrowserRegistration, ClientKeyRefusedLeavesOnlyTheDocumentClass) {
  RegistryRoots roots = ChooseRegistryRoots(7601, 1);
  CreateKey(roots.scope, L"Software\\RegisteredApplications");
  // Made first and non-volatile, so that StartMenuInternet is the one volatile key and the refusal
  // comes exactly when the client key is created below it.
  CreateKey(roots.registration, L"SOFTWARE\\Clients", 0);
  CreateKey(roots.registration, L"SOFTWARE\\Clients\\StartMenuInternet", REG_OPTION_VOLATILE);

  WriteBrowserRegistration(kTarget.c_str(), roots.registration, roots.scope);

  // Unlike a refused document class, a refused client key ends the registration: even the
  // registered-application value is missing, although its key was prepared under the scope root.
  ExpectValues(Expected(kTarget, roots, 1, 6, false), ReadEverything());
}

TEST_F(BrowserRegistration, PathsAreNeverCut) {
  // The quoted uninstall commands of the longest folder the installer accepts
  // (245 characters) still fit; a folder too long for the 260-character
  // display icon writes nothing at all.
  const std::wstring longest = L"C:\\" + std::wstring(242, L'q');
  // 3 + 246 = 249 characters, above the 245 the installer accepts, so the writer is called
  // directly to show that it checks for itself.
  const std::wstring tooLong = L"C:\\" + std::wstring(246, L'q');
  RegistryRoots roots = ChooseRegistryRoots(9200, 1);

  WriteBrowserRegistration(longest.c_str(), roots.registration, roots.scope);
  ExpectValues(Expected(longest, roots, 1, 47, false), ReadEverything());

  // Without this the records of the longest folder would still be there and hide whether the
  // second call wrote anything.
  ASSERT_NO_FATAL_FAILURE(ResetRegistry());
  WriteBrowserRegistration(tooLong.c_str(), roots.registration, roots.scope);
  ExpectValues(Values(), ReadEverything());
}

}  // namespace
