#include "common/folder_tree.h"

#include <aclapi.h>
#include <sddl.h>
#include <winternl.h>

#include "common/call_watch.h"
#include "common/text.h"
#include "common/unlocked_open.h"

namespace {

// What ntdll has had since Windows XP (and XP x64), looked up at run time:
// listing a folder through its handle. Its entries are opened relative to it
// (OpenUnlockedEntry) and changed and deleted through their own handles
// (SetOpenedFileInformation).
using NtQueryDirectoryFileFn = NTSTATUS(NTAPI*)(HANDLE, HANDLE, PVOID, PVOID, PIO_STATUS_BLOCK, PVOID, ULONG,
                                                FILE_INFORMATION_CLASS, BOOLEAN, PUNICODE_STRING, BOOLEAN);
using RtlNtStatusToDosErrorFn = ULONG(NTAPI*)(NTSTATUS);

// FILE_ID_BOTH_DIR_INFORMATION (FileIdBothDirectoryInformation, XP and
// later): each entry with its attributes and its file ID.
struct ListedEntry {
  ULONG NextEntryOffset;
  ULONG FileIndex;
  LARGE_INTEGER CreationTime;
  LARGE_INTEGER LastAccessTime;
  LARGE_INTEGER LastWriteTime;
  LARGE_INTEGER ChangeTime;
  LARGE_INTEGER EndOfFile;
  LARGE_INTEGER AllocationSize;
  ULONG FileAttributes;
  ULONG FileNameLength;
  ULONG EaSize;
  CCHAR ShortNameLength;
  WCHAR ShortName[12];
  LARGE_INTEGER FileId;
  WCHAR FileName[1];
};
constexpr FILE_INFORMATION_CLASS kFileIdBothDirectoryInformation = static_cast<FILE_INFORMATION_CLASS>(37);

constexpr NTSTATUS kStatusNoMoreFiles = static_cast<NTSTATUS>(0x80000006L);
constexpr ULONG kDirectoryBufferBytes = 16384;
// Deeper than any tree setup makes; deeper ones are left, not followed.
constexpr int kMaxDepth = 128;
constexpr int kListingPasses = 3;

struct NtFileApi {
  NtQueryDirectoryFileFn list = nullptr;
  RtlNtStatusToDosErrorFn toWin32 = nullptr;

  bool Load() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr) return false;
    list = reinterpret_cast<NtQueryDirectoryFileFn>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQueryDirectoryFile")));
    toWin32 = reinterpret_cast<RtlNtStatusToDosErrorFn>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlNtStatusToDosError")));
    return list != nullptr && toWin32 != nullptr;
  }
  DWORD Error(NTSTATUS status) const {
    DWORD error = toWin32(status);
    return error == ERROR_SUCCESS ? ERROR_GEN_FAILURE : error;
  }
};

// The rights a deletion needs on every entry: list (a folder), read and
// clear its attributes (a read-only file), delete it.
constexpr ACCESS_MASK kEntryAccess =
    DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE;

// Opens `name` (`nameBytes` long) inside the folder `parent`, never
// following a link and never waiting on an oplock (OpenUnlockedEntry): an
// entry under one is refused as in use (kErrorOplockBreakInProgress).
DWORD OpenRelative(HANDLE parent, const wchar_t* name, USHORT nameBytes, ACCESS_MASK access, ULONG share,
                   ULONG options, HANDLE* handle) {
  UniqueFile opened;
  DWORD result = OpenUnlockedEntry(parent, name, nameBytes / sizeof(wchar_t), access, share,
                                   options | FILE_OPEN_FOR_BACKUP_INTENT, &opened);
  *handle = opened.release();
  if (*handle == INVALID_HANDLE_VALUE) *handle = nullptr;
  return result;
}

DWORD DeleteHandleTree(const NtFileApi& nt, HANDLE handle, int depth);
DWORD RemoveLink(HANDLE handle, const BY_HANDLE_FILE_INFORMATION& info);

