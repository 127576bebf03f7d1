#include "common/unlocked_open.h"

#include "common/fixed_string.h"

namespace {

// What ntdll has had since Windows XP (and XP x64), looked up at run time.
using RtlNtStatusToDosErrorFn = ULONG(NTAPI*)(NTSTATUS);

constexpr NTSTATUS kStatusOplockBreakInProgress = static_cast<NTSTATUS>(0x00000108L);

NtCreateFileFn g_createForTesting = nullptr;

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

DWORD OpenUnlocked(HANDLE folder, const wchar_t* name, ACCESS_MASK access, ULONG share, ULONG disposition,
                   ULONG options, UniqueFile* handle) {
  handle->reset();
  NtCreateFileFn create = g_createForTesting != nullptr ? g_createForTesting : Load<NtCreateFileFn>("NtCreateFile");
  auto toWin32 = Load<RtlNtStatusToDosErrorFn>("RtlNtStatusToDosError");
  if (create == nullptr || toWin32 == nullptr) return ERROR_PROC_NOT_FOUND;
  NtPathText full;
  const wchar_t* nameText = name;
  if (folder == nullptr) {
    if (!ComposeNtPath(name, &full)) return ERROR_PATH_NOT_FOUND;
    nameText = full.Get();
  }
  size_t length = 0;
  while (nameText[length] != 0) ++length;
  UNICODE_STRING text_;
  text_.Buffer = const_cast<wchar_t*>(nameText);
  text_.Length = static_cast<USHORT>(length * sizeof(wchar_t));
  text_.MaximumLength = text_.Length;
  UNICODE_STRING* text = &text_;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, text, OBJ_CASE_INSENSITIVE, folder, nullptr);
  IO_STATUS_BLOCK io = {};
  HANDLE opened = nullptr;
  NTSTATUS status = create(&opened, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share,
                           disposition,
                           options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT | FILE_COMPLETE_IF_OPLOCKED,
                           nullptr, 0);
  if (!NT_SUCCESS(status)) return toWin32(status);
  UniqueFile owned(opened);
  // A success, but the holder of an oplock was asked to let go and the name
  // is theirs for now: refused, whatever the handle could do.
  if (status == kStatusOplockBreakInProgress) return kErrorOplockBreakInProgress;
  handle->reset(owned.release());
  return ERROR_SUCCESS;
}

void SetNtCreateFileForTesting(NtCreateFileFn create) { g_createForTesting = create; }
