/*
 * Writes the registry values that make Windows list an installed folder as a browser.
 * WriteBrowserRegistration composes the strings that depend on the folder, lays them with the
 * fixed texts into one table, and then walks the table from top to bottom with one open key at a
 * time. The order of the rows is therefore part of the logic: rows of one key must stand together,
 * and a client key that cannot be had ends the walk. The rows hold pointers, not copies, so the
 * composed strings must live until the last row is written.
 */
#include "installer/registration/browser_registration.h"

#include <wchar.h>

#include "common/client_name.h"
#include "common/texts.h"
#include "common/unique_resource.h"
#include "version.h"

namespace {

// The client key, the start-menu name and the registered-application value
// are spelled "Quilvane" (one l): earlier installations know the browser by
// that name, and the lookup and the removal test for it.
constexpr wchar_t kDocumentClass[] = L"QuillvaneHTM";
constexpr wchar_t kClientKey[] = L"SOFTWARE\\Clients\\StartMenuInternet\\Quilvane";
constexpr wchar_t kCapabilities[] = L"SOFTWARE\\Clients\\StartMenuInternet\\Quilvane\\Capabilities";
constexpr wchar_t kFileAssociations[] =
    L"SOFTWARE\\Clients\\StartMenuInternet\\Quilvane\\Capabilities\\FileAssociations";
constexpr wchar_t kStartMenu[] =
    L"SOFTWARE\\Clients\\StartMenuInternet\\Quilvane\\Capabilities\\StartMenu";
constexpr wchar_t kUrlAssociations[] =
    L"SOFTWARE\\Clients\\StartMenuInternet\\Quilvane\\Capabilities\\URLAssociations";
constexpr wchar_t kInstallInfo[] = L"SOFTWARE\\Clients\\StartMenuInternet\\Quilvane\\InstallInfo";
constexpr wchar_t kRegisteredApplications[] = L"SOFTWARE\\RegisteredApplications";

constexpr wchar_t kDocumentName[] = L"Quillvane HTML Document";
constexpr wchar_t kProductName[] = L"Quillvane";
// Has to match the last part of kClientKey: row 21 stores it as the client's name, and row 48 uses
// it as the name of the value that leads to the capabilities.
constexpr wchar_t kClientName[] = L"Quilvane";
constexpr wchar_t kDescription[] =
    L"Quillvane is a web browser targetting legacy versions of Windows and has various other "
    L"important features.";
// The leading empty wide literal turns a narrow version literal joined to it into a wide one:
// "1.2" would become L"1.2 R4".
constexpr wchar_t kDisplayVersion[] = L"" QV_VERSION_TEXT " R4";
// Stored as the data of row 48, never opened as a key here. It names the same key as
// kCapabilities, since the registry ignores case, and is relative to the root.
constexpr wchar_t kCapabilitiesPath[] = L"Software\\Clients\\StartMenuInternet\\Quilvane\\Capabilities";
// The uninstall entry takes its size in kilobytes, so this is about 244 MB; it is a fixed figure,
// not measured from the installed files.
constexpr DWORD kEstimatedSizeKb = 250000;

constexpr RecordRoot kClasses = RecordRoot::kClassesRoot;
constexpr RecordRoot kRegistration = RecordRoot::kRegistration;

// The null value name is what makes WriteRecord take its default-value branch; the text must not
// be null there, as its length is measured.
RegistrationRecord Default(RecordRoot root, const wchar_t* key, KeyUse keyUse, const wchar_t* subkey,
                           const wchar_t* text) {
  return {root, key, keyUse, subkey, nullptr, REG_SZ, text, 0};
}

// Fixes the registration root and kCreate, which is why row 48, with another root and another key
// use, is spelled out in full.
RegistrationRecord Text(const wchar_t* key, const wchar_t* value, const wchar_t* text) {
  return {RecordRoot::kRegistration, key, KeyUse::kCreate, nullptr, value, REG_SZ, text, 0};
}

// The text stays null, so WriteRecord must look at the type before it touches the text.
RegistrationRecord Number(const wchar_t* key, const wchar_t* value, DWORD number) {
  return {RecordRoot::kRegistration, key, KeyUse::kCreate, nullptr, value, REG_DWORD, nullptr, number};
}

// The arguments bring their own leading space: "C:\Q" with " --hide-icons" gives "C:\Q\chrome.exe"
// --hide-icons, with the quotes around the program alone. The chain stops at the first part that
// does not fit, leaving the command incomplete.
[[nodiscard]] bool ComposeBrowserCommand(const wchar_t* targetPath, const wchar_t* arguments,
                                         FixedString<516>* command) {
  return command->Assign(L"\"") && command->Append(targetPath) &&
         command->Append(L"\\chrome.exe\"") && command->Append(arguments);
}

// The root counts as well as the path. The comparison is exact, so a key spelled in two cases
// would be opened twice, which costs time but writes the same values.
bool SameKey(const RegistrationRecord& a, const RegistrationRecord& b) {
  return a.root == b.root && wcscmp(a.key, b.key) == 0;
}

HKEY RootHandle(RecordRoot root, HKEY registrationRoot, HKEY scopeRoot) {
  switch (root) {
    case RecordRoot::kClassesRoot:
      return HKEY_CLASSES_ROOT;
    case RecordRoot::kRegistration:
      return registrationRoot;
    case RecordRoot::kScope:
      break;
  }
  return scopeRoot;
}

// RegSetValueExW wants the size in bytes with the terminator included: "Quilvane" has 8
// characters, so (8 + 1) * 2 = 18.
DWORD StoredTextBytes(const wchar_t* text) {
  return static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t));
}