// Removes the link open as `handle` (listed or named as a link). Windows
// opens the link itself: its handle says so, and the deletion takes the link
// only. Wine opens what a Linux link to a folder points to, and a deletion
// through that handle would reach the folder: such a link is left.
DWORD RemoveLink(HANDLE handle, const BY_HANDLE_FILE_INFORMATION& info) {
  bool handleIsLink = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  bool handleIsFolder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (!handleIsLink && handleIsFolder) return ERROR_CANT_ACCESS_FILE;
  return MarkOpenedFileDeleted(handle);
}

ULONGLONG HandleFileId(const BY_HANDLE_FILE_INFORMATION& info) {
  return (static_cast<ULONGLONG>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
}

// Deletes one listed entry through a handle opened relative to its folder.
// An entry listed as a link is only ever removed as one. An entry listed as
// a folder or file is deleted through its handle only when the handle is
// that entry: not a link by its own attributes, and (where the file system
// gives file IDs) the same file ID as listed, so that one swapped for a link
// after the listing (which Wine, whose links are Linux symbolic links,
// would open through) is left for the next listing, which sees the link.
DWORD DeleteListedEntry(const NtFileApi& nt, HANDLE folder, const ListedEntry& entry, int depth) {
  HANDLE child = nullptr;
  constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  USHORT nameBytes = static_cast<USHORT>(entry.FileNameLength);
  DWORD opened = OpenRelative(folder, entry.FileName, nameBytes, kEntryAccess, kShareAll, 0, &child);
  // A file another program holds open without letting others read it can
  // still be deleted where it lets others delete it: ask for no more than
  // that (DeleteFileW asks for no more either).
  if (opened == ERROR_SHARING_VIOLATION && (entry.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    opened = OpenRelative(folder, entry.FileName, nameBytes,
                          DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE, kShareAll,
                          FILE_NON_DIRECTORY_FILE, &child);
  }
  if (opened != ERROR_SUCCESS) {
    // Gone meanwhile: nothing to delete.
    return opened == ERROR_FILE_NOT_FOUND || opened == ERROR_PATH_NOT_FOUND ? ERROR_SUCCESS : opened;
  }
  UniqueHandle owned(child);
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(child, &info)) return GetLastError();
  ULONGLONG listed = static_cast<ULONGLONG>(entry.FileId.QuadPart);
  if ((entry.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return RemoveLink(child, info);
  if (listed != 0 && HandleFileId(info) != listed) return ERROR_CANT_ACCESS_FILE;  // not what was listed
  return DeleteHandleTree(nt, child, depth + 1);
}

// Deletes every entry of the folder open as `folder`. The listing is read
// again from its start after a pass that deleted something, so an entry a
// file system skips while its folder changes goes too.
DWORD DeleteChildren(const NtFileApi& nt, HANDLE folder, int depth, KeepEntry keep = nullptr,
                     void* context = nullptr) {
  UniqueHeapBuffer buffer(HeapAlloc(GetProcessHeap(), 0, kDirectoryBufferBytes));
  if (!buffer) return ERROR_NOT_ENOUGH_MEMORY;
  DWORD firstError = ERROR_SUCCESS;
  for (int pass = 0; pass < kListingPasses; ++pass) {
    firstError = ERROR_SUCCESS;
    bool deletedAny = false;
    bool sawAny = false;
    BOOLEAN restart = TRUE;
    for (;;) {
      IO_STATUS_BLOCK io = {};
      NTSTATUS status = nt.list(folder, nullptr, nullptr, nullptr, &io, buffer.get(), kDirectoryBufferBytes,
                                kFileIdBothDirectoryInformation, FALSE, nullptr, restart);
      restart = FALSE;
      if (status == kStatusNoMoreFiles) break;
      if (!NT_SUCCESS(status)) {
        if (firstError == ERROR_SUCCESS) firstError = nt.Error(status);
        break;
      }
      if (io.Information == 0) break;
      auto* at = static_cast<BYTE*>(buffer.get());
      for (;;) {
        auto* entry = reinterpret_cast<ListedEntry*>(at);
        ULONG bytes = entry->FileNameLength;
        const wchar_t* name = entry->FileName;
        bool dot = (bytes == 2 && name[0] == L'.') || (bytes == 4 && name[0] == L'.' && name[1] == L'.');
        if (!dot && keep != nullptr && keep(name, bytes / sizeof(wchar_t), context)) dot = true;
        if (!dot) {
          sawAny = true;
          LONG cutBefore = LastCutOffCall();
          DWORD result = DeleteListedEntry(nt, folder, *entry, depth);
          // A deletion cut off under another account's oplock: the next
          // entries may be held up too, and each would wait the limit. The
          // tree stays for a later run instead.
          if (result == kErrorOplockBreakInProgress && LastCutOffCall() != cutBefore) return result;
          if (result == ERROR_SUCCESS) {
            deletedAny = true;
          } else if (firstError == ERROR_SUCCESS) {
            firstError = result;
          }
        }
        if (entry->NextEntryOffset == 0) break;
        at += entry->NextEntryOffset;
      }
    }
    if (!sawAny || !deletedAny) break;
  }
  return firstError;
}

size_t TextLength(const wchar_t* text) {
  size_t length = 0;
  while (text[length] != 0) ++length;
  return length;
}

// Keeps every entry but the one named `context` (case ignored ordinally).
bool KeepAllBut(const wchar_t* name, size_t length, void* context) {
  const wchar_t* only = static_cast<const wchar_t*>(context);
  size_t onlyLength = TextLength(only);
  return length != onlyLength || !SameTextIgnoringCase(name, only, length);
}

// What the handle itself is, never what a link in its place points to.
DWORD DeleteHandleTree(const NtFileApi& nt, HANDLE handle, int depth) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return GetLastError();
  DWORD attributes = info.dwFileAttributes;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return MarkOpenedFileDeleted(handle);  // the link only
  DWORD firstError = ERROR_SUCCESS;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    if (depth > kMaxDepth) return ERROR_FILENAME_EXCED_RANGE;
    LONG cutBefore = LastCutOffCall();
    firstError = DeleteChildren(nt, handle, depth);
    // Not empty: its own deletion could only fail, perhaps after another wait.
    if (firstError == kErrorOplockBreakInProgress && LastCutOffCall() != cutBefore) return firstError;
  } else if ((attributes & FILE_ATTRIBUTE_READONLY) != 0 && info.nNumberOfLinks == 1) {
    // Attributes belong to the file, not to its name: one with other names
    // (a hard link planted in the tree) may lie outside it, and keeps its
    // own; its deletion then fails, and the name stays.
    FILE_BASIC_INFORMATION basic = {};  // zero times: unchanged
    basic.FileAttributes = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    // The deletion says whether it mattered.
    (void)SetOpenedFileInformation(handle, &basic, sizeof(basic), FileBasicInformation);
  }
  DWORD deleted = MarkOpenedFileDeleted(handle);
  return firstError != ERROR_SUCCESS ? firstError : deleted;
}

bool IsMissing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// The SID in `buffer` of the token's `kind` (TokenUser, TokenOwner).
bool TokenSid(HANDLE token, TOKEN_INFORMATION_CLASS kind, BYTE* buffer, DWORD size, PSID* sid) {
  DWORD needed = 0;
  if (!GetTokenInformation(token, kind, buffer, size, &needed)) return false;
  *sid = kind == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid
                           : reinterpret_cast<TOKEN_OWNER*>(buffer)->Owner;
  return true;
}

}  // namespace

