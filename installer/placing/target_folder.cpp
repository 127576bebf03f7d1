#include "installer/placing/target_folder.h"

#include <aclapi.h>
#include <shlobj.h>

#include "common/folder_path.h"
#include "common/text.h"
#include "common/unique_resource.h"
#include "common/unlocked_open.h"
#include "installer/placing/file_tree.h"

namespace {

// True when `name` (starting with a backslash) in `folder` is an existing
// file (not a folder).
bool IsEmptyFolder(const wchar_t* folder) {
  PathBuffer pattern;
  if (!pattern.Assign(folder) || !pattern.Append(L"\\*")) return false;
  WIN32_FIND_DATAW entry;
  UniqueFindHandle find(FindFirstFileW(pattern.Get(), &entry));
  if (!find) return false;
  do {
    if (!IsDotEntry(entry.cFileName)) return false;
  } while (FindNextFileW(find.get(), &entry));
  return true;
}

// Stops the walk at the first entry of the target that the package's product
// folder does not list as the same kind of entry.
DWORD CheckInPackage(void* context, const wchar_t* /*fullPath*/, const wchar_t* relativePath,
                     const WIN32_FIND_DATAW& entry) {
  const PackageList* product = static_cast<const PackageList*>(context);
  const wchar_t* name = relativePath + 1;  // after the backslash
  size_t length = 0;
  while (name[length] != 0) ++length;
  long found = product->Find(name, length);
  if (found < 0) return ERROR_FILE_NOT_FOUND;
  bool isFolder = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (isFolder != product->At(static_cast<DWORD>(found)).folder) return ERROR_FILE_NOT_FOUND;
  return ERROR_SUCCESS;
}

// Whether `a` and `b` are the same text but for backslashes at their ends,
// case ignored: "C:" and "C:\\", "D:\\Apps" and "d:\\apps\\".
bool SameIgnoringEndBackslashes(const wchar_t* a, const wchar_t* b) {
  size_t lengthA = 0;
  size_t lengthB = 0;
  while (a[lengthA] != 0) ++lengthA;
  while (b[lengthB] != 0) ++lengthB;
  while (lengthA > 0 && a[lengthA - 1] == L'\\') --lengthA;
  while (lengthB > 0 && b[lengthB - 1] == L'\\') --lengthB;
  return lengthA == lengthB && SameTextIgnoringCase(a, b, lengthA);
}

// Whether `sid` is one of the accounts trusted with the folders above an
// installation: Administrators, SYSTEM, TrustedInstaller or `account`, the
// one the run runs as (null: none).
bool IsTrustedAccount(PSID sid, PSID account) {
  if (sid == nullptr || !IsValidSid(sid)) return false;
  if (account != nullptr && EqualSid(sid, account)) return true;
  if (IsWellKnownSid(sid, WinBuiltinAdministratorsSid) || IsWellKnownSid(sid, WinLocalSystemSid)) return true;
  BYTE trustedInstaller[SECURITY_MAX_SID_SIZE];
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID built = trustedInstaller;
  if (!InitializeSid(built, &nt, 6)) return false;
  const DWORD kSubAuthorities[] = {80, 956008885u, 3418522649u, 1831038044u, 1853292631u, 2271478464u};
  for (DWORD i = 0; i < 6; ++i) *GetSidSubAuthority(built, i) = kSubAuthorities[i];
  return EqualSid(sid, built) != FALSE;
}

// The rights that some account other than the trusted ones (IsTrustedAccount)
// is granted by an allowing entry of the DACL of `descriptor`. Denying
// entries are passed over: a right one account is denied may still reach
// it through another logon, and passing them over can only find more. An
// entry of a kind that allows in a way not read here counts as allowing
// everything to a stranger. All rights when there is no DACL.
ACCESS_MASK GrantedToOthers(PSECURITY_DESCRIPTOR descriptor, PSID account) {
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted)) return FILE_ALL_ACCESS;
  if (!present || dacl == nullptr) return FILE_ALL_ACCESS;
  GENERIC_MAPPING mapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
  ACCESS_MASK granted = 0;
  for (DWORD index = 0; index < dacl->AceCount; ++index) {
    void* entry = nullptr;
    if (!GetAce(dacl, index, &entry)) return FILE_ALL_ACCESS;
    auto* header = static_cast<ACE_HEADER*>(entry);
    if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    switch (header->AceType) {
      case ACCESS_ALLOWED_ACE_TYPE:
      case ACCESS_ALLOWED_CALLBACK_ACE_TYPE: {
        // Both share their layout: the mask, then the SID.
        auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        if (IsTrustedAccount(&ace->SidStart, account)) break;
        ACCESS_MASK mask = ace->Mask;
        MapGenericMask(&mask, &mapping);
        granted |= mask;
        break;
      }
      case ACCESS_DENIED_ACE_TYPE:
      case ACCESS_DENIED_OBJECT_ACE_TYPE:
      case ACCESS_DENIED_CALLBACK_ACE_TYPE:
      case ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE:
      case SYSTEM_AUDIT_ACE_TYPE:
      case SYSTEM_ALARM_ACE_TYPE:
      case SYSTEM_AUDIT_OBJECT_ACE_TYPE:
      case SYSTEM_ALARM_OBJECT_ACE_TYPE:
      case SYSTEM_AUDIT_CALLBACK_ACE_TYPE:
      case SYSTEM_ALARM_CALLBACK_ACE_TYPE:
      case SYSTEM_AUDIT_CALLBACK_OBJECT_ACE_TYPE:
      case SYSTEM_ALARM_CALLBACK_OBJECT_ACE_TYPE:
      case SYSTEM_MANDATORY_LABEL_ACE_TYPE:
        break;  // grants nothing
      default:
        return FILE_ALL_ACCESS;
    }
  }
  return granted;
}

