#include "installer/package/code_stream.h"

#include <lzma.h>

#include "installer/package/embedded_package.h"

namespace {

constexpr size_t kOutputChunk = 1 << 20;
// What the stream decoder holds beside its dictionary, with room to spare.
constexpr ULONGLONG kDecoderOverhead = 1 << 20;

struct LzmaStreamOwner {
  lzma_stream stream = LZMA_STREAM_INIT;
  ~LzmaStreamOwner() { lzma_end(&stream); }
};

}  // namespace

DWORD CodeStreamReader::Start(const PackageStream* stream) {
  stream_ = stream;
  buffer_.reset(HeapAlloc(GetProcessHeap(), 0, kCodeStreamBuffer));
  moreData_.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  moreRoom_.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  if (!buffer_ || !moreData_ || !moreRoom_) return ERROR_NOT_ENOUGH_MEMORY;
  thread_.reset(CreateThread(nullptr, 0, Run, this, 0, nullptr));
  return thread_ ? ERROR_SUCCESS : ERROR_NOT_ENOUGH_MEMORY;
}

DWORD WINAPI CodeStreamReader::Run(void* context) {
  CodeStreamReader* reader = static_cast<CodeStreamReader*>(context);
  DWORD decoded = reader->Decode();
  InterlockedExchange(&reader->error_, static_cast<LONG>(decoded));
  InterlockedExchange(&reader->ended_, decoded == ERROR_SUCCESS ? 1 : 2);
  SetEvent(reader->moreData_.get());
  return 0;
}

DWORD CodeStreamReader::Decode() {
  UniqueHeapBuffer output(HeapAlloc(GetProcessHeap(), 0, kOutputChunk));
  if (!output) return ERROR_NOT_ENOUGH_MEMORY;
  unsigned char* out = static_cast<unsigned char*>(output.get());
  LzmaStreamOwner decoder;
  if (lzma_stream_decoder(&decoder.stream, stream_->dictionary + kDecoderOverhead, 0) != LZMA_OK) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  decoder.stream.next_in = stream_->compressed;
  decoder.stream.avail_in = static_cast<size_t>(stream_->compressedSize);
  for (;;) {
    decoder.stream.next_out = out;
    decoder.stream.avail_out = kOutputChunk;
    lzma_ret status = lzma_code(&decoder.stream, LZMA_FINISH);
    size_t produced = kOutputChunk - decoder.stream.avail_out;
    if (produced > 0 && !Put(out, produced)) return ERROR_CANCELLED;
    if (status == LZMA_STREAM_END) break;
    if (status == LZMA_MEM_ERROR) return ERROR_NOT_ENOUGH_MEMORY;
    if (status != LZMA_OK) return ERROR_INVALID_DATA;  // LZMA_MEMLIMIT_ERROR too
  }
  return decoder.stream.avail_in == 0 ? ERROR_SUCCESS : ERROR_INVALID_DATA;
}

bool CodeStreamReader::Put(const unsigned char* data, size_t size) {
  unsigned char* ring = static_cast<unsigned char*>(buffer_.get());
  while (size > 0) {
    if (cancelled_ != 0) return false;
    ULONGLONG used = static_cast<ULONGLONG>(put_ - taken_);
    if (used == kCodeStreamBuffer) {
      WaitForSingleObject(moreRoom_.get(), INFINITE);
      continue;
    }
    size_t at = static_cast<size_t>(static_cast<ULONGLONG>(put_) % kCodeStreamBuffer);
    size_t piece = kCodeStreamBuffer - at;  // up to the buffer's end
    if (piece > kCodeStreamBuffer - used) piece = static_cast<size_t>(kCodeStreamBuffer - used);
    if (piece > size) piece = size;
    for (size_t i = 0; i < piece; ++i) ring[at + i] = data[i];
    InterlockedExchangeAdd64(&put_, static_cast<LONG64>(piece));
    SetEvent(moreData_.get());
    data += piece;
    size -= piece;
  }
  return true;
}

bool CodeStreamReader::Take(unsigned char* into, size_t size) {
  const unsigned char* ring = static_cast<const unsigned char*>(buffer_.get());
  while (size > 0) {
    // The end first, then what is there: the decoding ends only after its
    // last bytes are in.
    LONG ended = ended_;
    ULONGLONG available = static_cast<ULONGLONG>(put_ - taken_);
    if (available == 0) {
      if (ended != 0) return false;
      WaitForSingleObject(moreData_.get(), INFINITE);
      continue;
    }
    size_t at = static_cast<size_t>(static_cast<ULONGLONG>(taken_) % kCodeStreamBuffer);
    size_t piece = kCodeStreamBuffer - at;
    if (piece > available) piece = static_cast<size_t>(available);
    if (piece > size) piece = size;
    for (size_t i = 0; i < piece; ++i) into[i] = ring[at + i];
    InterlockedExchangeAdd64(&taken_, static_cast<LONG64>(piece));
    SetEvent(moreRoom_.get());
    into += piece;
    size -= piece;
  }
  return true;
}

bool CodeStreamReader::Finish() {
  if (finished_) return whole_;
  finished_ = true;
  if (!thread_) return false;
  // Every piece was taken: the decoding must now end with nothing more.
  while (ended_ == 0 && put_ == taken_) WaitForSingleObject(moreData_.get(), INFINITE);
  bool allTaken = put_ == taken_;
  if (!allTaken || ended_ == 0) Cancel();
  WaitForSingleObject(thread_.get(), INFINITE);
  whole_ = ended_ == 1 && allTaken && put_ == taken_;
  return whole_;
}

DWORD CodeStreamReader::Failure() const {
  return ended_ == 2 && static_cast<DWORD>(error_) == ERROR_NOT_ENOUGH_MEMORY ? ERROR_NOT_ENOUGH_MEMORY
                                                                              : ERROR_INVALID_DATA;
}

void CodeStreamReader::Cancel() {
  InterlockedExchange(&cancelled_, 1);
  SetEvent(moreRoom_.get());
}

void CodeStreamReader::Abandon() {
  if (finished_ || !thread_) return;
  finished_ = true;
  Cancel();
  WaitForSingleObject(thread_.get(), INFINITE);
}
