// The removal of earlier registrations, in the variant this program was
// built with (installer in the 64-bit tests, uninstaller in the 32-bit ones).
#include "common/registration_removal.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/support/registration_values.h"
#include "tests/support/registry_override.h"

namespace {

using Keys = std::vector<std::wstring>;  // "HKCU\path", "HKLM\path", "HKCR\path"

// RemoveBrowserRegistration takes no variant, so the tests that call it can check just the one
// built in. ListKeyDeletions is given the variant, and its test covers both in either build.
const bool kUninstaller = kRemovalVariant == RemovalVariant::kUninstaller;

// Every key string here is a four-letter root, a backslash and a path, which is why callers skip 5
// characters to reach the path. Anything that is not HKCU or HKLM counts as HKCR.
HKEY RootOf(const std::wstring& key) {
  if (key.compare(0, 4, L"HKCU") == 0) return HKEY_CURRENT_USER;
  if (key.compare(0, 4, L"HKLM") == 0) return HKEY_LOCAL_MACHINE;
  return HKEY_CLASSES_ROOT;
}

// The keys a registration writes under a client key and a class key.
Keys Client(const std::wstring& root, const std::wstring& name) {
  std::wstring k = root + L"\\SOFTWARE\\Clients\\StartMenuInternet\\" + name;
  // The client key itself has to stay first: ClientSubkeys drops the first entry to get the rest.
  return {k, k + L"\\Capabilities", k + L"\\Capabilities\\FileAssociations",
          k + L"\\Capabilities\\StartMenu", k + L"\\Capabilities\\URLAssociations",
          k + L"\\DefaultIcon", k + L"\\InstallInfo", k + L"\\shell", k + L"\\shell\\open",
          k + L"\\shell\\open\\command"};
}
Keys ClientSubkeys(const std::wstring& root, const std::wstring& name) {
  Keys keys = Client(root, name);
  keys.erase(keys.begin());
  return keys;
}
Keys Class(const std::wstring& key) {
  return {key, key + L"\\DefaultIcon", key + L"\\shell", key + L"\\shell\\open", key + L"\\shell\\open\\command"};
}
// HKCR holds classes directly, the other two roots under Software\Classes.
Keys NamedClass(const std::wstring& root, const std::wstring& name) {
  return Class(root == L"HKCR" ? L"HKCR\\" + name : root + L"\\Software\\Classes\\" + name);
}
Keys DocumentClass(const std::wstring& root) { return NamedClass(root, L"QuillvaneHTM"); }
Keys UninstallEntry(const std::wstring& root) {
  return {root + L"\\" + qvtest::kUninstallKey};
}
// Keeps duplicates. They do no harm in a planted list, where the second create just opens the key,
// but a key listed twice as removed fails the test, since it can be erased from the expected set
// only once.
Keys Join(std::initializer_list<Keys> parts) {
  Keys all;
  for (const Keys& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// RegCreateKeyExW also makes the missing parents, so keys such as StartMenuInternet appear without
// being listed. The tests therefore read their expectation back from the registry rather than from
// this list.
void Plant(const Keys& keys) {
  for (const std::wstring& key : keys) {
    HKEY handle = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(RootOf(key), key.c_str() + 5, 0, nullptr, 0, KEY_ALL_ACCESS,
                                             nullptr, &handle, nullptr))
        << key;
    // Every key holds a value: values never keep a key from being deleted.
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(handle, L"v", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"x"), 4));
    RegCloseKey(handle);
  }
}

// Adds the key and everything below it, in lower case, because registry names ignore case and the
// lists here mix SOFTWARE with Software. A key that can't be opened is left out with all its
// subkeys.
void ReadKeys(HKEY root, const std::wstring& path, std::set<std::wstring>* keys) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str() + 5, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  keys->insert(qvtest::Lower(path));
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    // RegEnumKeyExW overwrites the length with that of the name it read, so it must be set anew
    // for each subkey. 256 leaves room for the longest key name, 255 characters, and the
    // terminator.
    DWORD length = 256;
    if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    ReadKeys(root, path.size() == 5 ? path + name : path + L"\\" + name, keys);
  }
  RegCloseKey(key);
}