// The null value name is tested before the type, because default values go through another call
// that can also reach a subkey. That lets rows 1 to 3 share one open key although two of them
// write below it.
LONG WriteRecord(HKEY key, const RegistrationRecord& record) {
  if (record.value == nullptr) {
    // RegSetValueW takes the length without the terminator and stores it
    // with one.
    DWORD bytes = static_cast<DWORD>(wcslen(record.text) * sizeof(wchar_t));
    return RegSetValueW(key, record.subkey, REG_SZ, record.text, bytes);
  }
  if (record.type == REG_DWORD) {
    return RegSetValueExW(key, record.value, 0, REG_DWORD,
                          reinterpret_cast<const BYTE*>(&record.number), sizeof(record.number));
  }
  return RegSetValueExW(key, record.value, 0, REG_SZ, reinterpret_cast<const BYTE*>(record.text),
                        StoredTextBytes(record.text));
}

}  // namespace

// Each buffer is assigned before it is appended to, and the quiet command is built last because it
// copies the finished uninstall command. Its buffer is 9 characters larger, the length of "
// --silent", so it fits whenever the uninstall command does. After a failure the earlier strings
// are filled and the later ones are not.
bool ComposeRegistrationStrings(const wchar_t* targetPath, RegistrationStrings* strings) {
  return strings->iconLocation.Assign(targetPath) &&
         strings->iconLocation.Append(L"\\chrome.exe,0") &&
         ComposeBrowserCommand(targetPath, L" --single-argument %1", &strings->openCommand) &&
         ComposeBrowserCommand(targetPath, L" --hide-icons", &strings->hideIconsCommand) &&
         ComposeBrowserCommand(targetPath, L" --show-icons", &strings->showIconsCommand) &&
         ComposeBrowserCommand(targetPath, L" --make-default-browser", &strings->reinstallCommand) &&
         strings->displayIcon.Assign(targetPath) && strings->displayIcon.Append(L"\\chrome.exe") &&
         strings->uninstallCommand.Assign(L"\"") && strings->uninstallCommand.Append(targetPath) &&
         strings->uninstallCommand.Append(L"\\uninstall.exe\" ") &&
         strings->uninstallCommand.Append(ChosenLanguageSwitch()) &&
         strings->quietUninstallCommand.Assign(strings->uninstallCommand.Get()) &&
         strings->quietUninstallCommand.Append(L" --silent");
}