// Whether the owner of `descriptor` is a trusted account: the owner may
// always change the rights.
bool HasTrustedOwner(PSECURITY_DESCRIPTOR descriptor, PSID account) {
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  if (!GetSecurityDescriptorOwner(descriptor, &owner, &defaulted)) return false;
  return IsTrustedAccount(owner, account);
}

// The security descriptor (its owner and DACL) of the folder `path`, in a LocalAlloc
// buffer, through an open of the folder itself (a link's own, never what it
// leads to) that does not wait on an oplock.
DWORD ReadFolderDescriptor(const wchar_t* path, LocalMemory* descriptor) {
  UniqueFile folder;
  DWORD opened = OpenUnlocked(nullptr, path, READ_CONTROL | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, kNtFileOpen,
                              FILE_OPEN_FOR_BACKUP_INTENT, &folder);
  if (opened != ERROR_SUCCESS) return opened;
  return GetSecurityInfo(folder.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                         nullptr, nullptr, nullptr, nullptr, &descriptor->memory);
}

// Whether a component of `path` is "." or "..": Windows resolves them
// before it opens anything, so the text would name another folder than it
// seems to ("C:\\Program Files\\..\\Quillvane" is "C:\\Quillvane").
bool HasDotComponent(const wchar_t* path) {
  for (size_t start = 0;;) {
    size_t end = start;
    while (path[end] != 0 && path[end] != L'\\' && path[end] != L'/') ++end;
    size_t length = end - start;
    if ((length == 1 || length == 2) && path[start] == L'.' && path[end - 1] == L'.') return true;
    if (path[end] == 0) return false;
    start = end + 1;
  }
}

}  // namespace

