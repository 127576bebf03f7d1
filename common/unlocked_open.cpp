#include "common/unlocked_open.h"

namespace {

// What ntdll has had since Windows XP (and XP x64), looked up at run time.
using RtlDosPathNameToNtPathNameFn = BOOLEAN(NTAPI*)(PCWSTR, PUNICODE_STRING, PCWSTR*, PVOID);
using RtlFreeUnicodeStringFn = VOID(NTAPI*)(PUNICODE_STRING);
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

// A Win32 path in NT form, freed by ntdll's own routine.
class NtPath {
 public:
  NtPath() = default;
  NtPath(const NtPath&) = delete;
  NtPath& operator=(const NtPath&) = delete;
  ~NtPath() {
    if (text_.Buffer != nullptr && free_ != nullptr) free_(&text_);
  }
  bool Convert(const wchar_t* path) {
    auto convert = Load<RtlDosPathNameToNtPathNameFn>("RtlDosPathNameToNtPathName_U");
    free_ = Load<RtlFreeUnicodeStringFn>("RtlFreeUnicodeString");
    return convert != nullptr && free_ != nullptr && convert(path, &text_, nullptr, nullptr) &&
           text_.Buffer != nullptr;
  }
  UNICODE_STRING* Get() { return &text_; }

 private:
  UNICODE_STRING text_ = {};
  RtlFreeUnicodeStringFn free_ = nullptr;
};

}  // namespace

DWORD OpenUnlocked(HANDLE folder, const wchar_t* name, ACCESS_MASK access, ULONG share, ULONG disposition,
                   ULONG options, UniqueFile* handle) {
  handle->reset();
  NtCreateFileFn create = g_createForTesting != nullptr ? g_createForTesting : Load<NtCreateFileFn>("NtCreateFile");
  auto toWin32 = Load<RtlNtStatusToDosErrorFn>("RtlNtStatusToDosError");
  if (create == nullptr || toWin32 == nullptr) return ERROR_PROC_NOT_FOUND;
  UNICODE_STRING relative;
  NtPath full;
  UNICODE_STRING* text = &relative;
  if (folder != nullptr) {
    size_t length = 0;
    while (name[length] != 0) ++length;
    if (length * sizeof(wchar_t) > 0xFFFE) return ERROR_FILENAME_EXCED_RANGE;
    relative.Buffer = const_cast<wchar_t*>(name);
    relative.Length = static_cast<USHORT>(length * sizeof(wchar_t));
    relative.MaximumLength = relative.Length;
  } else {
    if (!full.Convert(name)) return ERROR_PATH_NOT_FOUND;
    text = full.Get();
  }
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