DWORD OpenTreeRoot(const wchar_t* path, UniqueFile* handle) {
  return OpenUnlocked(nullptr, path, kEntryAccess | READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      kNtFileOpen, FILE_OPEN_FOR_BACKUP_INTENT, handle);
}

DWORD DeleteOpenedTree(HANDLE handle) {
  NtFileApi nt;
  if (!nt.Load()) return ERROR_PROC_NOT_FOUND;  // nothing is deleted any other way
  return DeleteHandleTree(nt, handle, 0);
}

DWORD DeleteFolderTree(const wchar_t* folder) {
  UniqueFile root;
  DWORD opened = OpenTreeRoot(folder, &root);
  if (IsMissing(opened)) return ERROR_SUCCESS;
  if (opened != ERROR_SUCCESS) return opened;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(root.get(), &info)) return GetLastError();
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0) {
    return ERROR_DIRECTORY;
  }
  // A link in the folder's place is removed as a link. Windows says so by
  // the handle's own attributes; Wine only by the path's.
  DWORD named = GetFileAttributesW(folder);
  DWORD result = ERROR_SUCCESS;
  if (named != INVALID_FILE_ATTRIBUTES && (named & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    result = RemoveLink(root.get(), info);
  } else {
    result = DeleteOpenedTree(root.get());
  }
  root.reset();  // the deletion happens as the last handle closes
  if (GetFileAttributesW(folder) == INVALID_FILE_ATTRIBUTES && IsMissing(GetLastError())) return ERROR_SUCCESS;
  return result != ERROR_SUCCESS ? result : ERROR_DIR_NOT_EMPTY;
}

