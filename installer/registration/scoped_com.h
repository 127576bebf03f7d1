#pragma once

#include <windows.h>
#include <objbase.h>

#include "common/unique_resource.h"

template <typename T>
struct ComReferenceTraits {
  using Type = T*;
  static T* Invalid() { return nullptr; }
  static void Close(T* pointer) { pointer->Release(); }
};

// Owns one reference to a COM interface and releases it. Copying is deleted
// (a copy would have to AddRef, and a forgotten Release is the bug this type
// exists to prevent); moving hands the reference on.
template <typename T>
class ComPtr : public UniqueResource<ComReferenceTraits<T>> {
 public:
  T* operator->() const { return this->get(); }
  // put()'s address typed for CoCreateInstance and QueryInterface.
  void** put_void() { return reinterpret_cast<void**>(this->put()); }
};

// Initialises COM on this thread as a single-threaded apartment for the
// object's lifetime. A thread that already is in such an apartment gets
// S_FALSE, which counts as success and is balanced like S_OK, so the
// caller's own initialisation stays in force afterwards. A failure (the
// thread is in the multithreaded apartment, say) is not balanced.
// Declare it before any ComPtr, so the pointers are released first.
class ScopedComInit {
 public:
  ScopedComInit() : result_(CoInitialize(nullptr)) {}
  ~ScopedComInit() {
    if (Succeeded()) CoUninitialize();
  }
  ScopedComInit(const ScopedComInit&) = delete;
  ScopedComInit& operator=(const ScopedComInit&) = delete;

  bool Succeeded() const { return SUCCEEDED(result_); }
  HRESULT Result() const { return result_; }

 private:
  HRESULT result_;
};