ParentFault JudgeParentFolder(PSECURITY_DESCRIPTOR folder, PSECURITY_DESCRIPTOR above, PSID account) {
  ACCESS_MASK own = folder != nullptr ? GrantedToOthers(folder, account) : 0;
  ACCESS_MASK fromAbove = above != nullptr ? GrantedToOthers(above, account) : 0;
  if ((own & DELETE) != 0) return ParentFault::kRename;
  if ((fromAbove & FILE_DELETE_CHILD) != 0) return ParentFault::kRenameFromAbove;
  if ((own & FILE_DELETE_CHILD) != 0) return ParentFault::kRenameWhatItHolds;
  if ((own & WRITE_DAC) != 0) return ParentFault::kChangeRights;
  if ((own & WRITE_OWNER) != 0) return ParentFault::kChangeOwner;
  if (folder != nullptr && !HasTrustedOwner(folder, account)) return ParentFault::kForeignOwner;
  return ParentFault::kNone;
}

ParentFault JudgeVolumeRoot(PSECURITY_DESCRIPTOR root, PSID account) {
  ACCESS_MASK granted = GrantedToOthers(root, account);
  if ((granted & FILE_DELETE_CHILD) != 0) return ParentFault::kRenameWhatItHolds;
  if ((granted & WRITE_DAC) != 0) return ParentFault::kChangeRights;
  if ((granted & WRITE_OWNER) != 0) return ParentFault::kChangeOwner;
  return ParentFault::kNone;
}

const wchar_t* ParentFaultText(ParentFault fault) {
  switch (fault) {
    case ParentFault::kNone:
      break;
    case ParentFault::kRename:
      return L"users who are not administrators may rename or delete it (DELETE)";
    case ParentFault::kRenameFromAbove:
      return L"users who are not administrators may rename or delete it through the folder above it "
             L"(FILE_DELETE_CHILD there)";
    case ParentFault::kRenameWhatItHolds:
      return L"users who are not administrators may rename or delete what it holds (FILE_DELETE_CHILD)";
    case ParentFault::kChangeRights:
      return L"users who are not administrators may change its rights (WRITE_DAC)";
    case ParentFault::kChangeOwner:
      return L"users who are not administrators may take it over (WRITE_OWNER)";
    case ParentFault::kForeignOwner:
      return L"its owner is not an administrator, and may change its rights";
    case ParentFault::kNetworkFolder:
      return L"a folder on a network share keeps rights this computer does not set";
  }
  return L"none";
}

bool RunsElevatedOrAsSystem() {
  BYTE admins[SECURITY_MAX_SID_SIZE];
  BYTE system[SECURITY_MAX_SID_SIZE];
  DWORD adminsSize = sizeof(admins);
  DWORD systemSize = sizeof(system);
  if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &adminsSize) ||
      !CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &systemSize)) {
    return true;  // cannot be told: the folders are checked
  }
  BOOL member = FALSE;
  if (CheckTokenMembership(nullptr, admins, &member) && member) return true;
  UniqueHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return true;
  alignas(8) BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD size = 0;
  if (!GetTokenInformation(token.get(), TokenUser, buffer, sizeof(buffer), &size)) return true;
  return EqualSid(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, system) != FALSE;
}