std::set<std::wstring> ReadAllKeys() {
  std::set<std::wstring> keys;
  ReadKeys(HKEY_CURRENT_USER, L"HKCU\\", &keys);
  ReadKeys(HKEY_LOCAL_MACHINE, L"HKLM\\", &keys);
  ReadKeys(HKEY_CLASSES_ROOT, L"HKCR\\", &keys);
  return keys;
}

// Planted keys in neither removed list must survive. The two lists may not overlap, and may name
// only planted keys.
struct Case {
  const char* name;
  Keys planted;
  Keys removed;                // by both variants
  Keys removedByUninstaller;   // by the uninstaller variant only
};

// In the case that uses them, the names sort as kLongestMatch, kLongName, "S Quilvane". The first
// goes, the second ends the HKCU pass, and the third stays although its name matches; the HKLM
// pass still runs.
const std::wstring kLongName(100, L'R');        // sorts after every "Quil..." name
const std::wstring kLongestMatch = L"Quilvane" + std::wstring(91, L'x');  // 99 characters

// Class keys go by the client names found in the same pass, and those in HKCR belong to the HKLM
// pass. In the first case HKCR\Quillvane stays because HKLM has only the client Quilvane;
// "Quillvane" was found in HKCU alone. The uninstall entries need no matching client, only a
// client list in either root: the case of differing letter case still loses the HKLM entry. In the
// case with the Extra subkey, the client key can't be deleted while that subkey exists, yet the
// pass must go on to "Quilvane 2".
std::vector<Case> Cases() {
  return {
      {"neighbours in both spellings and inside longer names go in one pass; other keys stay",
       Join({Client(L"HKCU", L"Firefox"), Client(L"HKCU", L"My Quilvane"), Client(L"HKCU", L"Quillvane"),
             Client(L"HKCU", L"Quillvane Beta"), Client(L"HKCU", L"Quilvane"), Client(L"HKCU", L"Quilvan"),
             NamedClass(L"HKCU", L"Quilvane"), NamedClass(L"HKCU", L"Firefox"), DocumentClass(L"HKCU"),
             UninstallEntry(L"HKCU"), {L"HKCU\\SOFTWARE\\RegisteredApplications"},
             Client(L"HKLM", L"Quilvane"), Client(L"HKLM", L"Zeta"), NamedClass(L"HKLM", L"Quilvane"),
             DocumentClass(L"HKLM"), UninstallEntry(L"HKLM"), {L"HKLM\\SOFTWARE\\RegisteredApplications"},
             NamedClass(L"HKCR", L"Quilvane"), NamedClass(L"HKCR", L"Quillvane"), DocumentClass(L"HKCR")}),
       Join({Client(L"HKCU", L"My Quilvane"), Client(L"HKCU", L"Quillvane"), Client(L"HKCU", L"Quillvane Beta"),
             Client(L"HKCU", L"Quilvane"), NamedClass(L"HKCU", L"Quilvane"), Client(L"HKLM", L"Quilvane"),
             NamedClass(L"HKLM", L"Quilvane"), UninstallEntry(L"HKLM"), NamedClass(L"HKCR", L"Quilvane")}),
       Join({DocumentClass(L"HKCU"), DocumentClass(L"HKLM"), UninstallEntry(L"HKCU")})},
      {"a name that differs only in letter case is left",
       Join({Client(L"HKLM", L"quilvane"), Client(L"HKCU", L"QUILLVANE"), UninstallEntry(L"HKLM")}),
       UninstallEntry(L"HKLM"), {}},
      {"a name of 100 characters ends that root's pass only",
       Join({Client(L"HKCU", kLongestMatch), Client(L"HKCU", kLongName), Client(L"HKCU", L"S Quilvane"),
             Client(L"HKLM", L"Quilvane")}),
       Join({Client(L"HKCU", kLongestMatch), Client(L"HKLM", L"Quilvane")}), {}},
      {"a client key that survives its deletions is passed, and the pass ends",
       Join({Client(L"HKCU", L"Quilvane"), {L"HKCU\\SOFTWARE\\Clients\\StartMenuInternet\\Quilvane\\Extra"},
             Client(L"HKCU", L"Quilvane 2")}),
       Join({ClientSubkeys(L"HKCU", L"Quilvane"), Client(L"HKCU", L"Quilvane 2")}),
       {}},
      {"neither root has a client list: nothing goes, not even the uninstall entry",
       Join({UninstallEntry(L"HKLM"), UninstallEntry(L"HKCU"), DocumentClass(L"HKLM"),
             {L"HKCU\\Software\\Clients\\Mail"}}),
       {}, {}},
      {"only the machine has a client list",
       Join({Client(L"HKLM", L"Quilvane"), DocumentClass(L"HKLM"), UninstallEntry(L"HKLM"),
             UninstallEntry(L"HKCU"), DocumentClass(L"HKCU")}),
       Join({Client(L"HKLM", L"Quilvane"), UninstallEntry(L"HKLM")}),
       Join({DocumentClass(L"HKLM"), UninstallEntry(L"HKCU")})},
  };
}

