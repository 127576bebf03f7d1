/*
 * Splits a decoded stream at the boundaries its piece table gives. Bytes between pieces go
 * straight to the reader, while a piece is gathered whole in buffer_, inverted in place and then
 * sent the same way. Only one piece is loaded at a time, and handing it on loads the next.
 * position_ counts bytes of the restored archive, so it also advances over pieces that a companion
 * supplies.
 */
#include "installer/package/filtered_stream.h"

#include <lzma.h>

#include "installer/package/code_filter.h"
#include "installer/package/code_stream.h"

namespace {

// Works from the last byte down, so the bytes 34 12 give 0x1234. Eight bytes are the most that
// fit.
ULONGLONG ReadLittleEndian(const unsigned char* bytes, size_t count) {
  ULONGLONG value = 0;
  for (size_t i = count; i > 0; --i) value = (value << 8) | bytes[i - 1];
  return value;
}

struct CodePiece {
  ULONGLONG offset;
  DWORD length;
  DWORD base;
  DWORD image;
  DWORD kind;
};

CodePiece PieceAt(const unsigned char* table, DWORD index) {
  const unsigned char* entry = table + static_cast<size_t>(index) * kCodePieceEntrySize;
  return {ReadLittleEndian(entry, 8), static_cast<DWORD>(ReadLittleEndian(entry + 8, 4)),
          static_cast<DWORD>(ReadLittleEndian(entry + 12, 4)), static_cast<DWORD>(ReadLittleEndian(entry + 16, 4)),
          static_cast<DWORD>(ReadLittleEndian(entry + 20, 4))};
}

// A piece that fits its buffer, its image and the archive after the piece
// before it (which ended at `next`).
bool IsSoundPiece(const CodePiece& piece, ULONGLONG next) {
  // The limits are written as subtractions so that no sum can wrap, and base <= image must come
  // before image - base. With image 0x5000 and base 0x4000, length may be at most 0x1000.
  return piece.kind <= kCodePieceExceptionTable && piece.length != 0 && piece.length <= kMaxCodePiece &&
         piece.offset >= next && piece.offset <= ~0ull - piece.length && piece.image <= CODE_FILTER_MAX_IMAGE &&
         piece.base <= piece.image && piece.length <= piece.image - piece.base;
}

}  // namespace

bool CheckCodePieces(const unsigned char* table, DWORD count) {
  ULONGLONG next = 0;  // where the next piece may begin
  for (DWORD i = 0; i < count; ++i) {
    CodePiece piece = PieceAt(table, i);
    if (!IsSoundPiece(piece, next)) return false;
    next = piece.offset + piece.length;
  }
  return true;
}

void UnfilteringFeed::LoadPiece() {
  // Past the last entry the old piece's fields stay as they were, so callers compare index_ with
  // count_ before using them.
  if (index_ >= count_) return;
  // Read once into this copy and checked here, whatever the table says
  // later: what the buffer is filled to comes from this copy alone.
  CodePiece piece = PieceAt(table_, index_);
  if (!IsSoundPiece(piece, nextStart_)) {
    damaged_ = true;
    pieceLength_ = 0;
    return;
  }
  nextStart_ = piece.offset + piece.length;
  pieceStart_ = piece.offset;
  pieceLength_ = piece.length;
  pieceBase_ = piece.base;
  pieceImage_ = piece.image;
  pieceKind_ = piece.kind;
}

DWORD UnfilteringFeed::HandOn(const unsigned char* data, size_t size) {
  // The sum covers the restored bytes, not the filtered ones, and carries on from the previous
  // call.
  crc_ = lzma_crc32(data, size, crc_);
  return reader_->Feed(data, size);
}

DWORD UnfilteringFeed::GiveBack() {
  if (pieceKind_ == kCodePieceCode) {
    CodeFilterInverse(buffer_, pieceLength_, pieceBase_, pieceImage_);
  } else {
    ExceptionTableInverse(buffer_, pieceLength_);
  }
  DWORD fed = HandOn(buffer_, pieceLength_);
  if (fed != ERROR_SUCCESS) return fed;
  // Counted only once the reader has accepted the piece, which AllPiecesCame relies on.
  ++index_;
  LoadPiece();
  return damaged_ ? ERROR_INVALID_DATA : ERROR_SUCCESS;
}

DWORD UnfilteringFeed::PiecesHere() {
  if (damaged_) return ERROR_INVALID_DATA;
  // A loop because pieces may adjoin: after one at 100 of 50 bytes, another at 150 is due before
  // any fed byte.
  while (index_ < count_ && position_ == pieceStart_) {
    if (!companion_->Take(buffer_, pieceLength_)) return companion_->Failure();
    position_ += pieceLength_;
    DWORD given = GiveBack();
    if (given != ERROR_SUCCESS) return given;
  }
  return ERROR_SUCCESS;
}

DWORD UnfilteringFeed::Feed(const unsigned char* data, size_t size) {
  if (damaged_) return ERROR_INVALID_DATA;
  while (size > 0) {
    if (companion_ != nullptr) {
      DWORD given = PiecesHere();
      if (given != ERROR_SUCCESS) return given;
    }
    size_t take = size;
    if (companion_ == nullptr && index_ < count_ && position_ >= pieceStart_) {
      // Inside the piece: collect it whole, then give it back.
      ULONGLONG filled = position_ - pieceStart_;
      ULONGLONG left = pieceLength_ - filled;
      // With 60 of 100 bytes filled and 70 arriving, 40 complete the piece and 30 wait for the
      // next round.
      if (take > left) take = static_cast<size_t>(left);
      for (size_t i = 0; i < take; ++i) buffer_[filled + i] = data[i];
      position_ += take;
      if (filled + take == pieceLength_) {
        DWORD given = GiveBack();
        if (given != ERROR_SUCCESS) return given;
      }
    } else {
      // Stops where the next piece begins. With a companion, PiecesHere has already used up pieces
      // starting at position_, so the distance is above zero and the loop advances.
      if (index_ < count_ && pieceStart_ - position_ < take) take = static_cast<size_t>(pieceStart_ - position_);
      DWORD fed = HandOn(data, take);
      if (fed != ERROR_SUCCESS) return fed;
      position_ += take;
    }
    data += take;
    size -= take;
  }
  return ERROR_SUCCESS;
}
