#include "common/unlocked_open.h"

#include "common/call_watch.h"
#include "common/fixed_string.h"

namespace {

// What ntdll has had since Windows XP (and XP x64), looked up at run time.
using RtlNtStatusToDosErrorFn = ULONG(NTAPI*)(NTSTATUS);

constexpr NTSTATUS kStatusOplockBreakInProgress = static_cast<NTSTATUS>(0x00000108L);

NtCreateFileFn g_createForTesting = nullptr;
NtSetInformationFileFn g_setForTesting = nullptr;

FARPROC NtdllFunction(const char* name) {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr ? GetProcAddress(ntdll, name) : nullptr;
}

template <typename Fn>
Fn Load(const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(NtdllFunction(name)));
}

using NtPathText = FixedString<PathBuffer::kCapacity + 8>;

// The NT form of the Win32 path `path`, made full as CreateFileW makes it:
// "\??\C:\..." or "\??\UNC\server\...". (ntdll's own conversion,
// RtlDosPathNameToNtPathName_U, is not used: in the 32-bit uninstaller under
// Wine, a run that had called it stalled later on, closing a window.)
bool ComposeNtPath(const wchar_t* path, NtPathText* ntPath) {
  PathBuffer full;
  DWORD length = GetFullPathNameW(path, PathBuffer::kCapacity, full.Data(), nullptr);
  if (length == 0 || length >= PathBuffer::kCapacity) return false;
  full.Sync();
  const wchar_t* text = full.Get();
  if (text[0] == L'\\' && (text[1] == L'\\' || text[1] == L'?') && text[2] == L'?' && text[3] == L'\\') {
    return ntPath->Assign(L"\\??\\") && ntPath->Append(text + 4);
  }
  if (text[0] == L'\\' && text[1] == L'\\') return ntPath->Assign(L"\\??\\UNC\\") && ntPath->Append(text + 2);
  return ntPath->Assign(L"\\??\\") && ntPath->Append(text);
}

}  // namespace

namespace {

// The open itself, of the NT name `text` (relative to `folder` when that is
// not null).
// `followLink`: what a link in the name's place leads to is opened. Should
// a name lead to a pipe, its server may only identify this process, never
// act as it (what CreateFileW does with SECURITY_SQOS_PRESENT |
// SECURITY_IDENTIFICATION).
DWORD OpenNtName(HANDLE folder, UNICODE_STRING* text, ACCESS_MASK access, ULONG share, ULONG disposition,
                 ULONG options, UniqueFile* handle, PSECURITY_DESCRIPTOR security, ULONG fileAttributes,
                 bool followLink = false) {
  handle->reset();
  NtCreateFileFn create = g_createForTesting != nullptr ? g_createForTesting : Load<NtCreateFileFn>("NtCreateFile");
  auto toWin32 = Load<RtlNtStatusToDosErrorFn>("RtlNtStatusToDosError");
  if (create == nullptr || toWin32 == nullptr) return ERROR_PROC_NOT_FOUND;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, text, OBJ_CASE_INSENSITIVE, folder, security);
  SECURITY_QUALITY_OF_SERVICE identifyOnly = {sizeof(identifyOnly), SecurityIdentification, SECURITY_STATIC_TRACKING,
                                              FALSE};
  attributes.SecurityQualityOfService = &identifyOnly;
  ULONG always = FILE_SYNCHRONOUS_IO_NONALERT | FILE_COMPLETE_IF_OPLOCKED | (followLink ? 0 : FILE_OPEN_REPARSE_POINT);
  IO_STATUS_BLOCK io = {};
  HANDLE opened = nullptr;
  NTSTATUS status = create(&opened, access | SYNCHRONIZE, &attributes, &io, nullptr, fileAttributes, share,
                           disposition, options | always, nullptr, 0);
  if (!NT_SUCCESS(status)) return toWin32(status);
  UniqueFile owned(opened);
  // A success, but the holder of an oplock was asked to let go and the name
  // is theirs for now: refused, whatever the handle could do.
  if (status == kStatusOplockBreakInProgress) return kErrorOplockBreakInProgress;
  handle->reset(owned.release());
  return ERROR_SUCCESS;
}

void SetNtText(const wchar_t* name, size_t length, UNICODE_STRING* text) {
  text->Buffer = const_cast<wchar_t*>(name);
  text->Length = static_cast<USHORT>(length * sizeof(wchar_t));
  text->MaximumLength = text->Length;
}

// FILE_RENAME_INFORMATION (FileRenameInformation, class 10) with room for
// a full NT path.
struct RenameRequest {
  BOOLEAN ReplaceIfExists;
  HANDLE RootDirectory;
  ULONG FileNameLength;
  WCHAR FileName[NtPathText::kCapacity];
};
constexpr FILE_INFORMATION_CLASS kFileRenameInformation = static_cast<FILE_INFORMATION_CLASS>(10);
constexpr FILE_INFORMATION_CLASS kFileDispositionInformation = static_cast<FILE_INFORMATION_CLASS>(13);

}  // namespace

