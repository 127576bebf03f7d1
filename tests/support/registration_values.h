#pragma once

// The values a registration writes, as tests expect them and read them back.
#include <windows.h>

#include <map>
#include <string>
#include <vector>

namespace qvtest {

struct StoredValue {
  DWORD type;
  std::vector<BYTE> bytes;
};
// "LABEL\key\path|value name" in lower case (the registry ignores case) -> value.
using Values = std::map<std::wstring, StoredValue>;

std::wstring Lower(std::wstring text);
// `text` in UTF-8, for test messages and descriptions.
std::string Narrow(const std::wstring& text);

// A REG_SZ value stored with its terminating NUL, and a REG_DWORD.
StoredValue Text(const std::wstring& text);
StoredValue Number(DWORD number);

// Every value below `path` of `root` (all of it for an empty path),
// recursively, under names that start with `label`.
void ReadValues(HKEY root, const std::wstring& label, const std::wstring& path, Values* values);

// One line a value: where, type and data (text as text, numbers in decimal),
// so that a difference reads as a diff of lines.
std::string Describe(const Values& values);

inline constexpr wchar_t kDocumentClassKey[] = L"Software\\Classes\\QuillvaneHTM";
inline constexpr wchar_t kClientKey[] = L"SOFTWARE\\Clients\\StartMenuInternet\\Quilvane";
inline constexpr wchar_t kUninstallKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quillvane";
inline constexpr wchar_t kRegisteredApplicationsKey[] = L"SOFTWARE\\RegisteredApplications";

// One of the 48 records of a registration, numbered as they are written.
// The registered-application value: the one record a registration may lack
// (its key is only opened, never created).
inline constexpr int kRegisteredApplicationRecord = 48;

struct ExpectedRecord {
  int number;
  char root;           // 'C' HKEY_CLASSES_ROOT, 'R' registration root, 'S' scope root
  std::wstring key;
  std::wstring value;  // "" = the default value
  StoredValue data;
};

// The 48 records for an installation in `target`.
std::vector<ExpectedRecord> ExpectedRecords(const std::wstring& target);

}  // namespace qvtest
