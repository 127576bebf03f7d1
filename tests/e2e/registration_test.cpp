// The registry records of a real installation, under each Windows profile.
#include <windows.h>
#include <shlwapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/package.h"

namespace qvtest {

void ForgetProductRegistrations();  // registration_isolation.cpp

namespace {

struct StoredValue {
  DWORD type;
  std::vector<BYTE> bytes;
};
using Values = std::map<std::wstring, StoredValue>;  // "ROOT\key|value" in lower case

const wchar_t kDocumentClass[] = L"Software\\Classes\\QuillvaneHTM";
const wchar_t kClient[] = L"SOFTWARE\\Clients\\StartMenuInternet\\Quilvane";
const wchar_t kCapabilities[] = L"SOFTWARE\\Clients\\StartMenuInternet\\Quilvane\\Capabilities";
const wchar_t kUninstall[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quillvane";
const wchar_t kRegisteredApplications[] = L"SOFTWARE\\RegisteredApplications";

void ReadValues(HKEY root, const std::wstring& label, const std::wstring& path, Values* values) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  for (DWORD i = 0;; ++i) {
    wchar_t name[512];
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
    ReadValues(root, label, path + L"\\" + name, values);
  }
  RegCloseKey(key);
}

// Every value of the product's keys, and the product's registered application.
// Under Wine HKEY_CLASSES_ROOT is the machine's classes, so the machine's
// document class is read once, as HKCR.
Values ReadProductValues() {
  Values values;
  ReadValues(HKEY_CLASSES_ROOT, L"HKCR", L"QuillvaneHTM", &values);
  ReadValues(HKEY_CURRENT_USER, L"HKCU", kDocumentClass, &values);
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    const wchar_t* label = root == HKEY_CURRENT_USER ? L"HKCU" : L"HKLM";
    ReadValues(root, label, kClient, &values);
    ReadValues(root, label, kUninstall, &values);
    BYTE data[1024];
    DWORD size = sizeof(data);
    DWORD type = 0;
    if (RegGetValueW(root, kRegisteredApplications, L"Quilvane", RRF_RT_ANY, &type, data, &size) == ERROR_SUCCESS) {
      values[Lower(std::wstring(label) + L"\\" + kRegisteredApplications + L"|Quilvane")] = {
          type, std::vector<BYTE>(data, data + size)};
    }
  }
  return values;
}

StoredValue Text(const std::wstring& text) {
  const BYTE* bytes = reinterpret_cast<const BYTE*>(text.c_str());
  return {REG_SZ, std::vector<BYTE>(bytes, bytes + (text.size() + 1) * sizeof(wchar_t))};
}
StoredValue Number(DWORD number) {
  const BYTE* bytes = reinterpret_cast<const BYTE*>(&number);
  return {REG_DWORD, std::vector<BYTE>(bytes, bytes + sizeof(number))};
}

// The records of an installation in `t`, numbered as they are written;
// `registration` and `scope` name the two roots ("HKCU" or "HKLM").
Values Expected(const std::wstring& t, const std::wstring& registration, const std::wstring& scope,
                int from, bool with47) {
  const std::wstring icon = t + L"\\chrome.exe,0";
  const std::wstring open = L"\"" + t + L"\\chrome.exe\" --single-argument %1";
  const std::wstring doc = registration == L"HKLM" ? L"HKCR\\QuillvaneHTM" : L"HKCU\\" + std::wstring(kDocumentClass);
  const std::wstring r = registration + L"\\";
  const std::wstring client = r + kClient, caps = r + kCapabilities, info = client + L"\\InstallInfo";
  const std::wstring un = r + kUninstall;
  struct Row {
    int number;
    std::wstring key, value;
    StoredValue data;
  };
  std::vector<Row> rows = {
      {1, L"HKCR\\QuillvaneHTM", L"", Text(L"Quillvane HTML Document")},
      {2, L"HKCR\\QuillvaneHTM\\DefaultIcon", L"", Text(icon)},
      {3, L"HKCR\\QuillvaneHTM\\shell\\open\\command", L"", Text(open)},
      {4, doc, L"", Text(L"Quillvane HTML Document")},
      {5, doc + L"\\DefaultIcon", L"", Text(icon)},
      {6, doc + L"\\shell\\open\\command", L"", Text(open)},
      {7, client, L"", Text(L"Quillvane")},
      {8, client + L"\\shell\\open\\command", L"", Text(open)},
      {9, client + L"\\DefaultIcon", L"", Text(icon)},
      {10, caps, L"ApplicationDescription",
       Text(L"Quillvane is a web browser targetting legacy versions of Windows and has various other "
            L"important features.")},
      {11, caps, L"ApplicationIcon", Text(icon)},
      {12, caps, L"ApplicationName", Text(L"Quillvane")},
      {21, caps + L"\\StartMenu", L"StartMenuInternet", Text(L"Quilvane")},
      {35, info, L"HideIconsCommand", Text(L"\"" + t + L"\\chrome.exe\" --hide-icons")},
      {36, info, L"ShowIconsCommand", Text(L"\"" + t + L"\\chrome.exe\" --show-icons")},
      {37, info, L"ReinstallCommand", Text(L"\"" + t + L"\\chrome.exe\" --make-default-browser")},
      {38, info, L"IconsVisible", Number(1)},
      {39, un, L"DisplayIcon", Text(t + L"\\chrome.exe")},
      {40, un, L"DisplayName", Text(L"Quillvane")},
      {41, un, L"InstallLocation", Text(t)},
      {42, un, L"NoModify", Number(1)},
      {43, un, L"NoRepair", Number(1)},
      {44, un, L"EstimatedSize", Number(250000)},
      {45, un, L"DisplayVersion", Text(L"126.0.6478.254 R4")},
      {46, un, L"UninstallString", Text(L"\"" + t + L"\\uninstall.exe\"")},
      {47, scope + L"\\" + kRegisteredApplications, L"Quilvane",
       Text(L"Software\\Clients\\StartMenuInternet\\Quilvane\\Capabilities")},
  };
  int number = 13;
  for (const wchar_t* e : {L".htm", L".html", L".pdf", L".shtml", L".svg", L".webp", L".xht", L".xhtml"}) {
    rows.push_back({number++, caps + L"\\FileAssociations", e, Text(L"QuillvaneHTM")});
  }
  number = 22;
  for (const wchar_t* s : {L"http", L"https", L"irc", L"mailto", L"mms", L"news", L"nntp", L"sms", L"smsto",
                           L"snews", L"tel", L"urn", L"webcal"}) {
    rows.push_back({number++, caps + L"\\URLAssociations", s, Text(L"QuillvaneHTM")});
  }
  Values values;
  for (const Row& row : rows) {
    if (row.number < from || (row.number == 47 && !with47)) continue;
    values[Lower(row.key + L"|" + row.value)] = row.data;
  }
  return values;
}

// One line a value: where, type and data (text as text, numbers in decimal),
// so that a difference reads as a diff of lines.
std::string Describe(const Values& values) {
  std::string text;
  for (const auto& [name, value] : values) {
    for (wchar_t c : name) text += c < 128 ? static_cast<char>(c) : '?';
    if (value.type == REG_DWORD && value.bytes.size() == 4) {
      text += " = dword " + std::to_string(*reinterpret_cast<const DWORD*>(value.bytes.data()));
    } else {
      text += " = type " + std::to_string(value.type) + " \"";
      for (size_t i = 0; i + 1 < value.bytes.size(); i += 2) {
        wchar_t c = static_cast<wchar_t>(value.bytes[i] | (value.bytes[i + 1] << 8));
        text += c == 0 ? std::string("\\0") : std::string(1, c < 128 ? static_cast<char>(c) : '?');
      }
      text += "\" (" + std::to_string(value.bytes.size()) + " bytes)";
    }
    text += "\n";
  }
  return text;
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

bool KeyExists(HKEY root, const wchar_t* path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

class Registration : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = fs::path(L"C:\\qv-e2e-registration");
    Clean();
    fs::create_directories(work_);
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
      (void)SHDeleteKeyW(root, kRegisteredApplications);
    }
    ASSERT_TRUE(ReadProductValues().empty()) << Describe(ReadProductValues());
  }

