#include "common/setup_lock.h"

#include "common/event_log.h"

#include <aclapi.h>
#include <sddl.h>

#include "common/fixed_string.h"
#include "common/folder_tree.h"
#include "common/unlocked_open.h"

namespace {

// The security of a mutex this run makes: SYSTEM, the Administrators and
// this account may use it; nobody else may open it at all.
class MutexSecurity {
 public:
  MutexSecurity() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    alignas(8) BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD needed = 0;
    BOOL got = GetTokenInformation(token, TokenUser, buffer, sizeof(buffer), &needed);
    CloseHandle(token);
    wchar_t* sidText = nullptr;
    if (!got || !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sidText)) return;
    LocalMemory sidOwner;
    sidOwner.memory = sidText;
    FixedString<256> sddl;
    if (!sddl.Assign(L"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;") || !sddl.Append(sidText) || !sddl.Append(L")")) return;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.Get(), SDDL_REVISION_1, &descriptor_.memory,
                                                              nullptr)) {
      return;
    }
    attributes_ = {sizeof(attributes_), descriptor_.memory, FALSE};
    ready_ = true;
  }
  // Null when it could not be built: the mutex then gets the default DACL.
  SECURITY_ATTRIBUTES* Get() { return ready_ ? &attributes_ : nullptr; }

 private:
  LocalMemory descriptor_;
  SECURITY_ATTRIBUTES attributes_ = {};
  bool ready_ = false;
};

// The account that made an object, as text for the log ("S-1-5-18
// (NT AUTHORITY\SYSTEM)"), into `text`.
void DescribeOwner(PSID owner, FixedString<256>* text) {
  text->Clear();
  wchar_t* sidText = nullptr;
  if (owner == nullptr || !ConvertSidToStringSidW(owner, &sidText)) return;
  LocalMemory sidOwner;
  sidOwner.memory = sidText;
  (void)text->Assign(sidText);
  wchar_t name[128], domain[128];
  DWORD nameLength = 128, domainLength = 128;
  SID_NAME_USE use;
  if (LookupAccountSidW(nullptr, owner, name, &nameLength, domain, &domainLength, &use)) {
    (void)(text->Append(L" (") && text->Append(domain) && text->Append(L"\\") && text->Append(name) &&
           text->Append(L")"));
  }
}

// Whether the mutex's owner may install as this run does: this account, or
// the Administrators or SYSTEM. Logs the owner.
bool MutexOwnerCounts(HANDLE mutex) {
  PSID owner = nullptr;
  LocalMemory descriptor;
  if (GetSecurityInfo(mutex, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                      &descriptor.memory) != ERROR_SUCCESS) {
    return false;
  }
  // Windows gives every named object an owner (the creator's default
  // owner); only Wine makes them without: no account's, so none to fear.
  if (owner == nullptr) {
    LogEvent(L"the setup mutex has no owner");
    return true;
  }
  FixedString<256> who;
  DescribeOwner(owner, &who);
  LogEvent(L"the setup mutex was made by ", who.Empty() ? L"an account that cannot be named" : who.Get());
  // An administrator's or the system account's setup counts for a user's
  // run too: it may be changing the same installation.
  return IsThisRunsOwner(owner, false);
}

}  // namespace

SetupLockResult AcquireSetupLock(const wchar_t* name, SetupLock* lock, DWORD* error) {
  lock->reset();
  *error = ERROR_SUCCESS;
  constexpr DWORD kRights = SYNCHRONIZE | MUTEX_MODIFY_STATE | READ_CONTROL;
  HANDLE mutex = OpenMutexW(kRights, FALSE, name);
  if (mutex == nullptr && GetLastError() == ERROR_FILE_NOT_FOUND) {
    MutexSecurity security;
    mutex = CreateMutexW(security.Get(), FALSE, name);
  }
  if (mutex == nullptr) {
    *error = GetLastError();
    // Shut out, or another kind of object of that name: not a lock of
    // those who may install, and no reason to stop.
    if (*error == ERROR_ACCESS_DENIED || *error == ERROR_INVALID_HANDLE) return SetupLockResult::kAcquired;
    return SetupLockResult::kFailed;
  }
  if (!MutexOwnerCounts(mutex)) {
    CloseHandle(mutex);
    *error = ERROR_INVALID_OWNER;
    return SetupLockResult::kAcquired;
  }
  DWORD wait = WaitForSingleObject(mutex, 0);
  // Abandoned: the last holder ended without releasing it (killed, or cut
  // off by a log-off); the mutex is this run's now.
  if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) {
    lock->reset(mutex);
    return SetupLockResult::kAcquired;
  }
  *error = wait == WAIT_TIMEOUT ? ERROR_ALREADY_EXISTS : GetLastError();
  CloseHandle(mutex);
  return wait == WAIT_TIMEOUT ? SetupLockResult::kHeld : SetupLockResult::kFailed;
}

