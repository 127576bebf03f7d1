#include "installer/package/file_flusher.h"

namespace {

// The key that tells the thread to end: no handle is 0.
constexpr ULONG_PTR kEnd = 0;

}  // namespace

void FileFlusher::Start() {
  queue_.reset(CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1));
  if (!queue_) return;
  thread_.reset(CreateThread(nullptr, 0, Run, this, 0, nullptr));
  if (!thread_) queue_.reset();
}

void FileFlusher::Note(DWORD error) {
  if (error != ERROR_SUCCESS) InterlockedCompareExchange(&error_, static_cast<LONG>(error), ERROR_SUCCESS);
}

DWORD FileFlusher::FlushAndClose(HANDLE file) {
  DWORD result = FlushFileBuffers(file) ? ERROR_SUCCESS : GetLastError();
  // A write the cache accepted can still fail when the file is closed.
  if (!CloseHandle(file) && result == ERROR_SUCCESS) result = GetLastError();
  return result;
}

void FileFlusher::Hand(UniqueFile* file) {
  HANDLE handle = file->release();
  if (thread_ && PostQueuedCompletionStatus(queue_.get(), 0, reinterpret_cast<ULONG_PTR>(handle), nullptr)) return;
  Note(FlushAndClose(handle));
}

DWORD WINAPI FileFlusher::Run(void* context) {
  FileFlusher* flusher = static_cast<FileFlusher*>(context);
  for (;;) {
    DWORD bytes = 0;
    ULONG_PTR key = kEnd;
    OVERLAPPED* overlapped = nullptr;
    if (!GetQueuedCompletionStatus(flusher->queue_.get(), &bytes, &key, &overlapped, INFINITE)) {
      flusher->Note(GetLastError());
      return 0;
    }
    if (key == kEnd) return 0;
    flusher->Note(flusher->FlushAndClose(reinterpret_cast<HANDLE>(key)));
  }
}

DWORD FileFlusher::Finish() {
  if (thread_) {
    // The thread uses this object until it has seen the end: queue it
    // until the queue takes it (only a system out of memory refuses).
    while (!PostQueuedCompletionStatus(queue_.get(), 0, kEnd, nullptr)) Sleep(10);
    WaitForSingleObject(thread_.get(), INFINITE);
    thread_.reset();
    // A thread that stopped on a failed wait left what was queued after it:
    // those files are flushed and closed here, so none stays open (an open
    // file would keep its folder from being deleted).
    DWORD bytes = 0;
    ULONG_PTR key = kEnd;
    OVERLAPPED* overlapped = nullptr;
    while (GetQueuedCompletionStatus(queue_.get(), &bytes, &key, &overlapped, 0)) {
      if (key != kEnd) Note(FlushAndClose(reinterpret_cast<HANDLE>(key)));
    }
    queue_.reset();
  }
  return static_cast<DWORD>(error_);
}
