#pragma once

#include <windows.h>

// The archive inside the one-file setup, once decompressed: a sequence of
// entries, each
//
//   u8  kind            1 folder, 2 file, 3 listed file, 0 the end (nothing may follow it)
//   u16 name length     in UTF-16 units, 1 to kMaxEntryNameLength
//   name                UTF-16LE, relative to the unpacking folder, "\" between parts
//   u64 size            files and listed files: the file's size
//   bytes               files only: its bytes
//
// all numbers little-endian. A folder comes before what it holds. A listed
// file names a file and its size without its bytes: the package's first
// archive lists every file that the others hold, so that the whole package
// is known before anything of it is written.

inline constexpr size_t kMaxEntryNameLength = MAX_PATH - 1;

enum ArchiveEntryKind : unsigned char {
  kArchiveEnd = 0,
  kArchiveFolder = 1,
  kArchiveFile = 2,
  kArchiveListedFile = 3,
};

// True when `name` (`length` units, not NUL-terminated) names something
// inside the folder it is unpacked into, the same on every Windows: parts
// separated by single backslashes, none of them empty, "." or "..", ending
// in a dot or a space, holding a control character, a forward slash, a
// colon (a drive or a stream) or one of * ? " < > |, and none a device name
// (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with or without an extension).
bool IsSafeEntryName(const wchar_t* name, size_t length);

// Receives the entries in order. A result other than ERROR_SUCCESS stops
// the reading and is what ArchiveReader::Feed returns.
class ArchiveSink {
 public:
  virtual DWORD OnFolder(const wchar_t* name) = 0;
  virtual DWORD OnListedFile(const wchar_t* name, ULONGLONG size) = 0;
  virtual DWORD OnFileStart(const wchar_t* name, ULONGLONG size) = 0;
  virtual DWORD OnFileData(const unsigned char* data, size_t size) = 0;
  virtual DWORD OnFileEnd() = 0;

 protected:
  ~ArchiveSink() = default;
};

// Reads the archive as it arrives, in pieces of any size. Names are checked
// with IsSafeEntryName and handed on NUL-terminated. ERROR_INVALID_DATA for
// anything that is not a well-formed archive: an unknown kind, a bad name,
// more file bytes than `maxFileBytes` in all, bytes after the end.
class ArchiveReader {
 public:
  ArchiveReader(ArchiveSink* sink, ULONGLONG maxFileBytes) : sink_(sink), bytesLeft_(maxFileBytes) {}
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;

  DWORD Feed(const unsigned char* data, size_t size);
  // Whether the end entry has been read: an archive that stops before it
  // is damaged.
  bool Finished() const { return state_ == State::kDone; }

 private:
  enum class State { kKind, kNameLength, kName, kFileSize, kFileData, kDone };

  // Moves bytes from the input into `into` until `count` are there; true then.
  bool Collect(const unsigned char** data, size_t* size, unsigned char* into, size_t count);
  DWORD NameDone();

  ArchiveSink* sink_;
  ULONGLONG bytesLeft_;
  State state_ = State::kKind;
  size_t fill_ = 0;  // bytes collected of the field being read
  unsigned char field_[8] = {};
  unsigned char kind_ = 0;
  size_t nameLength_ = 0;
  unsigned char nameBytes_[2 * kMaxEntryNameLength] = {};
  wchar_t name_[kMaxEntryNameLength + 1] = {};
  ULONGLONG fileLeft_ = 0;
};