DWORD CheckParentFolders(const wchar_t* target, PathBuffer* unsafe, ParentFault* fault) {
  unsafe->Clear();
  *fault = ParentFault::kNone;
  if (target[0] == L'\\' && target[1] == L'\\') {
    *fault = ParentFault::kNetworkFolder;
    (void)unsafe->Assign(target);
    return ERROR_INVALID_OWNER;
  }
  alignas(8) BYTE user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  {
    UniqueHandle token;
    DWORD size = 0;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put()) ||
        !GetTokenInformation(token.get(), TokenUser, user, sizeof(user), &size)) {
      return GetLastError();
    }
  }
  PSID account = reinterpret_cast<TOKEN_USER*>(user)->User.Sid;
  PathBuffer root;
  if (!GetVolumePathNameW(target, root.Data(), PathBuffer::kCapacity)) return GetLastError();
  root.Sync();
  // From the target up: each folder with the one above it. The target's own
  // rights are setup's to set; what lies above is judged as it stands.
  PathBuffer folder;
  if (!folder.Assign(target)) return ERROR_FILENAME_EXCED_RANGE;
  for (int depth = 0; depth < 128; ++depth) {
    PathBuffer above;
    if (!ComposeParentFolder(folder.Get(), &above) || SameIgnoringEndBackslashes(folder.Get(), root.Get())) break;
    const bool aboveIsRoot = SameIgnoringEndBackslashes(above.Get(), root.Get());
    if (aboveIsRoot) (void)above.Assign(root.Get());  // "C:" is the drive, "C:\\" its root folder
    bool judged = false;
    if (depth > 0) {
      judged = GetFileAttributesW(folder.Get()) != INVALID_FILE_ATTRIBUTES;
      DWORD error = judged ? ERROR_SUCCESS : GetLastError();
      if (!judged && error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) return error;
    }
    if (judged || aboveIsRoot) {
      LocalMemory own;
      LocalMemory aboveDescriptor;
      DWORD read = judged ? ReadFolderDescriptor(folder.Get(), &own) : ERROR_SUCCESS;
      if (read == ERROR_SUCCESS) read = ReadFolderDescriptor(above.Get(), &aboveDescriptor);
      if (read != ERROR_SUCCESS) return read;
      *fault = JudgeParentFolder(own.memory, aboveDescriptor.memory, account);
      if (*fault == ParentFault::kRenameFromAbove && !judged) {
        // The topmost folder is the target or one setup is to make: the
        // root is the folder whose contents users may delete.
        *fault = ParentFault::kRenameWhatItHolds;
        (void)folder.Assign(root.Get());
      }
      if (*fault == ParentFault::kNone && aboveIsRoot) {
        *fault = JudgeVolumeRoot(aboveDescriptor.memory, account);
        if (*fault != ParentFault::kNone) (void)folder.Assign(root.Get());
      }
      if (*fault != ParentFault::kNone) {
        (void)unsafe->Assign(folder.Get());
        return ERROR_INVALID_OWNER;
      }
    }
    if (aboveIsRoot) break;
    (void)folder.Assign(above.Get());  // same capacity: fits
  }
  return ERROR_SUCCESS;
}

TargetForm CheckTargetForm(const wchar_t* path) {
  size_t length = 0;
  while (path[length] != 0) ++length;
  if (length > kMaxTargetLength) return TargetForm::kTooLong;
  return IsFullFolderPath(path) && !HasDotComponent(path) ? TargetForm::kUsable : TargetForm::kNotFull;
}

TargetContent InspectTarget(const wchar_t* path, const PackageList& product) {
  DWORD attributes = GetFileAttributesW(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return TargetContent::kMissing;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return TargetContent::kForeign;
  if (IsEmptyFolder(path)) return TargetContent::kClearable;
  if (HoldsInstallation(path)) return TargetContent::kClearable;
  // A walk that could not look at everything proves nothing.
  if (WalkTree(path, CheckInPackage, const_cast<PackageList*>(&product)) == ERROR_SUCCESS) {
    return TargetContent::kClearable;
  }
  return TargetContent::kForeign;
}

bool FindNearestExistingFolder(const wchar_t* path, PathBuffer* folder) {
  if (!folder->Assign(path)) {
    folder->Clear();
    return false;
  }
  for (;;) {
    DWORD attributes = GetFileAttributesW(folder->Get());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return true;
      folder->Clear();
      return false;
    }
    // Up one level: cut at the last backslash, keeping the one of a root
    // ("C:\").
    wchar_t* text = folder->Data();
    size_t cut = folder->Length();
    while (cut > 0 && text[cut - 1] != L'\\') --cut;
    if (cut == 0) {
      folder->Clear();
      return false;
    }
    size_t keep = cut - 1;
    if (keep == 0 || text[keep - 1] == L':' || text[keep - 1] == L'\\') keep = cut;
    if (keep == folder->Length()) {
      folder->Clear();
      return false;
    }
    text[keep] = 0;
    folder->Sync();
  }
}

bool ComposeDefaultTarget(PathBuffer* path) {
  return ComposeShellFolderFile(CSIDL_PROGRAM_FILES, L"\\Quillvane", path);
}
