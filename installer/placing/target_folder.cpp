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

// The rights a token of the four groups of ParentFault is granted by the
// DACL of `descriptor`: every right an allowing entry for one of them names
// that no earlier denying entry for one of them took away. All rights when
// there is no DACL.
ACCESS_MASK GrantedToOrdinaryAccounts(PSECURITY_DESCRIPTOR descriptor) {
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted)) return FILE_ALL_ACCESS;
  if (!present || dacl == nullptr) return FILE_ALL_ACCESS;
  const WELL_KNOWN_SID_TYPE kOrdinary[] = {WinBuiltinUsersSid, WinAuthenticatedUserSid, WinWorldSid,
                                           WinInteractiveSid};
  BYTE sids[4][SECURITY_MAX_SID_SIZE];
  for (int i = 0; i < 4; ++i) {
    DWORD size = SECURITY_MAX_SID_SIZE;
    if (!CreateWellKnownSid(kOrdinary[i], nullptr, sids[i], &size)) return FILE_ALL_ACCESS;
  }
  GENERIC_MAPPING mapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
  ACCESS_MASK granted = 0;
  ACCESS_MASK denied = 0;
  for (DWORD index = 0; index < dacl->AceCount; ++index) {
    void* entry = nullptr;
    if (!GetAce(dacl, index, &entry)) return FILE_ALL_ACCESS;
    auto* header = static_cast<ACE_HEADER*>(entry);
    if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    bool allows = header->AceType == ACCESS_ALLOWED_ACE_TYPE;
    if (!allows && header->AceType != ACCESS_DENIED_ACE_TYPE) continue;
    // Both kinds share their layout: the mask, then the SID.
    auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    PSID sid = &ace->SidStart;
    bool ordinary = false;
    for (auto& known : sids) ordinary = ordinary || EqualSid(sid, known);
    if (!ordinary) continue;
    ACCESS_MASK mask = ace->Mask;
    MapGenericMask(&mask, &mapping);
    if (allows) {
      granted |= mask & ~denied;
    } else {
      denied |= mask & ~granted;
    }
  }
  return granted;
}

// The security descriptor (its DACL) of the folder `path`, in a LocalAlloc
// buffer, through an open of the folder itself (a link's own, never what it
// leads to) that does not wait on an oplock.
DWORD ReadFolderDescriptor(const wchar_t* path, LocalMemory* descriptor) {
  UniqueFile folder;
  DWORD opened = OpenUnlocked(nullptr, path, READ_CONTROL | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, kNtFileOpen,
                              FILE_OPEN_FOR_BACKUP_INTENT, &folder);
  if (opened != ERROR_SUCCESS) return opened;
  return GetSecurityInfo(folder.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr,
                         &descriptor->memory);
}

}  // namespace

ParentFault JudgeParentFolder(PSECURITY_DESCRIPTOR folder, PSECURITY_DESCRIPTOR above) {
  ACCESS_MASK own = folder != nullptr ? GrantedToOrdinaryAccounts(folder) : 0;
  ACCESS_MASK fromAbove = above != nullptr ? GrantedToOrdinaryAccounts(above) : 0;
  if ((own & DELETE) != 0) return ParentFault::kRename;
  if ((fromAbove & FILE_DELETE_CHILD) != 0) return ParentFault::kRenameFromAbove;
  if ((own & FILE_DELETE_CHILD) != 0) return ParentFault::kRenameWhatItHolds;
  if ((own & WRITE_DAC) != 0) return ParentFault::kChangeRights;
  if ((own & WRITE_OWNER) != 0) return ParentFault::kChangeOwner;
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
    const bool judged = depth > 0 && GetFileAttributesW(folder.Get()) != INVALID_FILE_ATTRIBUTES;
    if (judged || aboveIsRoot) {
      LocalMemory own;
      LocalMemory aboveDescriptor;
      DWORD read = judged ? ReadFolderDescriptor(folder.Get(), &own) : ERROR_SUCCESS;
      if (read == ERROR_SUCCESS) read = ReadFolderDescriptor(above.Get(), &aboveDescriptor);
      if (read != ERROR_SUCCESS) return read;
      *fault = JudgeParentFolder(own.memory, aboveDescriptor.memory);
      if (*fault == ParentFault::kRenameFromAbove && !judged) {
        // The topmost folder is the target or one setup is to make: the
        // root is the folder whose contents users may delete.
        *fault = ParentFault::kRenameWhatItHolds;
        (void)folder.Assign(root.Get());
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
  return IsFullFolderPath(path) ? TargetForm::kUsable : TargetForm::kNotFull;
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
