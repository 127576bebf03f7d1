// Opens that meet an oplock, as Windows answers them: Wine grants no oplock,
// so this stands in for ntdll's NtCreateFile behind OpenUnlocked. It opens
// for real, then answers STATUS_OPLOCK_BREAK_IN_PROGRESS (a success, with
// the handle) for every name that ends in the suffix given, and counts the
// opens that asked without FILE_COMPLETE_IF_OPLOCKED (on Windows those would
// have waited).
#pragma once

#include <windows.h>
#include <winternl.h>

#include <string>
#include <utility>

#include "common/unlocked_open.h"

class OplockedNames {
 public:
  explicit OplockedNames(std::wstring suffix) {
    suffix_ = std::move(suffix);
    refused_ = 0;
    waiting_ = 0;
    SetNtCreateFileForTesting(&Create);
  }
  ~OplockedNames() { SetNtCreateFileForTesting(nullptr); }
  OplockedNames(const OplockedNames&) = delete;
  OplockedNames& operator=(const OplockedNames&) = delete;

  // Opens answered as under an oplock.
  static int Refused() { return refused_; }
  // Opens of such a name that would have waited.
  static int Waiting() { return waiting_; }

 private:
  static NTSTATUS NTAPI Create(PHANDLE handle, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes,
                               PIO_STATUS_BLOCK io, PLARGE_INTEGER size, ULONG fileAttributes, ULONG share,
                               ULONG disposition, ULONG options, PVOID ea, ULONG eaLength) {
    auto real = reinterpret_cast<NtCreateFileFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtCreateFile")));
    const UNICODE_STRING* name = attributes->ObjectName;
    std::wstring text(name->Buffer, name->Length / sizeof(wchar_t));
    bool matches =
        text.size() >= suffix_.size() && text.compare(text.size() - suffix_.size(), suffix_.size(), suffix_) == 0;
    if (!matches) return real(handle, access, attributes, io, size, fileAttributes, share, disposition, options, ea, eaLength);
    if ((options & FILE_COMPLETE_IF_OPLOCKED) == 0) ++waiting_;
    // Without sharing, so that a handle left open shows as a sharing
    // violation; as asked when something else holds it open already.
    NTSTATUS status = real(handle, access, attributes, io, size, fileAttributes, 0, disposition, options, ea, eaLength);
    if (status == static_cast<NTSTATUS>(0xC0000043L)) {
      status = real(handle, access, attributes, io, size, fileAttributes, share, disposition, options, ea, eaLength);
    }
    if (!NT_SUCCESS(status) || (options & FILE_COMPLETE_IF_OPLOCKED) == 0) return status;
    ++refused_;
    io->Status = static_cast<NTSTATUS>(0x00000108L);
    return static_cast<NTSTATUS>(0x00000108L);
  }

  static inline std::wstring suffix_;
  static inline int refused_ = 0;
  static inline int waiting_ = 0;
};
