// The records a registration leaves, read back from the (redirected) registry.
#include "installer/browser_registration.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <map>
#include <string>
#include <vector>

#include "installer/install_procedure.h"
#include "tests/support/registry_override.h"

namespace {

// Type and raw bytes are kept as the registry returned them, so a wrong type or a missing
// terminator counts as a difference even where the text looks the same.
struct StoredValue {
  DWORD type;
  std::vector<BYTE> bytes;
};
// "root\key\path|value name" in lower case (the registry ignores case) -> value.
using Values = std::map<std::wstring, StoredValue>;

std::wstring Lower(std::wstring text) {
  std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return std::towlower(c); });
  return text;
}

// Every value below `path` of `root`, recursively, labelled `label`.
void ReadValues(HKEY root, const std::wstring& label, const std::wstring& path, Values* values) {
  HKEY key = nullptr;
  // A key that cannot be opened adds nothing. The gap then shows up as missing lines when the
  // result is compared.
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  // The loop ends at the first result that is not success, so names must stay below 512 characters
  // and data within 4096 bytes for the listing to be complete.
  for (DWORD i = 0;; ++i) {
    wchar_t name[512];
    // The call overwrites both lengths with what it found, so they are set anew on each pass;
    // otherwise a short name would leave too little room for a longer one after it.
    DWORD nameLength = 512;
    BYTE data[4096];
    DWORD size = sizeof(data);
    DWORD type = 0;
    if (RegEnumValueW(key, i, name, &nameLength, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
    (*values)[Lower(label + L"\\" + path + L"|" + name)] = {type, std::vector<BYTE>(data, data + size)};
  }
  for (DWORD i = 0;; ++i) {
    wchar_t name[512];
    DWORD nameLength = 512;
    if (RegEnumKeyExW(key, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    // The root itself has an empty path. Joining only when the path is not empty gives "Software"
    // for its first level rather than "\Software", which would not match the labels built in
    // Expected.
    ReadValues(root, label, path.empty() ? name : path + L"\\" + name, values);
  }
  RegCloseKey(key);
}

// The comparisons need the three roots to be separate and empty at the start. HKEY_CLASSES_ROOT is
// normally a merged view of Software\Classes in the other two, so without the redirection the
// class records would appear twice.
Values ReadEverything() {
  Values values;
  ReadValues(HKEY_CLASSES_ROOT, L"HKCR", L"", &values);
  ReadValues(HKEY_CURRENT_USER, L"HKCU", L"", &values);
  ReadValues(HKEY_LOCAL_MACHINE, L"HKLM", L"", &values);
  return values;
}

// The size includes the terminator: "Quillvane" has 9 characters and becomes (9 + 1) * 2 = 20
// bytes.
StoredValue Text(const std::wstring& text) {
  const BYTE* bytes = reinterpret_cast<const BYTE*>(text.c_str());
  return {REG_SZ, std::vector<BYTE>(bytes, bytes + (text.size() + 1) * sizeof(wchar_t))};
}

StoredValue Number(DWORD number) {
  const BYTE* bytes = reinterpret_cast<const BYTE*>(&number);
  return {REG_DWORD, std::vector<BYTE>(bytes, bytes + sizeof(number))};
}

// The last part of this key is spelled with one "l", while the last part of kUninstall has two.
// The comparisons are exact, so each spelling has to stay as it is.
const wchar_t kClient[] = L"SOFTWARE\\Clients\\StartMenuInternet\\Quilvane";
const wchar_t kCapabilities[] = L"SOFTWARE\\Clients\\StartMenuInternet\\Quilvane\\Capabilities";
const wchar_t kUninstall[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quillvane";

// One expected value. The root is a letter because the real hive depends on build and scope, and
// Expected resolves it. Records are picked by number and not by position: 13 to 20 and 22 to 34
// stand behind 47 in the vector.
struct Record {
  int number;
  char root;  // 'C' HKEY_CLASSES_ROOT, 'R' registration root, 'S' scope root
  std::wstring key;
  std::wstring value;  // "" = the default value
  StoredValue data;
};

// The 47 records for an installation in `t`.
std::vector<Record> RecordsFor(const std::wstring& t) {
  const std::wstring icon = t + L"\\chrome.exe,0";
  // The program path is quoted so that a folder with spaces remains one argument; %1 is where the
  // shell puts the document or address.
  const std::wstring open = L"\"" + t + L"\\chrome.exe\" --single-argument %1";
  const std::wstring fileAssoc = std::wstring(kCapabilities) + L"\\FileAssociations";
  const std::wstring urlAssoc = std::wstring(kCapabilities) + L"\\URLAssociations";
  const std::wstring info = std::wstring(kClient) + L"\\InstallInfo";
  const StoredValue htm = Text(L"QuillvaneHTM");
  std::vector<Record> records = {
      {1, 'C', L"QuillvaneHTM", L"", Text(L"Quillvane HTML Document")},
      {2, 'C', L"QuillvaneHTM\\DefaultIcon", L"", Text(icon)},
      {3, 'C', L"QuillvaneHTM\\shell\\open\\command", L"", Text(open)},
      {4, 'R', L"Software\\Classes\\QuillvaneHTM", L"", Text(L"Quillvane HTML Document")},
      {5, 'R', L"Software\\Classes\\QuillvaneHTM\\DefaultIcon", L"", Text(icon)},
      {6, 'R', L"Software\\Classes\\QuillvaneHTM\\shell\\open\\command", L"", Text(open)},
      {7, 'R', kClient, L"", Text(L"Quillvane")},
      {8, 'R', std::wstring(kClient) + L"\\shell\\open\\command", L"", Text(open)},
      {9, 'R', std::wstring(kClient) + L"\\DefaultIcon", L"", Text(icon)},
      {10, 'R', kCapabilities, L"ApplicationDescription",
       Text(L"Quillvane is a web browser targetting legacy versions of Windows and has various "
            L"other important features.")},
      {11, 'R', kCapabilities, L"ApplicationIcon", Text(icon)},
      {12, 'R', kCapabilities, L"ApplicationName", Text(L"Quillvane")},
      {21, 'R', std::wstring(kCapabilities) + L"\\StartMenu", L"StartMenuInternet", Text(L"Quilvane")},
      {35, 'R', info, L"HideIconsCommand", Text(L"\"" + t + L"\\chrome.exe\" --hide-icons")},
      {36, 'R', info, L"ShowIconsCommand", Text(L"\"" + t + L"\\chrome.exe\" --show-icons")},
      {37, 'R', info, L"ReinstallCommand", Text(L"\"" + t + L"\\chrome.exe\" --make-default-browser")},
      {38, 'R', info, L"IconsVisible", Number(1)},
      {39, 'R', kUninstall, L"DisplayIcon", Text(t + L"\\chrome.exe")},
      {40, 'R', kUninstall, L"DisplayName", Text(L"Quillvane")},
      {41, 'R', kUninstall, L"InstallLocation", Text(t)},
      {42, 'R', kUninstall, L"NoModify", Number(1)},
      {43, 'R', kUninstall, L"NoRepair", Number(1)},
      {44, 'R', kUninstall, L"EstimatedSize", Number(250000)},
      {45, 'R', kUninstall, L"DisplayVersion", Text(L"126.0.6478.254 R4")},
      {46, 'R', kUninstall, L"UninstallString", Text(L"\"" + t + L"\\uninstall.exe\"")},
      {47, 'S', L"SOFTWARE\\RegisteredApplications", L"Quilvane",
       Text(L"Software\\Clients\\StartMenuInternet\\Quilvane\\Capabilities")},
  };
  // The eight extensions take numbers 13 to 20; 21 is already in the table above.
  int number = 13;
  for (const wchar_t* extension : {L".htm", L".html", L".pdf", L".shtml", L".svg", L".webp", L".xht", L".xhtml"}) {
    records.push_back({number++, 'R', fileAssoc, extension, htm});
  }
  // The thirteen schemes take numbers 22 to 34, which closes the gap before 35. Adding one to
  // either list would make numbers collide.
  number = 22;
  for (const wchar_t* scheme : {L"http", L"https", L"irc", L"mailto", L"mms", L"news", L"nntp", L"sms",
                                L"smsto", L"snews", L"tel", L"urn", L"webcal"}) {
    records.push_back({number++, 'R', urlAssoc, scheme, htm});
  }
  return records;
}

// Any root but HKEY_CURRENT_USER is labelled HKLM, so only those two may be passed.
const wchar_t* Label(HKEY root) { return root == HKEY_CURRENT_USER ? L"HKCU" : L"HKLM"; }

// What the registry must hold afterwards, and nothing else: the records
// numbered `from` to `to` (47 only when `with47`).
Values Expected(const std::wstring& target, RegistryRoots roots, int from, int to, bool with47) {
  Values values;
  for (const Record& r : RecordsFor(target)) {
    if (r.number < from || r.number > to || (r.number == 47 && !with47)) continue;
    // Registration and scope can be different hives. For build 7601 and scope 1 the 'R' records
    // land in HKLM while record 47 lands in HKCU.
    std::wstring label = r.root == 'C' ? L"HKCR" : Label(r.root == 'R' ? roots.registration : roots.scope);
    values[Lower(label + L"\\" + r.key + L"|" + r.value)] = r.data;
  }
  return values;
}

// One line a value: where, type and data (text as text, numbers in decimal),
// so that a difference reads as a diff of lines.
std::string Describe(const Values& values) {
  std::string text;
  for (const auto& [name, value] : values) {
    for (wchar_t c : name) text += c < 128 ? static_cast<char>(c) : '?';
    // A DWORD value of any other size than 4 bytes falls through to the byte form below, where its
    // odd size is printed.
    if (value.type == REG_DWORD && value.bytes.size() == 4) {
      text += " = dword " + std::to_string(*reinterpret_cast<const DWORD*>(value.bytes.data()));
    } else {
      text += " = type " + std::to_string(value.type) + " \"";
      // Two bytes make one character, low byte first. An odd last byte is left out of the text but
      // still counted in the size printed behind it.
      for (size_t i = 0; i + 1 < value.bytes.size(); i += 2) {
        wchar_t c = static_cast<wchar_t>(value.bytes[i] | (value.bytes[i + 1] << 8));
        // A NUL is written out as \0, so a missing or doubled terminator is visible. The client's
        // default value reads: type 1 "Quillvane\0" (20 bytes).
        text += c == 0 ? std::string("\\0") : std::string(1, c < 128 ? static_cast<char>(c) : '?');
      }
      text += "\" (" + std::to_string(value.bytes.size()) + " bytes)";
    }
    text += "\n";
  }
  return text;
}

// Both maps are sorted by name, so equal contents give equal texts whatever order the registry
// listed them in.
void ExpectValues(const Values& expected, const Values& actual) {
  EXPECT_EQ(Describe(expected), Describe(actual));
}

// A failed ASSERT here leaves only this helper, and the calling test goes on. The options decide
// whether the key is volatile.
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
    // The framework has already run SetUp before the body and runs TearDown after it. Calling them
    // in this order between cases keeps the calls paired and gives each case an empty registry.
    TearDown();
    SetUp();
    RegistryRoots roots = ChooseRegistryRoots(c.build, c.scope);
    // Record 47 is expected only where this key existed beforehand, so the test has to create it
    // before the registration is written.
    if (c.registeredApplications) CreateKey(roots.scope, L"Software\\RegisteredApplications");

    WriteBrowserRegistration(kTarget.c_str(), roots.registration, roots.scope);

    ExpectValues(Expected(kTarget, roots, 1, 47, c.registeredApplications), ReadEverything());
    // ReadEverything lists values only, so a key created without values would go unnoticed there.
    // The key itself is therefore looked up as well.
    HKEY key = nullptr;
    EXPECT_EQ(c.registeredApplications,
              RegOpenKeyExW(roots.scope, L"Software\\RegisteredApplications", 0, KEY_READ, &key) == ERROR_SUCCESS)
        << "the key is never created";
    if (key != nullptr) RegCloseKey(key);
  }
}

TEST_F(BrowserRegistration, WritingAgainLeavesTheSameRecords) {
  RegistryRoots roots = ChooseRegistryRoots(9200, 1);
  CreateKey(roots.scope, L"Software\\RegisteredApplications");
  // The first write uses another folder. Any value the second write failed to replace would still
  // name C:\Old and break the comparison.
  WriteBrowserRegistration(L"C:\\Old\\Quillvane", roots.registration, roots.scope);
  WriteBrowserRegistration(kTarget.c_str(), roots.registration, roots.scope);
  ExpectValues(Expected(kTarget, roots, 1, 47, true), ReadEverything());
}

TEST_F(BrowserRegistration, StoredSizesCountTheTerminator) {
  RegistryRoots roots = ChooseRegistryRoots(9200, 1);
  CreateKey(roots.scope, L"Software\\RegisteredApplications");
  WriteBrowserRegistration(kTarget.c_str(), roots.registration, roots.scope);
  // A null value name means the key's default value. The sizes are (characters + 1) * 2:
  // "QuillvaneHTM" gives 13 * 2 = 26 and "126.0.6478.254 R4" gives 18 * 2 = 36.
  struct Case {
    const wchar_t* key;
    const wchar_t* value;
    DWORD bytes;
  } cases[] = {
      {kClient, nullptr, 20},
      {kCapabilities, L"ApplicationName", 20},
      {kCapabilities, L"ApplicationDescription", 214},
      {L"SOFTWARE\\Clients\\StartMenuInternet\\Quilvane\\Capabilities\\URLAssociations", L"webcal", 26},
      {kUninstall, L"DisplayVersion", 36},
      {kUninstall, L"UninstallString", 2 * (2 + 31 + 1)},  // quotes, C:\Apps\Quillvane\uninstall.exe, NUL
      {L"SOFTWARE\\RegisteredApplications", L"Quilvane", 114},
      {kUninstall, L"EstimatedSize", 4},
  };
  for (const Case& c : cases) {
    DWORD bytes = 0;
    // Without a data buffer the call reports only the stored size. Reading from HKEY_CURRENT_USER
    // is right for all rows because build 9200 with scope 1 puts both roots there.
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
  // From here on the classes root is the volatile key, so creating an ordinary key in it fails.
  // Records 1 to 3 are the ones that need it, and the expectation starts at 4.
  ASSERT_EQ(ERROR_SUCCESS, RegOverridePredefKey(HKEY_CLASSES_ROOT, volatileClasses));
  RegistryRoots roots = ChooseRegistryRoots(9200, 1);
  CreateKey(roots.scope, L"Software\\RegisteredApplications");

  WriteBrowserRegistration(kTarget.c_str(), roots.registration, roots.scope);

  ExpectValues(Expected(kTarget, roots, 4, 47, true), ReadEverything());
  RegCloseKey(volatileClasses);
}

TEST_F(BrowserRegistration, ClientKeyRefusedLeavesOnlyTheDocumentClass) {
  RegistryRoots roots = ChooseRegistryRoots(7601, 1);
  CreateKey(roots.scope, L"Software\\RegisteredApplications");
  CreateKey(roots.registration, L"SOFTWARE\\Clients", 0);
  // The parent is created first as an ordinary key, so only StartMenuInternet is volatile. The
  // client key below it then cannot be created.
  CreateKey(roots.registration, L"SOFTWARE\\Clients\\StartMenuInternet", REG_OPTION_VOLATILE);

  WriteBrowserRegistration(kTarget.c_str(), roots.registration, roots.scope);

  // Records 39 to 46 have a key outside the volatile one, and RegisteredApplications exists, yet
  // none of them is expected: a refused client key ends the registration after the document class.
  ExpectValues(Expected(kTarget, roots, 1, 6, false), ReadEverything());
}

TEST_F(BrowserRegistration, PathsAreNeverCut) {
  // The quoted uninstall command of the longest folder the installer accepts
  // (245 characters) still fits; a folder too long for the 260-character
  // display icon writes nothing at all.
  const std::wstring longest = L"C:\\" + std::wstring(242, L'q');
  // This folder has 3 + 246 = 249 characters. With "\chrome.exe" that makes 260, which leaves no
  // room for the terminator.
  const std::wstring tooLong = L"C:\\" + std::wstring(246, L'q');
  RegistryRoots roots = ChooseRegistryRoots(9200, 1);

  WriteBrowserRegistration(longest.c_str(), roots.registration, roots.scope);
  ExpectValues(Expected(longest, roots, 1, 46, false), ReadEverything());

  // The first write's 46 records must be gone before the second write can be shown to leave
  // nothing.
  TearDown();
  SetUp();
  WriteBrowserRegistration(tooLong.c_str(), roots.registration, roots.scope);
  ExpectValues(Values(), ReadEverything());
}

}  // namespace
