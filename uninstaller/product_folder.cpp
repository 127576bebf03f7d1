#include "uninstaller/product_folder.h"

#include <windows.h>

#include <shlobj.h>

#include "common/fixed_string.h"
#include "common/folder_path.h"
#include "common/folder_tree.h"
#include "common/registry_view.h"
#include "common/text.h"
#include "common/unique_resource.h"

namespace {

// Folders no uninstall may take, by their shell ids.
const int kProtectedFolders[] = {
    CSIDL_WINDOWS,          CSIDL_SYSTEM,          CSIDL_PROGRAM_FILES,
    CSIDL_PROGRAM_FILESX86, CSIDL_PROGRAM_FILES_COMMON, CSIDL_PROFILE,
    CSIDL_PERSONAL,         CSIDL_APPDATA,         CSIDL_LOCAL_APPDATA,
    CSIDL_COMMON_APPDATA,   CSIDL_DESKTOPDIRECTORY, CSIDL_COMMON_DESKTOPDIRECTORY,
    CSIDL_STARTMENU,        CSIDL_COMMON_STARTMENU, CSIDL_PROGRAMS,
    CSIDL_COMMON_PROGRAMS,  CSIDL_FONTS,
};

// Paths compare as the file system compares names: ordinally, whatever the
// system's language ("PROGRAM FILES" is "Program Files" on a Turkish system
// too).
bool SameText(const wchar_t* a, const wchar_t* b, int length) {
  return SameTextIgnoringCase(a, b, static_cast<size_t>(length));
}

using GetFinalPathFunction = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD, DWORD);

// The path the system resolves `path` to, through junctions, symbolic links
// and SUBST drives, read from an open handle to the folder itself
// (GetFinalPathNameByHandleW, Vista and later), without its "\\?\" prefix.
// False where the system has no such call or the folder cannot be opened.
// `opened`, when not null, is the folder already open, and asked instead.
bool FinalPathOf(const wchar_t* path, PathBuffer* final, HANDLE opened = nullptr) {
  GetFinalPathFunction getFinalPath = reinterpret_cast<GetFinalPathFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetFinalPathNameByHandleW")));
  if (getFinalPath == nullptr) return false;
  UniqueFile folder;
  if (opened == nullptr) {
    folder.reset(CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!folder) return false;
    opened = folder.get();
  }
  PathBuffer raw;
  // Flags 0: FILE_NAME_NORMALIZED with VOLUME_NAME_DOS, a drive-letter path.
  DWORD length = getFinalPath(opened, raw.Data(), PathBuffer::kCapacity, 0);
  if (length == 0 || length >= PathBuffer::kCapacity) return false;
  raw.Sync();
  const wchar_t* text = raw.Get();
  if (text[0] == L'\\' && text[1] == L'\\' && text[2] == L'?' && text[3] == L'\\') {
    text += 4;
    if (SameText(text, L"UNC\\", 4)) {
      return final->Assign(L"\\\\") && final->Append(text + 4);
    }
  }
  return final->Assign(text);
}

// The full form of `path` without trailing backslashes, and, when
// `requireLong`, with every 8.3 name in it resolved (which needs the path
// to exist). False when it cannot be had in full.
bool Normalize(const wchar_t* path, PathBuffer* full, bool requireLong) {
  PathBuffer absolute;
  DWORD length = GetFullPathNameW(path, PathBuffer::kCapacity, absolute.Data(), nullptr);
  if (length == 0 || length >= PathBuffer::kCapacity) return false;
  absolute.Sync();
  length = GetLongPathNameW(absolute.Get(), full->Data(), PathBuffer::kCapacity);
  if (length == 0 || length >= PathBuffer::kCapacity) {
    if (requireLong) return false;
    // A protected folder that cannot be resolved is still compared as it is.
    if (!full->Assign(absolute.Get())) return false;
  } else {
    full->Sync();
  }
  wchar_t* text = full->Data();
  size_t end = full->Length();
  while (end > 0 && text[end - 1] == L'\\') --end;
  text[end] = 0;
  full->Sync();
  return !full->Empty();
}