bool IsThisRunsOwner(PSID owner, bool elevatedOnly) {
  if (owner == nullptr) return false;
  HANDLE rawToken = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &rawToken)) return false;
  UniqueHandle token(rawToken);
  alignas(8) BYTE userBuffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  alignas(8) BYTE ownerBuffer[sizeof(TOKEN_OWNER) + SECURITY_MAX_SID_SIZE];
  PSID user = nullptr;
  PSID defaultOwner = nullptr;
  if (TokenSid(token.get(), TokenUser, userBuffer, sizeof(userBuffer), &user) && EqualSid(owner, user)) return true;
  if (TokenSid(token.get(), TokenOwner, ownerBuffer, sizeof(ownerBuffer), &defaultOwner) &&
      EqualSid(owner, defaultOwner)) {
    return true;
  }
  alignas(8) BYTE adminsBuffer[SECURITY_MAX_SID_SIZE];
  alignas(8) BYTE systemBuffer[SECURITY_MAX_SID_SIZE];
  DWORD adminsSize = sizeof(adminsBuffer);
  DWORD systemSize = sizeof(systemBuffer);
  if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, adminsBuffer, &adminsSize) ||
      !CreateWellKnownSid(WinLocalSystemSid, nullptr, systemBuffer, &systemSize)) {
    return false;
  }
  if (!EqualSid(owner, adminsBuffer) && !EqualSid(owner, systemBuffer)) return false;
  // Elevated (the system account, an administrator's elevated run): what
  // such runs make belongs to the Administrators or to SYSTEM.
  return !elevatedOnly || RunsElevated();
}

bool RunsElevated() {
  HANDLE rawToken = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &rawToken)) return false;
  UniqueHandle token(rawToken);
  alignas(8) BYTE userBuffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  alignas(8) BYTE adminsBuffer[SECURITY_MAX_SID_SIZE];
  alignas(8) BYTE systemBuffer[SECURITY_MAX_SID_SIZE];
  DWORD adminsSize = sizeof(adminsBuffer);
  DWORD systemSize = sizeof(systemBuffer);
  PSID user = nullptr;
  if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, adminsBuffer, &adminsSize) ||
      !CreateWellKnownSid(WinLocalSystemSid, nullptr, systemBuffer, &systemSize)) {
    return false;
  }
  BOOL isAdmin = FALSE;
  return (TokenSid(token.get(), TokenUser, userBuffer, sizeof(userBuffer), &user) && EqualSid(user, systemBuffer)) ||
         (CheckTokenMembership(nullptr, adminsBuffer, &isAdmin) && isAdmin);
}

bool IsOwnedByThisRun(HANDLE handle) {
  PSID owner = nullptr;
  LocalMemory descriptor;
  if (GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                      &descriptor.memory) != ERROR_SUCCESS) {
    return false;
  }
  return IsThisRunsOwner(owner, true);
}

