#include "installer/placing/folder_rights.h"

#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include "common/event_log.h"
#include "common/folder_path.h"
#include "common/folder_tree.h"
#include "common/text.h"
#include "common/unique_resource.h"

namespace {

// FILE_GENERIC_READ | FILE_GENERIC_EXECUTE: what Users have in Program Files.
constexpr wchar_t kAllUsersSddl[] = L"D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";
constexpr wchar_t kPerUserPrefix[] = L"D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;";

struct LocalFreeTraits {
  using Type = HLOCAL;
  static Type Invalid() { return nullptr; }
  static void Close(Type value) { (void)LocalFree(value); }
};
using UniqueLocal = UniqueResource<LocalFreeTraits>;

// True when `folder` is `base` or lies below it.
bool IsOrIsBelow(const wchar_t* folder, const wchar_t* base) {
  size_t baseLength = 0;
  while (base[baseLength] != 0) ++baseLength;
  while (baseLength > 0 && base[baseLength - 1] == L'\\') --baseLength;
  if (baseLength == 0) return false;
  size_t folderLength = 0;
  while (folder[folderLength] != 0) ++folderLength;
  if (folderLength < baseLength || !SameTextIgnoringCase(folder, base, baseLength)) return false;
  return folder[baseLength] == 0 || folder[baseLength] == L'\\';
}

// This account's SID in SDDL form, in a LocalAlloc buffer.
bool ReadUserSid(UniqueLocal* sid) {
  UniqueHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return false;
  BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD size = 0;
  if (!GetTokenInformation(token.get(), TokenUser, buffer, sizeof(buffer), &size)) return false;
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text)) return false;
  sid->reset(text);
  return true;
}

// The descriptor of the DACL above for this account, in a LocalAlloc
// buffer, and its SDDL.
DWORD BuildRightsDescriptor(bool perUser, UniqueLocal* descriptor, FolderRightsSddl* sddl) {
  UniqueLocal userSid;
  if (perUser && !ReadUserSid(&userSid)) return GetLastError();
  if (!ComposeFolderRightsSddl(perUser, static_cast<const wchar_t*>(userSid.get()), sddl)) return ERROR_INVALID_SID;
  PSECURITY_DESCRIPTOR made = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl->Get(), SDDL_REVISION_1, &made, nullptr)) {
    return GetLastError();
  }
  descriptor->reset(made);
  return ERROR_SUCCESS;
}

// Whether the volume that holds `path` keeps rights on its files (NTFS and
// the like; not FAT, not many network shares). One that cannot be asked
// counts as keeping them: the DACL is then set, and its failure fails.
bool VolumeKeepsRights(const wchar_t* path) {
  PathBuffer volume;
  if (!GetVolumePathNameW(path, volume.Data(), PathBuffer::kCapacity)) return true;
  volume.Sync();
  DWORD flags = 0;
  if (!GetVolumeInformationW(volume.Get(), nullptr, 0, nullptr, nullptr, &flags, nullptr, 0)) return true;
  return (flags & FILE_PERSISTENT_ACLS) != 0;
}

// Creates `folder` with `attributes`, and first the folders above it that
// are missing, each with the same.
DWORD CreateWithParents(const wchar_t* folder, SECURITY_ATTRIBUTES* attributes, int depth) {
  if (CreateDirectoryW(folder, attributes)) return ERROR_SUCCESS;
  DWORD error = GetLastError();
  if (error != ERROR_PATH_NOT_FOUND || depth > 32) return error;
  PathBuffer parent;
  // "C:" is a drive, not a folder to make.
  if (!ComposeParentFolder(folder, &parent) || parent.Length() <= 2) return error;
  error = CreateWithParents(parent.Get(), attributes, depth + 1);
  if (error != ERROR_SUCCESS && error != ERROR_ALREADY_EXISTS) return error;
  return CreateDirectoryW(folder, attributes) ? ERROR_SUCCESS : GetLastError();
}

// Opens `folder` to hold it while files are copied into it: the folder
// itself, never what a link in its place leads to, with the rights to read
// its owner and set its DACL, shared for reading and writing but not for
// deletion, so that it cannot be renamed (on Windows, nor a folder above
// it) while it is held. ERROR_SUCCESS when it is a folder, not a link,
// owned by this run (IsThisRunsOwner; an owner that cannot be read, on a
// file system without owners, proves nothing either way); else
// ERROR_DIRECTORY, ERROR_INVALID_OWNER or the error.
DWORD OpenOwnFolder(const wchar_t* folder, UniqueFile* handle) {
  handle->reset(CreateFileW(folder, READ_CONTROL | WRITE_DAC | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  if (!*handle || !GetFileInformationByHandle(handle->get(), &info)) return GetLastError();
  // Wine shows a link only by its path's attributes.
  DWORD named = GetFileAttributesW(folder);
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) !=
          FILE_ATTRIBUTE_DIRECTORY ||
      named == INVALID_FILE_ATTRIBUTES || (named & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return ERROR_DIRECTORY;
  }
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(handle->get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                      &descriptor) != ERROR_SUCCESS) {
    return ERROR_SUCCESS;
  }
  UniqueLocal ownedDescriptor(descriptor);
  return IsThisRunsOwner(owner, true) ? ERROR_SUCCESS : ERROR_INVALID_OWNER;
}

