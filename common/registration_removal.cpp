#include "common/registration_removal.h"

#include <wchar.h>

#include "common/client_name.h"
#include "common/registry_view.h"
#include "common/unique_resource.h"

#if defined(QV_UNINSTALLER_VARIANT) && QV_UNINSTALLER_VARIANT
extern const RemovalVariant kRemovalVariant = RemovalVariant::kUninstaller;
int AllUsersInstallFound = 0;
#else
extern const RemovalVariant kRemovalVariant = RemovalVariant::kInstaller;
#endif

namespace {

// Names of 100 characters or more end a pass: they do not fit.
constexpr DWORD kNameCapacity = 100;

enum class Group { kClient, kNamedClass, kDocumentClass, kRootClasses };

// Path = prefix, the client key's name when `withName`, suffix.
struct DeletionRow {
  Group group;
  const wchar_t* prefix;
  bool withName;
  const wchar_t* suffix;
};

constexpr wchar_t kClientPrefix[] = L"SOFTWARE\\Clients\\StartMenuInternet\\";
constexpr wchar_t kClassPrefix[] = L"Software\\Classes\\";

// "Startmenu": the registry compares names without regard to case, so it
// still meets the "StartMenu" key a registration writes.
constexpr DeletionRow kDeletionRows[] = {
    /*  1 */ {Group::kClient, kClientPrefix, true, L"\\Capabilities\\FileAssociations"},
    /*  2 */ {Group::kClient, kClientPrefix, true, L"\\Capabilities\\Startmenu"},
    /*  3 */ {Group::kClient, kClientPrefix, true, L"\\Capabilities\\URLAssociations"},
    /*  4 */ {Group::kClient, kClientPrefix, true, L"\\Capabilities"},
    /*  5 */ {Group::kClient, kClientPrefix, true, L"\\DefaultIcon"},
    /*  6 */ {Group::kClient, kClientPrefix, true, L"\\InstallInfo"},
    /*  7 */ {Group::kClient, kClientPrefix, true, L"\\shell\\open\\command"},
    /*  8 */ {Group::kClient, kClientPrefix, true, L"\\shell\\open"},
    /*  9 */ {Group::kClient, kClientPrefix, true, L"\\shell"},
    /* 10 */ {Group::kClient, kClientPrefix, true, L""},
    /* 11 */ {Group::kNamedClass, kClassPrefix, true, L"\\DefaultIcon"},
    /* 12 */ {Group::kNamedClass, kClassPrefix, true, L"\\shell\\open\\command"},
    /* 13 */ {Group::kNamedClass, kClassPrefix, true, L"\\shell\\open"},
    /* 14 */ {Group::kNamedClass, kClassPrefix, true, L"\\shell"},
    /* 15 */ {Group::kNamedClass, kClassPrefix, true, L""},
    /* 16 */ {Group::kDocumentClass, kDocumentClassPath, false, L"\\DefaultIcon"},
    /* 17 */ {Group::kDocumentClass, kDocumentClassPath, false, L"\\shell\\open\\command"},
    /* 18 */ {Group::kDocumentClass, kDocumentClassPath, false, L"\\shell\\open"},
    /* 19 */ {Group::kDocumentClass, kDocumentClassPath, false, L"\\shell"},
    /* 20 */ {Group::kDocumentClass, kDocumentClassPath, false, L""},
    /* 21 */ {Group::kRootClasses, L"", true, L"\\DefaultIcon"},
    /* 22 */ {Group::kRootClasses, L"", true, L"\\shell\\open\\command"},
    /* 23 */ {Group::kRootClasses, L"", true, L"\\shell\\open"},
    /* 24 */ {Group::kRootClasses, L"", true, L"\\shell"},
    /* 25 */ {Group::kRootClasses, L"", true, L""},
};
static_assert(sizeof(kDeletionRows) / sizeof(kDeletionRows[0]) == kMaxDeletionsPerName,
              "one row a key");

bool RowApplies(Group group, HKEY passRoot, RemovalVariant variant) {
  switch (group) {
    case Group::kClient:
    case Group::kNamedClass:
      return true;
    case Group::kDocumentClass:
      return variant == RemovalVariant::kUninstaller;
    case Group::kRootClasses:
      return passRoot == HKEY_LOCAL_MACHINE;
  }
  return false;
}

void NoteClientKeyFound(HKEY passRoot) {
#if defined(QV_UNINSTALLER_VARIANT) && QV_UNINSTALLER_VARIANT
  if (passRoot == HKEY_LOCAL_MACHINE) AllUsersInstallFound = 1;
#else
  (void)passRoot;  // the installer keeps no such note
#endif
}

// One root's pass over its client list.
void RemoveClientKeys(HKEY clientList, HKEY passRoot) {
  FixedString<kNameCapacity> name;
  FixedString<kNameCapacity> handled;  // the last name whose keys were deleted
  DWORD index = 0;
  for (;;) {
    DWORD length = kNameCapacity;
    if (RegEnumKeyExW(clientList, index, name.Data(), &length, nullptr, nullptr, nullptr,
                      nullptr) != ERROR_SUCCESS) {
      return;
    }
    name.Sync();
    // Once a client key is gone the next one moves into its place, so the
    // same index is read again. A key still there after its deletions (no
    // rights to it, or a subkey the rows do not name) would be met for
    // ever: it is passed.
    if (!handled.Empty() && wcscmp(name.Get(), handled.Get()) == 0) {
      handled.Clear();
      ++index;
      continue;
    }
    if (!IsProductClientName(name.Get())) {
      ++index;
      continue;
    }
    NoteClientKeyFound(passRoot);
    KeyDeletions deletions;
    ListKeyDeletions(name.Get(), passRoot, kRemovalVariant, &deletions);
    for (size_t i = 0; i < deletions.count; ++i) {
      // A key that is missing, still has a subkey or is denied changes
      // nothing; the rows after it are still tried.
      (void)DeleteKeyInView(deletions.keys[i].root, deletions.keys[i].path.Get());
    }
    (void)handled.Assign(name.Get());  // same capacity: always fits
  }
}

// Opens the client list of each root for reading (of `onlyRoot` alone when
// it is not null), in the view the registration is written in; a root
// without one gets no handle. False when neither has one.
bool OpenClientLists(UniqueHkey* userList, UniqueHkey* machineList, HKEY onlyRoot) {
  if (onlyRoot != HKEY_LOCAL_MACHINE &&
      RegOpenKeyExW(HKEY_CURRENT_USER, kClientListPath, 0, KEY_READ | MachineViewFlag(HKEY_CURRENT_USER),
                    userList->put()) != ERROR_SUCCESS) {
    (void)userList->release();  // a failed open leaves no key to close
  }
  if (onlyRoot != HKEY_CURRENT_USER &&
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, kClientListPath, 0, KEY_READ | MachineViewFlag(HKEY_LOCAL_MACHINE),
                    machineList->put()) != ERROR_SUCCESS) {
    (void)machineList->release();  // a failed open leaves no key to close
  }
  return *userList || *machineList;
}

