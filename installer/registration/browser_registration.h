#pragma once

#include <windows.h>

#include "common/fixed_string.h"

// The registry layout that makes an installed folder a browser Windows
// knows: the document class, the start-menu internet client with its
// capabilities and install information, the uninstall entry and the
// registered-application value.

// Which of the two roots chosen by the install procedure a record goes to,
// or HKEY_CLASSES_ROOT.
enum class RecordRoot { kClassesRoot, kRegistration, kScope };

// How the writer gets the key of a record, the first time a record names it.
enum class KeyUse {
  kCreate,        // created when missing; a key that cannot be had gets no values
  kCreateOrStop,  // the same, but when it cannot be had nothing after it is written
  kOpenExisting,  // only opened: the key is never created
};

// One value. Default values (`value` null) are written with RegSetValueW into
// `subkey` of `key` (null: the key itself), creating that subkey; named values
// with RegSetValueExW into `key` itself.
struct RegistrationRecord {
  RecordRoot root;
  const wchar_t* key;
  KeyUse keyUse;
  const wchar_t* subkey;
  const wchar_t* value;
  DWORD type;          // REG_SZ or REG_DWORD
  const wchar_t* text; // REG_SZ data, stored with its terminating NUL
  DWORD number;        // REG_DWORD data
};

inline constexpr size_t kRegistrationRecordCount = 48;
using RegistrationRecords = RegistrationRecord[kRegistrationRecordCount];

// The strings built from the install folder. The uninstall command is quoted:
// unquoted, a folder such as "C:\Program Files\Quillvane" would first be
// tried as "C:\Program.exe".
struct RegistrationStrings {
  FixedString<516> iconLocation;      // folder\chrome.exe,0
  FixedString<516> openCommand;       // "folder\chrome.exe" --single-argument %1
  FixedString<516> hideIconsCommand;  // "folder\chrome.exe" --hide-icons
  FixedString<516> showIconsCommand;  // "folder\chrome.exe" --show-icons
  FixedString<516> reinstallCommand;  // "folder\chrome.exe" --make-default-browser
  PathBuffer displayIcon;             // folder\chrome.exe
  FixedString<MAX_PATH + 22> uninstallCommand;  // "folder\uninstall.exe" --language=<tag>
  FixedString<MAX_PATH + 31> quietUninstallCommand;  // "folder\uninstall.exe" --language=<tag> --silent
};

// Builds every string from `targetPath`. False when one of them would not
// fit its buffer; `strings` then holds nothing to write.
[[nodiscard]] bool ComposeRegistrationStrings(const wchar_t* targetPath, RegistrationStrings* strings);

// Fills `records` with the 48 records in the order they are written. The
// texts point into `strings` and `targetPath`, which must outlive `records`.
void BuildRegistrationRecords(const wchar_t* targetPath, const RegistrationStrings& strings,
                              RegistrationRecords& records);

// Registers the browser installed in `targetPath` with Windows under the
// given roots. Keys and values it does not name are left alone; existing
// values are overwritten. A key that cannot be created loses only its own
// values, except the client key, without which nothing after the document
// class is written, and "SOFTWARE\RegisteredApplications", which is never
// created. A `targetPath` whose strings would not fit writes nothing.
// Reports nothing.
void WriteBrowserRegistration(const wchar_t* targetPath, HKEY registrationRoot, HKEY scopeRoot);
