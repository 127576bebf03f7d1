/*
 * Gives an installation folder outside Program Files an access list of its own, so that it does
 * not depend on what its parent grants. SecureInstallFolder drives the rest: it leaves a folder in
 * Program Files alone, otherwise composes an SDDL string for all users or for this account, has
 * Windows turn it into a descriptor, and sets that descriptor's DACL through an open handle. Each
 * step that fails is logged and ends the work with its error code, before any rights are changed.
 */
#include "installer/folder_rights.h"

#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include "common/event_log.h"
#include "common/text.h"
#include "common/unique_resource.h"

namespace {

// FILE_GENERIC_READ | FILE_GENERIC_EXECUTE: what Users have in Program Files.
constexpr wchar_t kAllUsersSddl[] = L"D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";
// Ends inside an open entry: the account's SID and a ")" complete it. Users get no entry here,
// unlike above.
constexpr wchar_t kPerUserPrefix[] = L"D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;";

// Frees both the SID text and the security descriptor, which Windows allocates with LocalAlloc.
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
  // An empty base would otherwise match every path that starts with a backslash.
  if (baseLength == 0) return false;
  size_t folderLength = 0;
  while (folder[folderLength] != 0) ++folderLength;
  // The length test comes first, so that folder[baseLength] below is at most the terminating zero.
  if (folderLength < baseLength || !SameTextIgnoringCase(folder, base, baseLength)) return false;
  // The match must end at a separator: "C:\Program Files (x86)" has a space at index 16, so it is
  // not below "C:\Program Files".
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
  // The SID lies within `buffer`, so it is turned into text before the buffer goes.
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text)) return false;
  sid->reset(text);
  return true;
}

}  // namespace

bool ComposeFolderRightsSddl(bool perUser, const wchar_t* userSid, FolderRightsSddl* sddl) {
  sddl->Clear();
  if (!perUser) return sddl->Assign(kAllUsersSddl);
  // "S-" and digits and dashes: nothing that could close the entry and open another.
  if (userSid == nullptr || userSid[0] != L'S' || userSid[1] != L'-' || userSid[2] == 0) return false;
  // Only the characters are checked; whether they form a real SID shows when SecureInstallFolder
  // converts the string.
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
  // A length of 0 means no such variable; one of kCapacity or more is the size needed, with no
  // usable path in the buffer.
  return length > 0 && length < PathBuffer::kCapacity && IsOrIsBelow(folder, programFiles.Get());
}

DWORD SecureInstallFolder(const wchar_t* folder, bool perUser) {
  const wchar_t* kStage = L"setting the installation folder's rights";
  if (IsInProgramFiles(folder)) {
    LogEvent(kStage, L": none set, the folder lies in Program Files, whose rights it inherits");
    return ERROR_SUCCESS;
  }
  UniqueLocal userSid;
  if (perUser && !ReadUserSid(&userSid)) {
    DWORD error = GetLastError();
    LogResult(kStage, error);
    return error;
  }
  FolderRightsSddl sddl;
  if (!ComposeFolderRightsSddl(perUser, static_cast<const wchar_t*>(userSid.get()), &sddl)) {
    LogResult(kStage, ERROR_INVALID_SID);
    return ERROR_INVALID_SID;
  }
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.Get(), SDDL_REVISION_1, &descriptor, nullptr)) {
    DWORD error = GetLastError();
    LogResult(kStage, error);
    return error;
  }
  // `dacl` below points into this descriptor, which must therefore live until SetSecurityInfo has
  // returned.
  UniqueLocal ownedDescriptor(descriptor);
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  // Without a DACL the pointer would be null, and setting a null DACL grants everyone full access.
  if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) || !present) {
    LogResult(kStage, ERROR_INVALID_ACL);
    return ERROR_INVALID_ACL;
  }
  // The folder itself, not what a link at its name leads to.
  UniqueFile handle(CreateFileW(folder, READ_CONTROL | WRITE_DAC, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  if (!handle || !GetFileInformationByHandle(handle.get(), &info)) {
    DWORD error = GetLastError();
    LogResult(kStage, error);
    return error;
  }
  // A link opened as itself is refused here, as is a plain file. The attributes come from the
  // handle that receives the rights, so both concern the same object.
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    LogResult(kStage, ERROR_DIRECTORY);
    return ERROR_DIRECTORY;
  }
  DWORD result = SetSecurityInfo(handle.get(), SE_FILE_OBJECT,
                                 DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                 nullptr, dacl, nullptr);
  if (result == ERROR_SUCCESS) LogEvent(kStage, L": ", sddl.Get());
  LogResult(kStage, result);
  return result;
}
