#pragma once

// GoogleTest's own Notification needs std::mutex, which the win32 thread
// model of mingw-w64 lacks. Supply one built on a Win32 event.
#include <windows.h>

#define GTEST_HAS_NOTIFICATION_ 1

// The 32-bit tests run under qemu-user where the machine has no 32-bit
// ELF support, and qemu-user 7.2 keeps one GDT for a whole process: the TLS
// segment of glibc, which 32-bit Wine reloads on every system call, then
// holds the base of whichever thread set it last, and a second thread
// corrupts the first (errno, the stack guard, Wine's reply pipes). Thread-
// safe GoogleTest starts a watcher thread for its thread-local values (the
// first SCOPED_TRACE does). The 32-bit tests assert from one thread only.
#if defined(__i386__)
#define GTEST_IS_THREADSAFE 0
#endif

namespace testing {
namespace internal {

class Notification {
 public:
  Notification() : event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~Notification() { CloseHandle(event_); }
  Notification(const Notification&) = delete;
  Notification& operator=(const Notification&) = delete;

  void Notify() { SetEvent(event_); }
  void WaitForNotification() { WaitForSingleObject(event_, INFINITE); }

 private:
  HANDLE event_;
};

#if defined(__i386__)
// The thread-safe build declares this handle for the death tests; without
// it they still need one.
class AutoHandle {
 public:
  typedef void* Handle;
  AutoHandle() = default;
  explicit AutoHandle(Handle handle) : handle_(handle) {}
  ~AutoHandle() { Reset(); }
  AutoHandle(const AutoHandle&) = delete;
  AutoHandle& operator=(const AutoHandle&) = delete;

  Handle Get() const { return handle_; }
  void Reset() { Reset(INVALID_HANDLE_VALUE); }
  void Reset(Handle handle) {
    if (handle_ != handle && handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  Handle handle_ = INVALID_HANDLE_VALUE;
};
#endif

}  // namespace internal
}  // namespace testing