// Gives the folder open as `folder` the DACL of `descriptor`, protected.
DWORD SetFolderRights(HANDLE folder, PSECURITY_DESCRIPTOR descriptor) {
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) || !present) return ERROR_INVALID_ACL;
  return SetSecurityInfo(folder, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                         nullptr, nullptr, dacl, nullptr);
}

}  // namespace

bool ComposeFolderRightsSddl(bool perUser, const wchar_t* userSid, FolderRightsSddl* sddl) {
  sddl->Clear();
  if (!perUser) return sddl->Assign(kAllUsersSddl);
  // "S-" and digits and dashes: nothing that could close the entry and open another.
  if (userSid == nullptr || userSid[0] != L'S' || userSid[1] != L'-' || userSid[2] == 0) return false;
  for (const wchar_t* c = userSid + 2; *c != 0; ++c) {
    if ((*c < L'0' || *c > L'9') && *c != L'-') return false;
  }
  if (sddl->Assign(kPerUserPrefix) && sddl->Append(userSid) && sddl->Append(L")")) return true;
  sddl->Clear();
  return false;
}

bool IsInProgramFiles(const wchar_t* folder) {
  PathBuffer programFiles;
  const int kFolders[] = {CSIDL_PROGRAM_FILES, CSIDL_PROGRAM_FILESX86};
  for (int id : kFolders) {
    programFiles.Clear();
    HRESULT result = SHGetFolderPathW(nullptr, id, nullptr, SHGFP_TYPE_CURRENT, programFiles.Data());
    programFiles.Sync();
    if (SUCCEEDED(result) && IsOrIsBelow(folder, programFiles.Get())) return true;
  }
  // The 64-bit folder, as a 32-bit build would hear of it.
  DWORD length = GetEnvironmentVariableW(L"ProgramW6432", programFiles.Data(), PathBuffer::kCapacity);
  programFiles.Sync();
  return length > 0 && length < PathBuffer::kCapacity && IsOrIsBelow(folder, programFiles.Get());
}

DWORD SecureInstallFolder(const wchar_t* folder, bool perUser) {
  const wchar_t* kStage = L"setting the installation folder's rights";
  if (IsInProgramFiles(folder)) {
    LogEvent(kStage, L": none set, the folder lies in Program Files, whose rights it inherits");
    return ERROR_SUCCESS;
  }
  UniqueLocal descriptor;
  FolderRightsSddl sddl;
  DWORD result = BuildRightsDescriptor(perUser, &descriptor, &sddl);
  UniqueFile handle;
  if (result == ERROR_SUCCESS) result = OpenOwnFolder(folder, &handle);
  if (result == ERROR_SUCCESS) result = SetFolderRights(handle.get(), descriptor.get());
  if (result == ERROR_SUCCESS) LogEvent(kStage, L": ", sddl.Get());
  LogResult(kStage, result);
  return result;
}

DWORD MakeInstallFolder(const wchar_t* folder, bool perUser, UniqueFile* held) {
  const wchar_t* kStage = L"making the installation folder";
  if (IsInProgramFiles(folder)) {
    DWORD made = CreateWithParents(folder, nullptr, 0);
    if (made == ERROR_ALREADY_EXISTS) made = ERROR_SUCCESS;
    LogResult(kStage, made);
    return made;
  }
  UniqueLocal descriptor;
  FolderRightsSddl sddl;
  DWORD built = BuildRightsDescriptor(perUser, &descriptor, &sddl);
  if (built != ERROR_SUCCESS) {
    LogResult(kStage, built);
    return built;
  }
  SECURITY_ATTRIBUTES attributes = {sizeof(attributes), descriptor.get(), FALSE};
  DWORD made = CreateWithParents(folder, &attributes, 0);
  if (made != ERROR_SUCCESS && made != ERROR_ALREADY_EXISTS) {
    LogResult(kStage, made);
    return made;
  }
  // Made just now or there before, it is held from here on through one
  // handle, checked and given its rights through it.
  UniqueFile handle;
  DWORD taken = OpenOwnFolder(folder, &handle);
  if (taken == ERROR_INVALID_OWNER) LogEvent(kStage, L": refused, another account owns the folder");
  if (taken != ERROR_SUCCESS) {
    LogResult(kStage, taken);
    return taken;
  }
  if (made == ERROR_SUCCESS) {
    LogEvent(kStage, L": made with its rights, ", sddl.Get());
  } else {
    DWORD secured = SetFolderRights(handle.get(), descriptor.get());
    if (secured == ERROR_SUCCESS) {
      LogEvent(kStage, L": there before, its rights set, ", sddl.Get());
    } else if (!VolumeKeepsRights(folder)) {
      LogEvent(kStage, L": the volume keeps no rights on its files; the folder is used without them");
    } else {
      LogResult(kStage, secured);
      return secured;
    }
  }
  if (held != nullptr) *held = static_cast<UniqueFile&&>(handle);
  return ERROR_SUCCESS;
}

DWORD InheritFolderRights(const wchar_t* path) {
  // An empty DACL, not protected: what remains are the entries inherited
  // from the folder.
  ACL empty;
  if (!InitializeAcl(&empty, sizeof(empty), ACL_REVISION)) return GetLastError();
  return SetNamedSecurityInfoW(const_cast<wchar_t*>(path), SE_FILE_OBJECT,
                               DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                               &empty, nullptr);
}
