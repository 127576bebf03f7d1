#pragma once

#include <windows.h>

#include "common/unique_resource.h"

struct PackageStream;

// A file stream's code pieces can travel in a stream of their own, the
// companion that follows it in the package: filtered code compresses
// better beside other code than between data, and the two streams decode
// at the same time. This decodes the companion on a thread of its own into
// a bounded buffer (kCodeStreamBuffer bytes) that the file stream's
// decoding takes the pieces from, in order, as it reaches them.
inline constexpr size_t kCodeStreamBuffer = 4 << 20;

class CodeStreamReader {
 public:
  CodeStreamReader() = default;
  CodeStreamReader(const CodeStreamReader&) = delete;
  CodeStreamReader& operator=(const CodeStreamReader&) = delete;
  ~CodeStreamReader() { Abandon(); }

  // Starts decoding `stream`. ERROR_SUCCESS or ERROR_NOT_ENOUGH_MEMORY (no
  // buffer, no thread).
  DWORD Start(const PackageStream* stream);
  // The next `size` bytes of the decoded companion, waiting for them. False
  // when it ended before them or does not decode.
  bool Take(unsigned char* into, size_t size);
  // Once every piece was taken: waits for the decoding's end. True when the
  // companion decoded whole, to its end, and held nothing more.
  bool Finish();
  // Why Take or Finish said false: ERROR_NOT_ENOUGH_MEMORY where the
  // decoding ran out of memory, else ERROR_INVALID_DATA (a damaged stream).
  DWORD Failure() const;
  // Stops the decoding (the file stream failed) and waits for its end.
  void Abandon();

 private:
  static DWORD WINAPI Run(void* context);
  DWORD Decode();
  bool Put(const unsigned char* data, size_t size);
  void Cancel();

  const PackageStream* stream_ = nullptr;
  UniqueHeapBuffer buffer_;
  UniqueHandle moreData_;  // auto-reset: bytes were put, or the decoding ended
  UniqueHandle moreRoom_;  // auto-reset: bytes were taken, or the taker left
  UniqueHandle thread_;
  volatile LONG64 put_ = 0;
  volatile LONG64 taken_ = 0;
  volatile LONG ended_ = 0;  // 1 decoded whole, 2 failed
  volatile LONG error_ = 0;  // the decoding's result, set before ended_
  volatile LONG cancelled_ = 0;
  bool finished_ = false;
  bool whole_ = false;
};
