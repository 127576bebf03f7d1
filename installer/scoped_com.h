#pragma once

#include <windows.h>
#include <objbase.h>

// Owns one reference to a COM interface and releases it. Copying is deleted
// (a copy would have to AddRef, and a forgotten Release is the bug this type
// exists to prevent); moving hands the reference on. put() releases the
// current reference and returns the address to pass as an out-parameter.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() { reset(); }

  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ComPtr(ComPtr&& other) : pointer_(other.release()) {}
  ComPtr& operator=(ComPtr&& other) {
    if (this != &other) reset(other.release());
    return *this;
  }

  T* get() const { return pointer_; }
  T* operator->() const { return pointer_; }
  T** put() {
    reset();
    return &pointer_;
  }
  // The same address typed for CoCreateInstance and QueryInterface.
  void** put_void() { return reinterpret_cast<void**>(put()); }
  T* release() {
    T* pointer = pointer_;
    pointer_ = nullptr;
    return pointer;
  }
  void reset(T* pointer = nullptr) {
    if (pointer_ != nullptr) pointer_->Release();
    pointer_ = pointer;
  }
  explicit operator bool() const { return pointer_ != nullptr; }

 private:
  T* pointer_ = nullptr;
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