// True when `folder` (already in full form) is `candidate` or lies below it.
bool IsOrContainsFull(const PathBuffer& candidate, const PathBuffer& full) {
  if (full.Length() < candidate.Length()) return false;
  int length = static_cast<int>(candidate.Length());
  if (!SameText(candidate.Get(), full.Get(), length)) return false;
  return full.Length() == candidate.Length() || full.Get()[length] == L'\\';
}

// The candidate folder as the registration spells it (in full, long form)
// and as the system resolves it (its final path; the same text where that
// cannot be had).
struct CandidateForms {
  PathBuffer spelled;
  PathBuffer resolved;
};

// True when `folder` is either form of the candidate or lies below it,
// `folder` being taken as spelled and as resolved too: a junction or a SUBST
// drive is another spelling of the folder it leads to.
bool IsOrContains(const CandidateForms& candidate, const wchar_t* folder) {
  PathBuffer full;
  if (!Normalize(folder, &full, false)) return false;
  PathBuffer raw;
  PathBuffer final;
  bool haveFinal = FinalPathOf(full.Get(), &raw) && Normalize(raw.Get(), &final, false);
  const PathBuffer* forms[] = {&candidate.spelled, &candidate.resolved};
  for (const PathBuffer* form : forms) {
    if (IsOrContainsFull(*form, full)) return true;
    if (haveFinal && IsOrContainsFull(*form, final)) return true;
  }
  return false;
}

bool SameName(const wchar_t* a, size_t length, const wchar_t* b) {
  size_t bLength = 0;
  while (b[bLength] != 0) ++bLength;
  return bLength == length && SameText(a, b, static_cast<int>(length));
}

// Whether a "\\server\..." path reaches this machine's own disks: the
// device prefixes "\\?\" and "\\.\", the loopback names and this
// computer's names.
bool IsThisMachine(const wchar_t* path) {
  if (path[0] != L'\\' || path[1] != L'\\') return false;
  const wchar_t* server = path + 2;
  size_t length = 0;
  while (server[length] != 0 && server[length] != L'\\') ++length;
  if (SameName(server, length, L"?") || SameName(server, length, L".") ||
      SameName(server, length, L"localhost")) {
    return true;
  }
  if (length >= 4 && SameText(server, L"127.", 4)) return true;
  PathBuffer name;
  DWORD size = PathBuffer::kCapacity;
  if (GetComputerNameW(name.Data(), &size)) {
    name.Sync();
    if (!name.Empty() && SameName(server, length, name.Get())) return true;
  }
  PathBuffer dnsName;
  const COMPUTER_NAME_FORMAT kDnsNames[] = {ComputerNameDnsHostname, ComputerNameDnsFullyQualified};
  for (COMPUTER_NAME_FORMAT format : kDnsNames) {
    size = PathBuffer::kCapacity;
    if (!GetComputerNameExW(format, dnsName.Data(), &size)) continue;
    dnsName.Sync();
    if (!dnsName.Empty() && SameName(server, length, dnsName.Get())) return true;
  }
  return false;
}

// The 64-bit Program Files folder as the registry's 64-bit view records it:
// a 32-bit program on 64-bit Windows before Windows 7 has no ProgramW6432.
bool ReadNativeProgramFiles(PathBuffer* folder) {
  UniqueHkey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", 0,
                    KEY_QUERY_VALUE | MachineViewFlag(HKEY_LOCAL_MACHINE), key.put()) != ERROR_SUCCESS) {
    return false;
  }
  DWORD type = 0;
  DWORD bytes = (PathBuffer::kCapacity - 1) * sizeof(wchar_t);
  folder->Clear();
  if (RegQueryValueExW(key.get(), L"ProgramFilesDir", nullptr, &type, reinterpret_cast<BYTE*>(folder->Data()),
                       &bytes) != ERROR_SUCCESS ||
      type != REG_SZ) {
    folder->Clear();
    return false;
  }
  folder->Data()[bytes / sizeof(wchar_t)] = 0;  // a value need not bring its terminator
  folder->Sync();
  return !folder->Empty();
}

}  // namespace