DWORD OpenUnlocked(HANDLE folder, const wchar_t* name, ACCESS_MASK access, ULONG share, ULONG disposition,
                   ULONG options, UniqueFile* handle, PSECURITY_DESCRIPTOR security, ULONG attributes) {
  handle->reset();
  NtPathText full;
  const wchar_t* nameText = name;
  if (folder == nullptr) {
    if (!ComposeNtPath(name, &full)) return ERROR_PATH_NOT_FOUND;
    nameText = full.Get();
  }
  size_t length = 0;
  while (nameText[length] != 0) ++length;
  UNICODE_STRING text;
  SetNtText(nameText, length, &text);
  return OpenNtName(folder, &text, access, share, disposition, options, handle, security, attributes);
}

DWORD OpenUnlockedFileToRead(const wchar_t* path, ULONG share, UniqueFile* handle) {
  handle->reset();
  NtPathText full;
  if (!ComposeNtPath(path, &full)) return ERROR_PATH_NOT_FOUND;
  UNICODE_STRING text;
  SetNtText(full.Get(), full.Length(), &text);
  UniqueFile opened;
  DWORD result = OpenNtName(nullptr, &text, GENERIC_READ, share, kNtFileOpen, FILE_NON_DIRECTORY_FILE, &opened,
                            nullptr, FILE_ATTRIBUTE_NORMAL, true);
  if (result != ERROR_SUCCESS) return result;
  if (GetFileType(opened.get()) != FILE_TYPE_DISK) return ERROR_BAD_FILE_TYPE;
  handle->reset(opened.release());
  return ERROR_SUCCESS;
}

DWORD OpenUnlockedEntry(HANDLE folder, const wchar_t* name, size_t length, ACCESS_MASK access, ULONG share,
                        ULONG options, UniqueFile* handle) {
  UNICODE_STRING text;
  SetNtText(name, length, &text);
  return OpenNtName(folder, &text, access, share, kNtFileOpen, options, handle, nullptr, FILE_ATTRIBUTE_NORMAL);
}

DWORD SetOpenedFileInformation(HANDLE handle, void* information, ULONG size, FILE_INFORMATION_CLASS kind) {
  NtSetInformationFileFn set =
      g_setForTesting != nullptr ? g_setForTesting : Load<NtSetInformationFileFn>("NtSetInformationFile");
  auto toWin32 = Load<RtlNtStatusToDosErrorFn>("RtlNtStatusToDosError");
  if (set == nullptr || toWin32 == nullptr) return ERROR_PROC_NOT_FOUND;
  IO_STATUS_BLOCK io = {};
  WatchedCall call;
  NTSTATUS status = set(handle, &io, information, size, kind);
  if (NT_SUCCESS(status)) return ERROR_SUCCESS;
  DWORD error = toWin32(status);
  return call.Result(error == ERROR_SUCCESS ? ERROR_GEN_FAILURE : error);
}

DWORD RenameOpenedFile(HANDLE handle, HANDLE root, const wchar_t* name, size_t length) {
  if (length > NtPathText::kCapacity) return ERROR_FILENAME_EXCED_RANGE;
  RenameRequest request = {};
  request.ReplaceIfExists = FALSE;
  request.RootDirectory = root;
  request.FileNameLength = static_cast<ULONG>(length * sizeof(wchar_t));
  for (size_t i = 0; i < length; ++i) request.FileName[i] = name[i];
  return SetOpenedFileInformation(handle, &request, sizeof(request), kFileRenameInformation);
}

DWORD RenameOpenedFileTo(HANDLE handle, const wchar_t* to) {
  NtPathText target;
  if (!ComposeNtPath(to, &target)) return ERROR_FILENAME_EXCED_RANGE;
  return RenameOpenedFile(handle, nullptr, target.Get(), target.Length());
}

DWORD RenameUnlocked(const wchar_t* from, const wchar_t* to) {
  UniqueFile source;
  DWORD opened = OpenUnlocked(nullptr, from, DELETE | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, kNtFileOpen,
                              FILE_OPEN_FOR_BACKUP_INTENT, &source);
  if (opened != ERROR_SUCCESS) return opened;
  return RenameOpenedFileTo(source.get(), to);
}

DWORD DeleteFileUnlocked(const wchar_t* path) {
  UniqueFile file;
  DWORD opened = OpenUnlocked(nullptr, path, DELETE | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, kNtFileOpen,
                              FILE_NON_DIRECTORY_FILE, &file);
  if (opened == ERROR_FILE_NOT_FOUND || opened == ERROR_PATH_NOT_FOUND) return ERROR_SUCCESS;
  if (opened != ERROR_SUCCESS) return opened;
  return MarkOpenedFileDeleted(file.get());
}

DWORD MarkOpenedFileDeleted(HANDLE handle) {
  BOOLEAN deleteFile = TRUE;
  return SetOpenedFileInformation(handle, &deleteFile, sizeof(deleteFile), kFileDispositionInformation);
}

void SetNtCreateFileForTesting(NtCreateFileFn create) { g_createForTesting = create; }

void SetNtSetInformationFileForTesting(NtSetInformationFileFn set) { g_setForTesting = set; }
