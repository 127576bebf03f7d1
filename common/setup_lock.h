#pragma once

#include <windows.h>

#include "common/fixed_string.h"
#include "common/unique_resource.h"

// One setup at a time: the installer, the one-file setup and the
// uninstaller's working run hold this mutex while they may change an
// installation. It lives in the global namespace, so that runs in other
// sessions see it too. Any account can make an object of that name, so it
// counts only when it is a mutex this run can open whose owner (its
// creator's account) may install as this run does: this account, the
// Administrators or SYSTEM. Another account's mutex, one that shuts this
// run out, or another kind of object is logged and passed by: no ordinary
// account can hold every install off. The installation's own lock file
// (TakeInstallationLock) keeps two runs of any accounts off one folder.
inline constexpr wchar_t kSetupMutexName[] = L"Global\\QuillvaneSetupRunning";

// Releases and closes an owned mutex.
struct OwnedMutexTraits {
  using Type = HANDLE;
  static HANDLE Invalid() { return nullptr; }
  static void Close(HANDLE mutex) {
    ReleaseMutex(mutex);
    CloseHandle(mutex);
  }
};
using SetupLock = UniqueResource<OwnedMutexTraits>;

enum class SetupLockResult {
  kAcquired,  // `lock` holds the mutex (also when its last holder was killed)
  kHeld,      // another run holds it: change nothing
  kFailed,    // the mutex could not be made for another reason; the error is in `*error`
};

// Opens or creates the mutex named `name` and takes it without waiting. The
// mutex is created with a DACL that lets SYSTEM, the Administrators and this
// account use it, nobody else. kAcquired also when the mutex does not count
// (another account's, one this run may not open, another kind of object):
// `lock` is then empty and `*error` says why (ERROR_ACCESS_DENIED,
// ERROR_INVALID_HANDLE, ERROR_INVALID_OWNER). On kAcquired with a mutex the
// caller keeps `lock` for as long as it works; on the other results `lock`
// is empty.
SetupLockResult AcquireSetupLock(const wchar_t* name, SetupLock* lock, DWORD* error);

// Takes the lock for this run (AcquireSetupLock on kSetupMutexName) and logs
// how that went. False only when another run holds it, which is logged as
// "another setup or uninstall is running: nothing was changed". A lock that
// cannot be made at all lets the run go on: one setup at a time must not
// stop an install for want of resources; the log says so.
bool TakeSetupLockForRun(SetupLock* lock);

// The lock of one installation: the hidden file "<folder>.qvsetup-lock"
// beside it, made new with setup's rights (MakeSetupFileRights), opened
// without sharing and deleted when closed, so
// that only one run at a time, of any account, can hold it, and only
// accounts that may write beside the folder (those who may install there)
// at all. A file already at that name counts only when its owner may
// install as this run does (InstallationLockOwnerCounts): held, it is
// another run's lock; not held, an earlier run's, deleted and made anew.
// Another account's file there (anyone who may create files in the folder
// above can make one and hold it open), and a link or a file of more names
// than one (a second name of an installed file), are logged and passed by,
// never waited for, held or deleted; and no open here waits on an oplock.
struct InstallationLockTraits {
  using Type = HANDLE;
  static HANDLE Invalid() { return INVALID_HANDLE_VALUE; }
  static void Close(HANDLE file) { CloseHandle(file); }
};
using InstallationLock = UniqueResource<InstallationLockTraits>;
inline constexpr wchar_t kLockSuffix[] = L".qvsetup-lock";

// Whether a lock file whose owner is `owner` is one of those who may
// install as this run does: this account, the Administrators or SYSTEM.
bool InstallationLockOwnerCounts(PSID owner);

// Takes the lock of the installation at `folder` and logs how that went.
// False only when another run holds it. A folder whose parent does not
// exist yet, or one this account may not write beside, goes on without
// (the checks of the install stop what may not go on).
bool TakeInstallationLock(const wchar_t* folder, InstallationLock* lock);

// The rights of the files setup makes beside a target (the installation's
// lock, the marker of a staged switch), where other accounts may create
// files: SYSTEM, the Administrators and, for a run that is not `elevated`,
// the account `user` may do anything with them; nobody else anything, and
// nothing is inherited from the folder. As SDDL into `sddl`; false when it
// does not fit or `user` cannot be written.
using RightsText = FixedString<256>;
[[nodiscard]] bool ComposeSetupFileRights(bool elevated, PSID user, RightsText* sddl);

// The same for this run (RunsElevated, the token's user) as a security
// descriptor in `*rights`; false when it cannot be made.
[[nodiscard]] bool MakeSetupFileRights(LocalMemory* rights);

// Tests only: the owner every lock file is read as having (null: its own),
// since Wine keeps no owner on files but the running account's.
void SetLockFileOwnerForTesting(PSID owner);