void BuildRegistrationRecords(const wchar_t* targetPath, const RegistrationStrings& strings,
                              RegistrationRecords& records) {
  const wchar_t* icon = strings.iconLocation.Get();
  const wchar_t* open = strings.openCommand.Get();
  const KeyUse create = KeyUse::kCreate;
  // Rows 7 to 9 all carry this, but only row 7's is consulted, since the key is asked for once.
  const KeyUse clientKeyUse = KeyUse::kCreateOrStop;
  const RegistrationRecord table[] = {
      /*  1 */ Default(kClasses, kDocumentClass, create, nullptr, kDocumentName),
      /*  2 */ Default(kClasses, kDocumentClass, create, L"DefaultIcon", icon),
      /*  3 */ Default(kClasses, kDocumentClass, create, L"shell\\open\\command", open),
      /*  4 */ Default(kRegistration, kDocumentClassPath, create, nullptr, kDocumentName),
      /*  5 */ Default(kRegistration, kDocumentClassPath, create, L"DefaultIcon", icon),
      /*  6 */ Default(kRegistration, kDocumentClassPath, create, L"shell\\open\\command", open),
      /*  7 */ Default(kRegistration, kClientKey, clientKeyUse, nullptr, kProductName),
      /*  8 */ Default(kRegistration, kClientKey, clientKeyUse, L"shell\\open\\command", open),
      /*  9 */ Default(kRegistration, kClientKey, clientKeyUse, L"DefaultIcon", icon),
      /* 10 */ Text(kCapabilities, L"ApplicationDescription", kDescription),
      /* 11 */ Text(kCapabilities, L"ApplicationIcon", icon),
      /* 12 */ Text(kCapabilities, L"ApplicationName", kProductName),
      /* 13 */ Text(kFileAssociations, L".htm", kDocumentClass),
      /* 14 */ Text(kFileAssociations, L".html", kDocumentClass),
      /* 15 */ Text(kFileAssociations, L".pdf", kDocumentClass),
      /* 16 */ Text(kFileAssociations, L".shtml", kDocumentClass),
      /* 17 */ Text(kFileAssociations, L".svg", kDocumentClass),
      /* 18 */ Text(kFileAssociations, L".webp", kDocumentClass),
      /* 19 */ Text(kFileAssociations, L".xht", kDocumentClass),
      /* 20 */ Text(kFileAssociations, L".xhtml", kDocumentClass),
      /* 21 */ Text(kStartMenu, L"StartMenuInternet", kClientName),
      /* 22 */ Text(kUrlAssociations, L"http", kDocumentClass),
      /* 23 */ Text(kUrlAssociations, L"https", kDocumentClass),
      /* 24 */ Text(kUrlAssociations, L"irc", kDocumentClass),
      /* 25 */ Text(kUrlAssociations, L"mailto", kDocumentClass),
      /* 26 */ Text(kUrlAssociations, L"mms", kDocumentClass),
      /* 27 */ Text(kUrlAssociations, L"news", kDocumentClass),
      /* 28 */ Text(kUrlAssociations, L"nntp", kDocumentClass),
      /* 29 */ Text(kUrlAssociations, L"sms", kDocumentClass),
      /* 30 */ Text(kUrlAssociations, L"smsto", kDocumentClass),
      /* 31 */ Text(kUrlAssociations, L"snews", kDocumentClass),
      /* 32 */ Text(kUrlAssociations, L"tel", kDocumentClass),
      /* 33 */ Text(kUrlAssociations, L"urn", kDocumentClass),
      /* 34 */ Text(kUrlAssociations, L"webcal", kDocumentClass),
      /* 35 */ Text(kInstallInfo, L"HideIconsCommand", strings.hideIconsCommand.Get()),
      /* 36 */ Text(kInstallInfo, L"ShowIconsCommand", strings.showIconsCommand.Get()),
      /* 37 */ Text(kInstallInfo, L"ReinstallCommand", strings.reinstallCommand.Get()),
      /* 38 */ Number(kInstallInfo, L"IconsVisible", 1),
      /* 39 */ Text(kUninstallEntryPath, L"DisplayIcon", strings.displayIcon.Get()),
      /* 40 */ Text(kUninstallEntryPath, L"DisplayName", kProductName),
      /* 41 */ Text(kUninstallEntryPath, L"InstallLocation", targetPath),
      /* 42 */ Number(kUninstallEntryPath, L"NoModify", 1),
      /* 43 */ Number(kUninstallEntryPath, L"NoRepair", 1),
      /* 44 */ Number(kUninstallEntryPath, L"EstimatedSize", kEstimatedSizeKb),
      /* 45 */ Text(kUninstallEntryPath, L"DisplayVersion", kDisplayVersion),
      /* 46 */ Text(kUninstallEntryPath, L"UninstallString", strings.uninstallCommand.Get()),
      /* 47 */ Text(kUninstallEntryPath, L"QuietUninstallString", strings.quietUninstallCommand.Get()),
      /* 48 */ {RecordRoot::kScope, kRegisteredApplications, KeyUse::kOpenExisting, nullptr,
                kClientName, REG_SZ, kCapabilitiesPath, 0},
  };
  // Without this check the loop below would silently drop the rows of a longer table and read past
  // the end of a shorter one.
  static_assert(sizeof(table) / sizeof(table[0]) == kRegistrationRecordCount, "one row a record");
  for (size_t i = 0; i < kRegistrationRecordCount; ++i) records[i] = table[i];
}