// Opens `path` below `root` with the right its deletion needs; a missing
// key is nothing to delete. KEY_SET_VALUE is asked too: the standard rights
// give a user both or neither on a product key, and some systems (Wine)
// enforce only write rights on keys.
LONG CheckDeletable(HKEY root, const wchar_t* path) {
  UniqueHkey key;
  LONG opened =
      RegOpenKeyExW(root, path, 0, DELETE | KEY_SET_VALUE | MachineViewFlag(root), key.put());
  if (opened == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  return opened;
}

// One root's pass as RemoveClientKeys makes it, opening instead of deleting.
LONG CheckClientKeys(HKEY clientList, HKEY passRoot) {
  FixedString<kNameCapacity> name;
  for (DWORD index = 0;; ++index) {
    DWORD length = kNameCapacity;
    if (RegEnumKeyExW(clientList, index, name.Data(), &length, nullptr, nullptr, nullptr,
                      nullptr) != ERROR_SUCCESS) {
      return ERROR_SUCCESS;
    }
    name.Sync();
    if (!IsProductClientName(name.Get())) continue;
    KeyDeletions deletions;
    ListKeyDeletions(name.Get(), passRoot, kRemovalVariant, &deletions);
    for (size_t i = 0; i < deletions.count; ++i) {
      LONG result = CheckDeletable(deletions.keys[i].root, deletions.keys[i].path.Get());
      if (result != ERROR_SUCCESS) return result;
    }
  }
}

}  // namespace