class RegistrationRemoval : public qvtest::RegistryOverrideTest {};

TEST_F(RegistrationRemoval, RemovesMatchingRegistrationsAndNothingElse) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    // Keys left by one case would spoil the next: a remaining StartMenuInternet key would give the
    // case without client lists a list after all.
    ASSERT_NO_FATAL_FAILURE(ResetRegistry());
    Plant(c.planted);
    // Taken after planting and before the removal, so it also holds the parents that were created
    // on the way.
    std::set<std::wstring> expected = ReadAllKeys();
    Keys removed = c.removed;
    if (kUninstaller) removed.insert(removed.end(), c.removedByUninstaller.begin(), c.removedByUninstaller.end());
    for (const std::wstring& key : removed) {
      // Erasing gives 0 for a key that was never planted or is listed twice, so a slip in the
      // table can't pass for a removal.
      ASSERT_EQ(1u, expected.erase(qvtest::Lower(key))) << "not planted: " << key;
    }

    RemoveBrowserRegistration();

    std::set<std::wstring> actual = ReadAllKeys();
    // Both directions are needed: the first finds keys that went but should have stayed, the
    // second keys that stayed but should have gone.
    for (const std::wstring& key : expected) EXPECT_TRUE(actual.count(key)) << "deleted: " << key;
    for (const std::wstring& key : actual) EXPECT_TRUE(expected.count(key)) << "left: " << key;
  }
}

// ReadAllKeys sees keys and not values, so the loss of a value needs this test of its own.
TEST_F(RegistrationRemoval, RegisteredApplicationValueStays) {
  Plant(Join({Client(L"HKCU", L"Quilvane"), {L"HKCU\\SOFTWARE\\RegisteredApplications"}}));
  const wchar_t data[] = L"Software\\Clients\\StartMenuInternet\\Quilvane\\Capabilities";
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, qvtest::kRegisteredApplicationsKey, 0, KEY_SET_VALUE, &key));
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, L"Quilvane", 0, REG_SZ, reinterpret_cast<const BYTE*>(data), sizeof(data)));
  RegCloseKey(key);

  RemoveBrowserRegistration();

  wchar_t read[128] = {};
  DWORD bytes = sizeof(read);
  ASSERT_EQ(ERROR_SUCCESS, RegGetValueW(HKEY_CURRENT_USER, qvtest::kRegisteredApplicationsKey, L"Quilvane",
                                        RRF_RT_REG_SZ, nullptr, read, &bytes));
  EXPECT_STREQ(data, read);
  // The client key must be gone; otherwise the value might have survived only because nothing was
  // removed.
  EXPECT_NE(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, qvtest::kClientKey, 0, KEY_READ, &key));
}