bool ReadFileInFolder(HANDLE folder, const wchar_t* name, char* buffer, DWORD capacity, DWORD* length) {
  *length = 0;
  UniqueFile file;
  if (OpenUnlocked(folder, name, GENERIC_READ, FILE_SHARE_READ, kNtFileOpen, FILE_NON_DIRECTORY_FILE, &file) !=
      ERROR_SUCCESS) {
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info;
  // A link in the file's place is not the file.
  if (!GetFileInformationByHandle(file.get(), &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    return false;
  }
  DWORD got = 0;
  if (!ReadFile(file.get(), buffer, capacity, &got, nullptr)) return false;
  *length = got;
  return true;
}

DWORD CreatePrivateFolder(const wchar_t* path) {
  HANDLE rawToken = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &rawToken)) return GetLastError();
  UniqueHandle token(rawToken);
  alignas(8) BYTE userBuffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  PSID user = nullptr;
  if (!TokenSid(token.get(), TokenUser, userBuffer, sizeof(userBuffer), &user)) return GetLastError();
  wchar_t* sidText = nullptr;
  if (!ConvertSidToStringSidW(user, &sidText)) return GetLastError();
  LocalMemory sidOwner;
  sidOwner.memory = sidText;
  FixedString<256> sddl;
  if (!sddl.Assign(L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;") || !sddl.Append(sidText) ||
      !sddl.Append(L")")) {
    return ERROR_INSUFFICIENT_BUFFER;
  }
  LocalMemory made;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.Get(), SDDL_REVISION_1, &made.memory, nullptr)) {
    return GetLastError();
  }
  SECURITY_ATTRIBUTES attributes = {sizeof(attributes), made.memory, FALSE};
  return CreateDirectoryW(path, &attributes) ? ERROR_SUCCESS : GetLastError();
}

bool GetTemporaryFolder(PathBuffer* folder) {
  using GetTempPath2Fn = DWORD(WINAPI*)(DWORD, LPWSTR);
  GetTempPath2Fn getTempPath2 = nullptr;
  HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  if (kernel32 != nullptr) {
    getTempPath2 = reinterpret_cast<GetTempPath2Fn>(reinterpret_cast<void*>(GetProcAddress(kernel32, "GetTempPath2W")));
  }
  DWORD length = getTempPath2 != nullptr ? getTempPath2(PathBuffer::kCapacity, folder->Data())
                                         : GetTempPathW(PathBuffer::kCapacity, folder->Data());
  if (length == 0 || length >= PathBuffer::kCapacity) {
    if (length != 0) SetLastError(ERROR_FILENAME_EXCED_RANGE);
    folder->Clear();
    return false;
  }
  folder->Sync();
  return true;
}

DWORD OpenHeldFolder(const wchar_t* path, UniqueFile* handle) {
  return OpenUnlocked(nullptr, path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL,
                      FILE_SHARE_READ | FILE_SHARE_WRITE, kNtFileOpen, FILE_OPEN_FOR_BACKUP_INTENT, handle);
}