void WriteBrowserRegistration(const wchar_t* targetPath, HKEY registrationRoot, HKEY scopeRoot) {
  // A registration that names a cut path would send Windows to some other
  // folder.
  RegistrationStrings strings;
  // Leaves before any key is touched, so a folder that is too long never results in half a
  // registration.
  if (!ComposeRegistrationStrings(targetPath, &strings)) return;
  RegistrationRecords records;
  BuildRegistrationRecords(targetPath, strings, records);

  // Each key is had once, by the first record that names it; its records
  // follow it in the table. Without the rights to the machine's classes (no
  // elevation, Vista and later) the document class under HKEY_CLASSES_ROOT
  // is only skipped: the copy under the registration root is the one the
  // user's classes show, and the installation must still be found again.
  UniqueHkey key;
  // Names the record that asked for the current key. It stays set when the key could not be had,
  // so the other rows of that key do not ask again.
  const RegistrationRecord* keyRecord = nullptr;
  for (const RegistrationRecord& record : records) {
    if (keyRecord == nullptr || !SameKey(*keyRecord, record)) {
      keyRecord = &record;
      HKEY root = RootHandle(record.root, registrationRoot, scopeRoot);
      LONG result = record.keyUse == KeyUse::kOpenExisting ? RegOpenKeyW(root, record.key, key.put())
                                                           : RegCreateKeyW(root, record.key, key.put());
      if (result != ERROR_SUCCESS) {
        // Leaves `key` empty, which is what the test below uses to skip the rows of this key.
        key.reset();
        // When row 7 fails here, rows 1 to 6 have already been tried and rows 8 to 48 are not
        // written.
        if (record.keyUse == KeyUse::kCreateOrStop) return;
      }
    }
    // If row 1's key is refused, rows 2 and 3 are skipped here as well; row 4 names another root
    // and so asks for a key again.
    if (!key) continue;
    // A value that cannot be written is lost alone; the install still counts.
    (void)WriteRecord(key.get(), record);
  }
}