LONG CheckRegistrationRemovable(HKEY onlyRoot) {
  UniqueHkey userList;
  UniqueHkey machineList;
  // The removal then deletes nothing at all.
  if (!OpenClientLists(&userList, &machineList, onlyRoot)) return ERROR_SUCCESS;

  LONG result = ERROR_SUCCESS;
  if (userList) result = CheckClientKeys(userList.get(), HKEY_CURRENT_USER);
  if (result == ERROR_SUCCESS && machineList) {
    result = CheckClientKeys(machineList.get(), HKEY_LOCAL_MACHINE);
  }
  if (result == ERROR_SUCCESS && onlyRoot != HKEY_CURRENT_USER) {
    result = CheckDeletable(HKEY_LOCAL_MACHINE, kUninstallEntryPath);
  }
  if (result == ERROR_SUCCESS && kRemovalVariant == RemovalVariant::kUninstaller &&
      onlyRoot != HKEY_LOCAL_MACHINE) {
    result = CheckDeletable(HKEY_CURRENT_USER, kUninstallEntryPath);
  }
  return result;
}

void ListKeyDeletions(const wchar_t* name, HKEY passRoot, RemovalVariant variant,
                      KeyDeletions* deletions) {
  deletions->count = 0;
  for (const DeletionRow& row : kDeletionRows) {
    if (!RowApplies(row.group, passRoot, variant)) continue;
    KeyDeletion& key = deletions->keys[deletions->count];
    key.root = row.group == Group::kRootClasses ? HKEY_CLASSES_ROOT : passRoot;
    // A path that does not fit is not deleted at all: its cut form could
    // name another key.
    if (!key.path.Assign(row.prefix)) continue;
    if (row.withName && !key.path.Append(name)) continue;
    if (!key.path.Append(row.suffix)) continue;
    ++deletions->count;
  }
}

void RemoveBrowserRegistration(HKEY onlyRoot) {
  UniqueHkey userList;
  UniqueHkey machineList;
  // Neither root ever held a registration: leave even the uninstall entry.
  if (!OpenClientLists(&userList, &machineList, onlyRoot)) return;

  if (userList) RemoveClientKeys(userList.get(), HKEY_CURRENT_USER);
  if (machineList) RemoveClientKeys(machineList.get(), HKEY_LOCAL_MACHINE);

  if (onlyRoot != HKEY_CURRENT_USER) {
    (void)DeleteKeyInView(HKEY_LOCAL_MACHINE, kUninstallEntryPath);  // missing or denied: nothing to do
  }
  if (kRemovalVariant == RemovalVariant::kUninstaller && onlyRoot != HKEY_LOCAL_MACHINE) {
    (void)DeleteKeyInView(HKEY_CURRENT_USER, kUninstallEntryPath);
  }
  userList.reset();
  machineList.reset();
}

bool BrowserRegistrationRemains(HKEY onlyRoot) {
  const HKEY roots[] = {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE};
  for (HKEY root : roots) {
    if (onlyRoot != nullptr && root != onlyRoot) continue;
    if (root == HKEY_CURRENT_USER && kRemovalVariant != RemovalVariant::kUninstaller) continue;
    UniqueHkey entry;
    if (RegOpenKeyExW(root, kUninstallEntryPath, 0, KEY_READ | MachineViewFlag(root), entry.put()) ==
        ERROR_SUCCESS) {
      return true;
    }
    UniqueHkey list;
    if (RegOpenKeyExW(root, kClientListPath, 0, KEY_READ | MachineViewFlag(root), list.put()) != ERROR_SUCCESS) {
      continue;
    }
    FixedString<kNameCapacity> name;
    for (DWORD index = 0;; ++index) {
      DWORD length = kNameCapacity;
      if (RegEnumKeyExW(list.get(), index, name.Data(), &length, nullptr, nullptr, nullptr, nullptr) !=
          ERROR_SUCCESS) {
        break;
      }
      name.Sync();
      if (IsProductClientName(name.Get())) return true;
    }
  }
  return false;
}