DWORD DeleteHeldFolder(UniqueFile* held, const wchar_t* path) {
  BY_HANDLE_FILE_INFORMATION was;
  if (!GetFileInformationByHandle(held->get(), &was)) return GetLastError();
  held->reset();  // it shares no deletion, not even with this run
  UniqueFile folder;
  DWORD opened = OpenTreeRoot(path, &folder);
  if (IsMissing(opened)) return ERROR_SUCCESS;
  if (opened != ERROR_SUCCESS) return opened;
  BY_HANDLE_FILE_INFORMATION now;
  if (!GetFileInformationByHandle(folder.get(), &now)) return GetLastError();
  DWORD named = GetFileAttributesW(path);  // Wine shows a link only by its path
  if (now.dwVolumeSerialNumber != was.dwVolumeSerialNumber || now.nFileIndexHigh != was.nFileIndexHigh ||
      now.nFileIndexLow != was.nFileIndexLow || (now.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
      named == INVALID_FILE_ATTRIBUTES || (named & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return ERROR_CANT_ACCESS_FILE;
  }
  DWORD result = MarkOpenedFileDeleted(folder.get());
  folder.reset();
  if (GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES && IsMissing(GetLastError())) return ERROR_SUCCESS;
  return result != ERROR_SUCCESS ? result : ERROR_DIR_NOT_EMPTY;
}

DWORD DeleteFolderEntries(HANDLE folder, KeepEntry keep, void* context) {
  NtFileApi nt;
  if (!nt.Load()) return ERROR_PROC_NOT_FOUND;
  return DeleteChildren(nt, folder, 0, keep, context);
}

DWORD DeleteFolderEntry(HANDLE folder, const wchar_t* name) {
  NtFileApi nt;
  if (!nt.Load()) return ERROR_PROC_NOT_FOUND;
  // Through the whole listing, as a tree deletion lists it (a name mask
  // would count only on a handle's first listing): what the listing says
  // the entry is (a link, by its attributes; its file ID) decides how it
  // goes, whatever a new open of the name would lead to.
  return DeleteChildren(nt, folder, 0, KeepAllBut, const_cast<wchar_t*>(name));
}

namespace {

// The file `name` inside `folder`, opened to be renamed.
DWORD OpenEntryToMove(HANDLE folder, const wchar_t* name, UniqueHandle* entry) {
  HANDLE child = nullptr;
  DWORD opened = OpenRelative(folder, name, static_cast<USHORT>(TextLength(name) * sizeof(wchar_t)),
                              DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_NON_DIRECTORY_FILE,
                              &child);
  if (opened == ERROR_SUCCESS) entry->reset(child);
  return opened;
}

}  // namespace

DWORD MoveEntryOut(HANDLE folder, const wchar_t* name, const wchar_t* target) {
  UniqueHandle entry;
  DWORD opened = OpenEntryToMove(folder, name, &entry);
  if (opened != ERROR_SUCCESS) return opened;
  return RenameOpenedFileTo(entry.get(), target);
}

DWORD MoveEntryInto(HANDLE folder, const wchar_t* name, HANDLE target, const wchar_t* targetName) {
  UniqueHandle entry;
  DWORD opened = OpenEntryToMove(folder, name, &entry);
  if (opened != ERROR_SUCCESS) return opened;
  return RenameOpenedFile(entry.get(), target, targetName, TextLength(targetName));
}

DWORD MoveFileIn(const wchar_t* source, HANDLE folder, const wchar_t* name) {
  UniqueFile file;
  DWORD opened = OpenUnlocked(nullptr, source, DELETE | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, kNtFileOpen,
                              FILE_NON_DIRECTORY_FILE, &file);
  if (opened != ERROR_SUCCESS) return opened;
  return RenameOpenedFile(file.get(), folder, name, TextLength(name));
}

DWORD CountFolderEntries(HANDLE folder, KeepEntry keep, void* context, size_t* count) {
  *count = 0;
  NtFileApi nt;
  if (!nt.Load()) return ERROR_PROC_NOT_FOUND;
  UniqueHeapBuffer buffer(HeapAlloc(GetProcessHeap(), 0, kDirectoryBufferBytes));
  if (!buffer) return ERROR_NOT_ENOUGH_MEMORY;
  for (BOOLEAN restart = TRUE;; restart = FALSE) {
    IO_STATUS_BLOCK io = {};
    NTSTATUS status = nt.list(folder, nullptr, nullptr, nullptr, &io, buffer.get(), kDirectoryBufferBytes,
                              kFileIdBothDirectoryInformation, FALSE, nullptr, restart);
    if (status == kStatusNoMoreFiles || (NT_SUCCESS(status) && io.Information == 0)) return ERROR_SUCCESS;
    if (!NT_SUCCESS(status)) return nt.Error(status);
    for (auto* at = static_cast<BYTE*>(buffer.get());;) {
      auto* entry = reinterpret_cast<ListedEntry*>(at);
      size_t length = entry->FileNameLength / sizeof(wchar_t);
      const wchar_t* name = entry->FileName;
      bool dot = (length == 1 && name[0] == L'.') || (length == 2 && name[0] == L'.' && name[1] == L'.');
      if (!dot && (keep == nullptr || !keep(name, length, context))) ++*count;
      if (entry->NextEntryOffset == 0) break;
      at += entry->NextEntryOffset;
    }
  }
}

