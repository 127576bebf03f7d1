#pragma once

#include <windows.h>

// Owns one handle-like value and releases it with Traits::Close. Copying is
// deleted, moving hands the ownership on. put() releases the current value
// and returns the address to pass as an out-parameter.
template <typename Traits>
class UniqueResource {
 public:
  using Type = typename Traits::Type;

  UniqueResource() = default;
  explicit UniqueResource(Type value) : value_(value) {}
  ~UniqueResource() { reset(); }

  UniqueResource(const UniqueResource&) = delete;
  UniqueResource& operator=(const UniqueResource&) = delete;
  UniqueResource(UniqueResource&& other) : value_(other.release()) {}
  UniqueResource& operator=(UniqueResource&& other) {
    if (this != &other) reset(other.release());
    return *this;
  }

  Type get() const { return value_; }
  Type* put() {
    reset();
    return &value_;
  }
  Type release() {
    Type value = value_;
    value_ = Traits::Invalid();
    return value;
  }
  void reset(Type value = Traits::Invalid()) {
    if (value_ != Traits::Invalid()) Traits::Close(value_);
    value_ = value;
  }
  explicit operator bool() const { return value_ != Traits::Invalid(); }

 private:
  Type value_ = Traits::Invalid();
};

struct HkeyTraits {
  using Type = HKEY;
  static HKEY Invalid() { return nullptr; }
  static void Close(HKEY key) { RegCloseKey(key); }
};
using UniqueHkey = UniqueResource<HkeyTraits>;

// Kernel handles whose "none" value is null (processes, threads, events).
struct HandleTraits {
  using Type = HANDLE;
  static HANDLE Invalid() { return nullptr; }
  static void Close(HANDLE handle) { CloseHandle(handle); }
};
using UniqueHandle = UniqueResource<HandleTraits>;

// File handles of CreateFileW, whose "none" value is INVALID_HANDLE_VALUE.
struct FileHandleTraits {
  using Type = HANDLE;
  static HANDLE Invalid() { return INVALID_HANDLE_VALUE; }
  static void Close(HANDLE handle) { CloseHandle(handle); }
};
using UniqueFile = UniqueResource<FileHandleTraits>;

struct FindHandleTraits {
  using Type = HANDLE;
  static HANDLE Invalid() { return INVALID_HANDLE_VALUE; }
  static void Close(HANDLE handle) { FindClose(handle); }
};
using UniqueFindHandle = UniqueResource<FindHandleTraits>;

// A buffer from the process heap, released with HeapFree.
struct HeapBufferTraits {
  using Type = void*;
  static void* Invalid() { return nullptr; }
  static void Close(void* buffer) { HeapFree(GetProcessHeap(), 0, buffer); }
};
using UniqueHeapBuffer = UniqueResource<HeapBufferTraits>;

// The argument vector of CommandLineToArgvW, released with LocalFree.
struct ArgvTraits {
  using Type = wchar_t**;
  static wchar_t** Invalid() { return nullptr; }
  static void Close(wchar_t** argv) { LocalFree(argv); }
};
using UniqueArgv = UniqueResource<ArgvTraits>;

// Memory the system allocated for the caller with LocalAlloc (a security
// descriptor, a SID's text), freed with LocalFree; filled through
// `&memory` as an out-parameter.
struct LocalMemory {
  void* memory = nullptr;
  LocalMemory() = default;
  LocalMemory(const LocalMemory&) = delete;
  LocalMemory& operator=(const LocalMemory&) = delete;
  ~LocalMemory() {
    if (memory != nullptr) LocalFree(memory);
  }
};
