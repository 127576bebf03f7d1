#pragma once

#include <windows.h>

#include "installer/package/package_archive.h"

class CodeStreamReader;

// A stream's archive as the packer filtered it: the executable sections and
// the exception tables of its 64-bit programs went through the filters of
// code_filter.h in pieces that the package's table lists, 24 bytes each, in
// the order of the archive:
//
//   u64 offset      where the piece begins in the archive
//   u32 length      1 to kMaxCodePiece bytes
//   u32 base        the image address of its first byte
//   u32 image size  of the program it belongs to, at most CODE_FILTER_MAX_IMAGE
//   u32 kind        0 code, 1 an exception table
//
// little-endian; each piece begins after the one before has ended and lies
// within its image (base + length <= image size). A piece is at most
// kMaxCodePiece bytes, which is all the memory the inverse needs.

inline constexpr DWORD kMaxCodePiece = 1 << 20;
inline constexpr DWORD kCodePieceCode = 0;
inline constexpr DWORD kCodePieceExceptionTable = 1;
inline constexpr size_t kCodePieceEntrySize = 24;

// True when the `count` entries at `table` are well-formed as above: the
// table the setup then trusts to say where the pieces are.
bool CheckCodePieces(const unsigned char* table, DWORD count);

// Takes a stream's decoded bytes in order, in pieces of any size, gives the
// code pieces back their original bytes and hands the archive on to
// `reader`, adding up the CRC32 of what it hands on.
class UnfilteringFeed {
 public:
  // `table` holds `count` entries that CheckCodePieces accepted; each is
  // checked again as it is read (the table may lie in a mapped view whose
  // bytes can change under it), and an unsound one makes every later call
  // refuse. `buffer` holds kMaxCodePiece bytes. With a `companion`, the pieces are not in
  // the bytes fed: they come from it, in order (code_stream.h).
  UnfilteringFeed(ArchiveReader* reader, const unsigned char* table, DWORD count, unsigned char* buffer,
                  CodeStreamReader* companion = nullptr)
      : reader_(reader), table_(table), count_(count), buffer_(buffer), companion_(companion) {
    LoadPiece();
  }
  UnfilteringFeed(const UnfilteringFeed&) = delete;
  UnfilteringFeed& operator=(const UnfilteringFeed&) = delete;

  // ERROR_SUCCESS, or what the reader refused (ERROR_INVALID_DATA too for
  // a companion that ended before a piece).
  DWORD Feed(const unsigned char* data, size_t size);
  // After the last byte: the pieces from the companion that follow it.
  DWORD End() { return companion_ != nullptr ? PiecesHere() : ERROR_SUCCESS; }
  // Whether every piece has come whole: a stream that ends before one did
  // is damaged.
  bool AllPiecesCame() const { return index_ == count_; }
  DWORD Crc32() const { return crc_; }

 private:
  void LoadPiece();
  DWORD HandOn(const unsigned char* data, size_t size);
  DWORD GiveBack();     // the collected piece, unfiltered and handed on
  DWORD PiecesHere();   // the companion's pieces that begin where the archive stands

  ArchiveReader* reader_;
  const unsigned char* table_;
  DWORD count_;
  unsigned char* buffer_;
  CodeStreamReader* companion_;
  DWORD index_ = 0;
  ULONGLONG position_ = 0;  // decoded bytes so far
  ULONGLONG pieceStart_ = 0;
  DWORD pieceLength_ = 0;
  DWORD pieceBase_ = 0;
  DWORD pieceImage_ = 0;
  DWORD pieceKind_ = 0;
  ULONGLONG nextStart_ = 0;  // where the next piece may begin
  bool damaged_ = false;     // a piece read unsound
  DWORD crc_ = 0;
};