// The keys each pass deletes for one name, in order: every key after its
// subkeys, so that a group leaves nothing behind.
TEST(RegistrationRemovalRows, EachVariantAndPassDeletesItsRowsInOrder) {
  const std::wstring client = qvtest::kClientKey;
  // The row numbers matter below: 0 to 9 are the client, 10 to 14 its class, 15 to 19 the document
  // class, 20 to 24 the class in HKCR. A new row shifts the limits in the loop. Spelling counts
  // too, as the strings are compared exactly: Startmenu here, though Client plants StartMenu.
  const std::vector<std::wstring> all = {
      client + L"\\Capabilities\\FileAssociations", client + L"\\Capabilities\\Startmenu",
      client + L"\\Capabilities\\URLAssociations", client + L"\\Capabilities",
      client + L"\\DefaultIcon", client + L"\\InstallInfo",
      client + L"\\shell\\open\\command", client + L"\\shell\\open",
      client + L"\\shell", client,
      L"Software\\Classes\\Quilvane\\DefaultIcon", L"Software\\Classes\\Quilvane\\shell\\open\\command",
      L"Software\\Classes\\Quilvane\\shell\\open", L"Software\\Classes\\Quilvane\\shell", L"Software\\Classes\\Quilvane",
      L"Software\\Classes\\QuillvaneHTM\\DefaultIcon", L"Software\\Classes\\QuillvaneHTM\\shell\\open\\command",
      L"Software\\Classes\\QuillvaneHTM\\shell\\open", L"Software\\Classes\\QuillvaneHTM\\shell",
      L"Software\\Classes\\QuillvaneHTM",
      L"Quilvane\\DefaultIcon", L"Quilvane\\shell\\open\\command", L"Quilvane\\shell\\open", L"Quilvane\\shell",
      L"Quilvane"};
  // The flags switch on rows 15 to 19 and 20 to 24. That makes 15 and 20 deletions for the
  // installer's HKCU and HKLM passes, 20 and 25 for the uninstaller's.
  struct Case {
    RemovalVariant variant;
    HKEY pass;
    bool documentClass, rootClasses;
  } cases[] = {
      {RemovalVariant::kInstaller, HKEY_CURRENT_USER, false, false},
      {RemovalVariant::kInstaller, HKEY_LOCAL_MACHINE, false, true},
      {RemovalVariant::kUninstaller, HKEY_CURRENT_USER, true, false},
      {RemovalVariant::kUninstaller, HKEY_LOCAL_MACHINE, true, true},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<HKEY, std::wstring>> expected;
    for (size_t row = 0; row < all.size(); ++row) {
      if (row >= 15 && row < 20 && !c.documentClass) continue;
      if (row >= 20 && !c.rootClasses) continue;
      // The last five rows are deleted from HKCR whatever root the pass is for.
      expected.push_back({row >= 20 ? HKEY_CLASSES_ROOT : c.pass, all[row]});
    }
    KeyDeletions deletions;
    ListKeyDeletions(L"Quilvane", c.pass, c.variant, &deletions);
    std::vector<std::pair<HKEY, std::wstring>> actual;
    // Copied into the same shape as the expected list, so that one comparison covers root, path,
    // order and number.
    for (size_t i = 0; i < deletions.count; ++i) actual.push_back({deletions.keys[i].root, deletions.keys[i].path.Get()});
    EXPECT_EQ(expected, actual) << static_cast<int>(c.variant) << (c.pass == HKEY_CURRENT_USER ? " HKCU" : " HKLM");
  }
}

}  // namespace
