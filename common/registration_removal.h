#pragma once

#include <windows.h>

#include "common/fixed_string.h"

// The two builds of the removal. The installer's leaves the document class
// "QuillvaneHTM" and the current user's uninstall entry in place; the
// uninstaller's deletes them too and notes an all-users installation.
enum class RemovalVariant { kInstaller, kUninstaller };

// The variant this program was built with (QV_UNINSTALLER_VARIANT).
extern const RemovalVariant kRemovalVariant;

// One key to delete: `path` below `root`.
struct KeyDeletion {
  HKEY root;
  PathBuffer path;
};

inline constexpr size_t kMaxDeletionsPerName = 25;
struct KeyDeletions {
  KeyDeletion keys[kMaxDeletionsPerName];
  size_t count;
};

// The keys that go with the client key `name` (at most 99 characters) found
// under `passRoot`, in the order they are deleted, each after its subkeys:
// the client key with the subkeys a registration writes, the class of that
// name, the document class "QuillvaneHTM" (uninstaller only) and, in the
// HKEY_LOCAL_MACHINE pass only, the class of that name under
// HKEY_CLASSES_ROOT.
void ListKeyDeletions(const wchar_t* name, HKEY passRoot, RemovalVariant variant,
                      KeyDeletions* deletions);

// Uninstaller only: 0 at start, set to 1 when the removal meets one of the
// product's client keys under HKEY_LOCAL_MACHINE, whatever its deletions do.
// Never reset.
extern int AllUsersInstallFound;

// Deletes every registration of the browser that an earlier installation
// left: each client key under "Software\Clients\StartMenuInternet" of the
// current user and of the machine whose name contains "Quillvane" or
// "Quilvane", with the keys ListKeyDeletions names, then the uninstall entry.
// Does nothing at all when neither root has that client list. Never deletes
// a value or any other key; an enumerated name of 100 characters or more
// ends that root's pass. Reports nothing.
// With `onlyRoot` (HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE), only that
// root's client keys and uninstall entry go: the uninstaller removing one
// of two installations leaves the other registered.
void RemoveBrowserRegistration(HKEY onlyRoot = nullptr);

// After RemoveBrowserRegistration(onlyRoot): whether a product client key
// or the uninstall entry it deletes is still there (a key it was denied, or
// one with a subkey it does not name), for the caller's exit code.
bool BrowserRegistrationRemains(HKEY onlyRoot = nullptr);

// Whether RemoveBrowserRegistration, run now, could delete every key it
// would delete: opens each of those keys that exists with the rights its
// deletion needs (DELETE, and KEY_SET_VALUE, which goes with it), in the
// same registry view, and closes it again.
// Returns ERROR_SUCCESS, or the first refusal (ERROR_ACCESS_DENIED when the
// user lacks the rights). Keys that do not exist are fine. Changes nothing.
// `onlyRoot` as for RemoveBrowserRegistration.
LONG CheckRegistrationRemovable(HKEY onlyRoot = nullptr);