bool TakeSetupLockForRun(SetupLock* lock) {
  DWORD error = ERROR_SUCCESS;
  SetupLockResult locked = AcquireSetupLock(kSetupMutexName, lock, &error);
  LogResult(L"taking the setup lock", locked == SetupLockResult::kAcquired && !*lock ? ERROR_SUCCESS : error);
  if (locked == SetupLockResult::kHeld) {
    LogEvent(L"another setup or uninstall is running: nothing was changed");
    return false;
  }
  if (locked == SetupLockResult::kAcquired && !*lock) {
    LogEvent(error == ERROR_INVALID_OWNER ? L"the setup mutex is another account's: it does not count"
                                          : L"the setup mutex's name is taken by what this run may not use: "
                                            L"it does not count");
  }
  if (locked == SetupLockResult::kFailed) LogEvent(L"going on without the setup lock");
  return true;
}

bool InstallationLockOwnerCounts(PSID owner) { return IsThisRunsOwner(owner, false); }

bool ComposeSetupFileRights(bool elevated, PSID user, RightsText* sddl) {
  // What an elevated run's log gets too: SYSTEM and the Administrators.
  if (!sddl->Assign(kElevatedLogRights)) return false;
  if (elevated) return true;
  wchar_t* sidText = nullptr;
  if (user == nullptr || !ConvertSidToStringSidW(user, &sidText)) return false;
  LocalMemory sidOwner;
  sidOwner.memory = sidText;
  return sddl->Append(L"(A;;FA;;;") && sddl->Append(sidText) && sddl->Append(L")");
}

bool MakeSetupFileRights(LocalMemory* rights) {
  HANDLE rawToken = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &rawToken)) return false;
  UniqueHandle token(rawToken);
  alignas(8) BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD needed = 0;
  if (!GetTokenInformation(token.get(), TokenUser, buffer, sizeof(buffer), &needed)) return false;
  RightsText sddl;
  return ComposeSetupFileRights(RunsElevated(), reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sddl) &&
         ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.Get(), SDDL_REVISION_1, &rights->memory, nullptr);
}

namespace {

PSID g_lockOwnerForTesting = nullptr;

// The owner of the file open as `file` (with READ_CONTROL) into `*owner`,
// kept in `*descriptor`.
bool ReadLockFileOwner(HANDLE file, PSID* owner, LocalMemory* descriptor) {
  if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, owner, nullptr, nullptr, nullptr,
                      &descriptor->memory) != ERROR_SUCCESS) {
    return false;
  }
  if (g_lockOwnerForTesting != nullptr) *owner = g_lockOwnerForTesting;
  return true;
}

// How the lock file at `path` was found.
enum class LockFound {
  kTaken,     // `lock` holds it
  kHeld,      // a run of an account that may install here holds it
  kStranger,  // another account's file, or one that cannot be looked at: no lock
  kGone,      // it went between two opens: try again
  kFailed,    // it could not be made; `*error` says why
};