bool IsRemovableProductFolder(const wchar_t* path, HANDLE opened) {
  if (!IsFullFolderPath(path) || IsThisMachine(path)) return false;
  CandidateForms candidate;
  // "C:\Apps\.." is a drive as well.
  if (!Normalize(path, &candidate.spelled, true) || !IsFullFolderPath(candidate.spelled.Get()) ||
      IsThisMachine(candidate.spelled.Get())) {
    return false;
  }
  DWORD attributes = GetFileAttributesW(candidate.spelled.Get());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return false;
  PathBuffer raw;
  if (!FinalPathOf(candidate.spelled.Get(), &raw, opened) || !Normalize(raw.Get(), &candidate.resolved, false)) {
    if (!candidate.resolved.Assign(candidate.spelled.Get())) return false;
  }
  // Resolved, it must still be a folder below a drive or another machine's
  // share.
  if (!IsFullFolderPath(candidate.resolved.Get()) || IsThisMachine(candidate.resolved.Get())) return false;

  PathBuffer folder;
  for (int id : kProtectedFolders) {
    folder.Clear();
    HRESULT result = SHGetFolderPathW(nullptr, id, nullptr, SHGFP_TYPE_CURRENT, folder.Data());
    folder.Sync();
    if (SUCCEEDED(result) && !folder.Empty() && IsOrContains(candidate, folder.Get())) return false;
  }
  // A 32-bit program hears of the 32-bit Program Files only.
  DWORD length = GetEnvironmentVariableW(L"ProgramW6432", folder.Data(), PathBuffer::kCapacity);
  folder.Sync();
  if (length > 0 && length < PathBuffer::kCapacity && IsOrContains(candidate, folder.Get())) return false;
  if (ReadNativeProgramFiles(&folder) && IsOrContains(candidate, folder.Get())) return false;
  length = GetTempPathW(PathBuffer::kCapacity, folder.Data());
  folder.Sync();
  if (length > 0 && length < PathBuffer::kCapacity && IsOrContains(candidate, folder.Get())) return false;
  return true;
}

ProductFolderState ExamineProductFolder(const wchar_t* path, const wchar_t** reason, UniqueFile* held) {
  *reason = L"";
  if (path[0] == 0) return ProductFolderState::kGone;
  if (!IsFullFolderPath(path)) {
    *reason = L"not a full folder path";
    return ProductFolderState::kRefused;
  }
  DWORD attributes = GetFileAttributesW(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return ProductFolderState::kGone;
    *reason = L"the folder cannot be looked at";
    return ProductFolderState::kRefused;
  }
  UniqueFile folder;
  if (OpenHeldFolder(path, &folder) != ERROR_SUCCESS) {
    *reason = L"the folder cannot be looked at";
    return ProductFolderState::kRefused;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(folder.get(), &info)) {
    *reason = L"the folder cannot be looked at";
    return ProductFolderState::kRefused;
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    *reason = L"not a folder";
    return ProductFolderState::kRefused;
  }
  // Windows says a link is one by the handle's own attributes; Wine, which
  // opens what a Linux link leads to, only by the path's.
  DWORD named = GetFileAttributesW(path);
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || named == INVALID_FILE_ATTRIBUTES ||
      (named & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    *reason = L"a link (junction, symbolic link or mount point), never followed";
    return ProductFolderState::kRefused;
  }
  if (!IsRemovableProductFolder(path, folder.get())) {
    *reason = L"a folder of the system's own, another spelling of one, or one that cannot be resolved";
    return ProductFolderState::kRefused;
  }
  // The installer's own test for an installation.
  if (!HoldsInstallation(path)) {
    *reason = L"it does not hold both chrome.exe and uninstall.exe";
    return ProductFolderState::kRefused;
  }
  // The checks by path looked at the folder that is held: the path leads to
  // its file ID still (and, held, it can no longer be renamed away).
  UniqueFile again(CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                               nullptr));
  BY_HANDLE_FILE_INFORMATION now;
  if (!again || !GetFileInformationByHandle(again.get(), &now) ||
      now.dwVolumeSerialNumber != info.dwVolumeSerialNumber || now.nFileIndexHigh != info.nFileIndexHigh ||
      now.nFileIndexLow != info.nFileIndexLow) {
    *reason = L"the path no longer leads to the folder that was opened";
    return ProductFolderState::kRefused;
  }
  if (held != nullptr) *held = static_cast<UniqueFile&&>(folder);
  return ProductFolderState::kInstallation;
}