  RunResult Install(const std::wstring& extra = L"") {
    return RunInstaller(L"--silent " + QuoteArgument(L"--path=" + target_.wstring()) + extra, package_);
  }

  void ExpectInstalled(const RunResult& run) {
    ASSERT_TRUE(run.started);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(1u, run.exitCode);
    EXPECT_TRUE(run.boxes.empty());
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
    SCOPED_TRACE(std::string(c.windows, c.windows + wcslen(c.windows)) + (c.systemLevel ? " all users" : " current user"));
    Clean();
    MakePackage(package_);
    if (c.registeredApplications) {
      HKEY key = nullptr;
      ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyW(std::wstring(c.scope) == L"HKCU" ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE,
                                             kRegisteredApplications, &key));
      RegCloseKey(key);
    }
    WindowsVersion windows(c.windows);
    const std::wstring extra = c.systemLevel ? L" --system-level" : L"";
    Values expected = Expected(target_.wstring(), c.registration, c.scope, 1, c.registeredApplications);

    ExpectInstalled(Install(extra));
    ExpectValues(expected);
    ExpectInstalled(Install(extra));  // over the first: the same records, none twice
    ExpectValues(expected);
  }
}

TEST_F(Registration, NoRegistryWritesTouchesNoKey) {
  // An earlier registration stays as it is: not even the removal runs.
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyW(HKEY_CURRENT_USER, (std::wstring(kClient) + L"\\shell\\open\\command").c_str(), &key));
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueW(key, nullptr, REG_SZ, L"\"C:\\Old\\chrome.exe\"", 0));
  RegCloseKey(key);
  Values before = ReadProductValues();

  ExpectInstalled(Install(L" --no_registry_writes"));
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
  ExpectInstalled(Install());
  ExpectValues(Expected(target_.wstring(), L"HKCU", L"HKCU", 4, false));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\QvVolatile\\QuillvaneHTM"));
}

}  // namespace
}  // namespace qvtest