// A file this run holds as the lock: a plain file with one name. A link or
// a file of more names opened here is the link or that one name itself; it
// is no lock, and its name alone goes when the handle closes.
bool IsPlainLockFile(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info;
  return GetFileInformationByHandle(file, &info) &&
         (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0 &&
         info.nNumberOfLinks == 1;
}

// Every open here goes through OpenUnlocked (never a link's target, never
// a wait on an oplock: the folder beside the target may be one every user
// can write). A file made new is this run's; one that is there already
// counts only when its owner may install as this run does, and only then
// is it opened as the lock (and deleted on close): another account's file
// is neither waited for, nor held, nor deleted.
LockFound OpenLockFile(const wchar_t* path, InstallationLock* lock, DWORD* error) {
  constexpr ACCESS_MASK kLockAccess = GENERIC_READ | GENERIC_WRITE | DELETE;
  constexpr ULONG kLockOptions = FILE_NON_DIRECTORY_FILE | FILE_DELETE_ON_CLOSE;
  // Nobody but those who may install here can open it: no stranger can
  // hold open one that a power cut left.
  LocalMemory rights;
  if (!MakeSetupFileRights(&rights)) {
    *error = GetLastError() != ERROR_SUCCESS ? GetLastError() : ERROR_INVALID_SECURITY_DESCR;
    return LockFound::kFailed;
  }
  UniqueFile file;
  *error = OpenUnlocked(nullptr, path, kLockAccess, 0, kNtFileCreate, kLockOptions, &file, rights.memory,
                        FILE_ATTRIBUTE_HIDDEN);
  if (*error == ERROR_SUCCESS) {
    lock->reset(file.release());
    return LockFound::kTaken;
  }
  if (*error != ERROR_ALREADY_EXISTS && *error != ERROR_FILE_EXISTS) return LockFound::kFailed;
  // Its owner, through an open that no holder's sharing refuses (it reads
  // no data).
  UniqueFile looked;
  *error = OpenUnlocked(nullptr, path, READ_CONTROL | FILE_READ_ATTRIBUTES,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, kNtFileOpen, FILE_NON_DIRECTORY_FILE,
                        &looked);
  if (*error == ERROR_FILE_NOT_FOUND) return LockFound::kGone;
  if (*error != ERROR_SUCCESS) return LockFound::kStranger;
  // A link, or a second name of a file made elsewhere (an installed file
  // the Administrators own, which a user may link to and hold open), is no
  // lock whoever owns it: known through this first handle, before anything
  // can count as held.
  if (!IsPlainLockFile(looked.get())) {
    LogEvent(L"the installation's lock file is a link or has more names than one");
    *error = ERROR_CANT_ACCESS_FILE;
    return LockFound::kStranger;
  }
  PSID owner = nullptr;
  LocalMemory descriptor;
  if (!ReadLockFileOwner(looked.get(), &owner, &descriptor)) {
    *error = ERROR_INVALID_OWNER;
    return LockFound::kStranger;
  }
  FixedString<256> who;
  DescribeOwner(owner, &who);
  LogEvent(L"the installation's lock file was made by ", who.Empty() ? L"an account that cannot be named" : who.Get());
  if (!InstallationLockOwnerCounts(owner)) {
    *error = ERROR_INVALID_OWNER;
    return LockFound::kStranger;
  }
  // Left by a run of such an account that ended without closing it (a
  // power cut). Opened without sharing and without deletion on close, its
  // owner checked again through that handle (the name may have been
  // swapped meanwhile), and only then deleted through it: the next attempt
  // makes the lock anew.
  UniqueFile stale;
  *error = OpenUnlocked(nullptr, path, kLockAccess | READ_CONTROL, 0, kNtFileOpen, FILE_NON_DIRECTORY_FILE, &stale);
  if (*error == ERROR_SHARING_VIOLATION) return LockFound::kHeld;
  if (*error == ERROR_FILE_NOT_FOUND) return LockFound::kGone;
  if (*error != ERROR_SUCCESS) return LockFound::kFailed;
  PSID staleOwner = nullptr;
  LocalMemory staleDescriptor;
  if (!ReadLockFileOwner(stale.get(), &staleOwner, &staleDescriptor) || !InstallationLockOwnerCounts(staleOwner) || !IsPlainLockFile(stale.get())) {
    *error = ERROR_INVALID_OWNER;
    return LockFound::kStranger;
  }
  LogEvent(L"deleting the lock file an earlier run left");
  *error = MarkOpenedFileDeleted(stale.get());
  return *error == ERROR_SUCCESS ? LockFound::kGone : LockFound::kFailed;
}

}  // namespace

bool TakeInstallationLock(const wchar_t* folder, InstallationLock* lock) {
  lock->reset();
  PathBuffer path;
  if (!path.Assign(folder)) return true;
  wchar_t* text = path.Data();
  size_t length = path.Length();
  while (length > 0 && text[length - 1] == L'\\') --length;
  text[length] = 0;
  path.Sync();
  if (path.Empty() || !path.Append(kLockSuffix)) return true;
  DWORD error = ERROR_SUCCESS;
  LockFound found = LockFound::kGone;
  for (int attempt = 0; attempt < 3 && found == LockFound::kGone; ++attempt) found = OpenLockFile(path.Get(), lock, &error);
  if (found == LockFound::kTaken && !IsPlainLockFile(lock->get())) {
    lock->reset();
    error = ERROR_CANT_ACCESS_FILE;
    found = LockFound::kFailed;
  }
  LogResult(L"taking the installation's lock", found == LockFound::kTaken ? ERROR_SUCCESS : error);
  if (found == LockFound::kHeld) {
    LogEvent(L"another setup or uninstall is running for this folder: nothing was changed");
    return false;
  }
  if (found == LockFound::kStranger) {
    LogEvent(L"the installation's lock file is another account's, or cannot be looked at: it does not count");
  }
  if (found != LockFound::kTaken) LogEvent(L"going on without the installation's lock");
  return true;
}

void SetLockFileOwnerForTesting(PSID owner) { g_lockOwnerForTesting = owner; }
