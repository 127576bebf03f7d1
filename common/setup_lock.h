#pragma once

#include <windows.h>

#include "common/unique_resource.h"

// One setup at a time: the installer, the one-file setup and the
// uninstaller's working run hold this mutex while they may change an
// installation. It lives in the global namespace, so that runs in other
// sessions and under other accounts (a deployment tool's system account, a
// second user logged on) see it too.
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
// mutex is created with a DACL that lets every account open it to wait on
// it (SYNCHRONIZE, MUTEX_MODIFY_STATE), and opened asking for just those
// rights, so a user's run can take a lock the system account made and
// released. A mutex this account may not open at all (ERROR_ACCESS_DENIED:
// made with a narrower DACL, by a program of before this one) exists only
// while some process has it open, and counts as held. On kAcquired the
// caller keeps `lock` for as long as it works; on the other results `lock`
// is empty.
SetupLockResult AcquireSetupLock(const wchar_t* name, SetupLock* lock, DWORD* error);

// Takes the lock for this run (AcquireSetupLock on kSetupMutexName) and logs
// how that went. False only when another run holds it, which is logged as
// "another setup or uninstall is running: nothing was changed". A lock that
// cannot be made at all lets the run go on: one setup at a time must not
// stop an install for want of resources; the log says so.
bool TakeSetupLockForRun(SetupLock* lock);
