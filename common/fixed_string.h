#pragma once

#include <stddef.h>
#include <windows.h>

// A NUL-terminated UTF-16 string in a fixed array of N characters, the
// terminator included. Assign and Append store the whole result or, when it
// would not fit, return false and leave the contents as they were: a path is
// never cut. There is no constructor from a raw pointer, so every composition
// goes through a checked call.
template <size_t N>
class FixedString {
 public:
  static_assert(N >= 2, "room for one character and the terminator");
  static constexpr size_t kCapacity = N;  // characters, terminator included

  FixedString() { data_[0] = 0; }
  FixedString(const FixedString&) = delete;
  FixedString& operator=(const FixedString&) = delete;

  [[nodiscard]] bool Assign(const wchar_t* text) {
    size_t length = TextLength(text);
    if (length >= N) return false;
    CopyChars(data_, text, length);
    length_ = length;
    data_[length_] = 0;
    return true;
  }

  [[nodiscard]] bool Append(const wchar_t* text) {
    size_t length = TextLength(text);
    if (length >= N - length_) return false;
    CopyChars(data_ + length_, text, length);
    length_ += length;
    data_[length_] = 0;
    return true;
  }

  // Stores the text followed by a second NUL: a one-entry path list as the
  // shell's file operations read it. Needs two characters of room.
  [[nodiscard]] bool AssignList(const wchar_t* text) {
    size_t length = TextLength(text);
    if (length + 2 > N) return false;
    CopyChars(data_, text, length);
    length_ = length;
    data_[length_] = 0;
    data_[length_ + 1] = 0;
    return true;
  }

  // For system calls that write into the buffer: pass Data() and kCapacity,
  // then call Sync(), which takes the length from the first NUL and makes an
  // unterminated result empty.
  wchar_t* Data() { return data_; }
  void Sync() {
    size_t length = 0;
    while (length < N && data_[length] != 0) ++length;
    if (length == N) length = 0;
    length_ = length;
    data_[length_] = 0;
  }

  void Clear() {
    length_ = 0;
    data_[0] = 0;
  }

  const wchar_t* Get() const { return data_; }
  size_t Length() const { return length_; }
  bool Empty() const { return length_ == 0; }

 private:
  static size_t TextLength(const wchar_t* text) {
    size_t length = 0;
    while (text[length] != 0) ++length;
    return length;
  }
  static void CopyChars(wchar_t* to, const wchar_t* from, size_t count) {
    // memmove semantics: a string may be appended to itself.
    if (to < from) {
      for (size_t i = 0; i < count; ++i) to[i] = from[i];
    } else {
      for (size_t i = count; i > 0; --i) to[i - 1] = from[i - 1];
    }
  }

  wchar_t data_[N];
  size_t length_ = 0;
};

// The MAX_PATH buffer every path of the programs is built in.
using PathBuffer = FixedString<MAX_PATH>;
