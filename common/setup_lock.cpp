#include "common/setup_lock.h"

#include "common/event_log.h"

namespace {

// The security descriptor of the mutex: everyone may open it to wait on it
// and to release what they hold; only its creator may change its rights.
// Without it a mutex the system account made carries that account's default
// DACL (the system and administrators only), and a user's run could not
// open it.
class OpenToEveryone {
 public:
  OpenToEveryone() {
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    if (!AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone_)) {
      everyone_ = nullptr;
      return;
    }
    if (!InitializeAcl(reinterpret_cast<ACL*>(acl_), sizeof(acl_), ACL_REVISION) ||
        !AddAccessAllowedAce(reinterpret_cast<ACL*>(acl_), ACL_REVISION, SYNCHRONIZE | MUTEX_MODIFY_STATE,
                             everyone_) ||
        !InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor_, TRUE, reinterpret_cast<ACL*>(acl_), FALSE)) {
      return;
    }
    attributes_.nLength = sizeof(attributes_);
    attributes_.lpSecurityDescriptor = &descriptor_;
    attributes_.bInheritHandle = FALSE;
    ready_ = true;
  }
  ~OpenToEveryone() {
    if (everyone_ != nullptr) FreeSid(everyone_);
  }
  OpenToEveryone(const OpenToEveryone&) = delete;
  OpenToEveryone& operator=(const OpenToEveryone&) = delete;

  // Null when the descriptor could not be built: the mutex then gets the
  // default DACL, and other accounts see it as held (access denied).
  SECURITY_ATTRIBUTES* Get() { return ready_ ? &attributes_ : nullptr; }

 private:
  PSID everyone_ = nullptr;
  // An ACL with one access-allowed entry for a one-authority SID.
  alignas(DWORD) BYTE acl_[sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + 16];
  SECURITY_DESCRIPTOR descriptor_ = {};
  SECURITY_ATTRIBUTES attributes_ = {};
  bool ready_ = false;
};

}  // namespace

SetupLockResult AcquireSetupLock(const wchar_t* name, SetupLock* lock, DWORD* error) {
  lock->reset();
  *error = ERROR_SUCCESS;
  // An existing mutex is opened with the rights its DACL grants everyone:
  // CreateMutexW would ask for all rights, which only its creator's account
  // has. Only when there is none is it created.
  HANDLE mutex = OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, name);
  OpenToEveryone security;
  if (mutex == nullptr && GetLastError() == ERROR_FILE_NOT_FOUND) mutex = CreateMutexW(security.Get(), FALSE, name);
  if (mutex == nullptr) {
    *error = GetLastError();
    return *error == ERROR_ACCESS_DENIED ? SetupLockResult::kHeld : SetupLockResult::kFailed;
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
  LogResult(L"taking the setup lock", error);
  if (locked == SetupLockResult::kHeld) {
    LogEvent(L"another setup or uninstall is running: nothing was changed");
    return false;
  }
  if (locked == SetupLockResult::kFailed) LogEvent(L"going on without the setup lock");
  return true;
}
