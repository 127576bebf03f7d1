#include "common/setup_lock.h"

#include "common/event_log.h"

#include <aclapi.h>
#include <sddl.h>

#include "common/fixed_string.h"
#include "common/folder_tree.h"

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
  // Never through a link: the folder beside the target may be one every
  // user can write, and a link there would have this run open, and delete
  // on close, a file elsewhere. A link or a file of more names opened here
  // is the link or that one name itself; it is no lock, and its name alone
  // goes when the handle closes.
  lock->reset(CreateFileW(path.Get(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
                          FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT,
                          nullptr));
  DWORD error = *lock ? ERROR_SUCCESS : GetLastError();
  BY_HANDLE_FILE_INFORMATION info;
  if (*lock && (!GetFileInformationByHandle(lock->get(), &info) ||
                (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
                info.nNumberOfLinks != 1)) {
    lock->reset();
    error = ERROR_CANT_ACCESS_FILE;
  }
  LogResult(L"taking the installation's lock", error);
  if (error == ERROR_SHARING_VIOLATION) {
    LogEvent(L"another setup or uninstall is running for this folder: nothing was changed");
    return false;
  }
  if (error != ERROR_SUCCESS) LogEvent(L"going on without the installation's lock");
  return true;
}
