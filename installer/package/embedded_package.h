#pragma once

#include <windows.h>

#include "common/fixed_string.h"
#include "common/unique_resource.h"
#include "installer/package/package_archive.h"
#include "installer/package/package_list.h"

// The one-file setup carries its package after the last section of its
// image and before its signature: Authenticode hashes those bytes too (all
// but the checksum, the certificate table's directory entry and the table
// itself), while the loader never reads them, so a download cut short
// anywhere in the package still starts and says itself that it is damaged.
//
//   the image: headers and sections, as linked
//   the package, from the end of the last section's data:
//     offset  0  "QVSETUP5"           the magic
//             8  u32 streams          1 to kMaxPackageStreams
//            12  u32 files, u32 folders
//            20  u32 flags            1: the browser's version follows
//            24  u64 unpacked bytes   sum of the sizes of the archives' files
//            32  u64 browser version  Quillvane\chrome.exe's file version (file_version.h)
//            40  24 zero bytes
//            64  per stream, 32 bytes:
//                  u64 compressed size, u64 file bytes,
//                  u32 dictionary     the stream's LZMA2 dictionary, at most kMaxPackageDictionary:
//                                     the decoder refuses a stream that asks for more
//                  u32 code pieces    entries of its table (filtered_stream.h)
//                  u32 CRC32          of the archive as it was before filtering
//                  u32 flags          1: the next stream holds this one's code pieces
//                                     (code_stream.h), all else zero; that companion's
//                                     entry has no file bytes, pieces, CRC32 or flags
//                then each stream's table of code pieces, in stream order
//                then the streams, one after the other
//                then 0 to 7 zero bytes: the trailer ends on a multiple of 8
//   the trailer, 64 bytes:
//             0  "QVSETEND"
//             8  u64 end              the trailer's end: the file's, or where its signature begins
//            16  32 bytes             SHA-256 of the package, from its magic up to the trailer
//            48  u64 package offset   where the package begins in the file
//            56  8 zero bytes
//   the signature, when the file is signed (the certificate table)
//
// little-endian. The digest covers every byte of the package, its header
// included, and everything else in the trailer is checked against the file
// itself. Each stream is an .xz stream (LZMA2, no check of its own: the
// CRC32 above covers what it gives once unfiltered) of an archive that
// package_archive.h reads, its programs' code filtered (filtered_stream.h): the first holds the folders and lists every file with its size,
// the others hold the files, split so that they can be decoded at the same
// time, each file stream followed by the companion that holds its code
// pieces when its flag says so. scripts/make_setup.py writes it.

inline constexpr DWORD kMaxPackageStreams = 9;
inline constexpr DWORD kMaxPackageDictionary = 128u << 20;

struct PackageStream {
  const unsigned char* compressed = nullptr;
  ULONGLONG compressedSize = 0;
  ULONGLONG fileBytes = 0;
  DWORD dictionary = 0;                   // the decoder's memory is this and a little more
  const unsigned char* pieces = nullptr;  // the code pieces' table
  DWORD pieceCount = 0;
  DWORD archiveCrc = 0;  // of the archive, unfiltered
  const PackageStream* companion = nullptr;  // the stream its pieces come from, if not from itself
  bool isCompanion = false;                  // holds another stream's pieces, no archive
};

struct EmbeddedPackage {
  const unsigned char* digested = nullptr;  // what the digest covers: the package
  ULONGLONG digestedSize = 0;
  DWORD streamCount = 0;
  PackageStream streams[kMaxPackageStreams];
  ULONGLONG unpackedBytes = 0;
  DWORD files = 0;
  DWORD folders = 0;
  bool hasBrowserVersion = false;
  ULONGLONG browserVersion = 0;
  unsigned char digest[32] = {};
};

enum class PackageLookup {
  kNone,     // nothing follows the image: not a one-file setup
  kFound,
  kDamaged,  // a package, trailer or signature that does not add up, a file cut short included
  kInUse,    // the setup file could not be opened: another program holds an oplock on it
};

// Reads the setup file's `size` bytes at `file` (the whole file as it lies
// on the disk): the package after the image's last section, the trailer
// before the signature (or at the end) and the signature's place, each
// checked against the others and against the file's size. `package` points
// into `file`. The digest is not checked here (VerifyEmbeddedPackage).
PackageLookup ReadSetupFile(const unsigned char* file, ULONGLONG size, EmbeddedPackage* package);

// True when the SHA-256 of the package is the one its trailer records.
bool VerifyEmbeddedPackage(const EmbeddedPackage& package);

// A program file mapped for reading. The file stays open without write or
// delete sharing for as long as the view lives, so nobody can change the
// bytes once they were checked: the view reads them from the medium (a
// network share, a USB stick) as they are needed.
struct SetupFileView {
  UniqueFile file;
  UniqueHandle mapping;
  const unsigned char* bytes = nullptr;
  ULONGLONG size = 0;
  SetupFileView() = default;
  SetupFileView(const SetupFileView&) = delete;
  SetupFileView& operator=(const SetupFileView&) = delete;
  ~SetupFileView() {
    if (bytes != nullptr) UnmapViewOfFile(bytes);
  }
};

// Opens and maps the file at `path` into `view` (empty before), never
// waiting on an oplock. Returns ERROR_SUCCESS or the error; an empty file
// gives ERROR_BAD_FORMAT, one under an oplock kErrorOplockBreakInProgress.
DWORD MapSetupFile(const wchar_t* path, SetupFileView* view);

// Called on the calling thread while unpacking with the archive bytes
// decoded so far, a few times a second, and once at the end.
using UnpackProgress = void (*)(ULONGLONG done, ULONGLONG total);

// The archive name of the product folder and of the font beside it.
inline constexpr wchar_t kPackageProductFolder[] = L"Quillvane";
inline constexpr wchar_t kPackageFontName[] = L"NotoEmoji.ttf";

// Decodes the first stream, which lists the package, into `list` (the
// entries below "Quillvane", named without it, as PackageList holds them)
// and `*fontBytes` (the font's size, or ~0 when the package holds none).
// ERROR_INVALID_DATA for a stream that does not decode, is not a
// well-formed archive, holds file bytes or names anything but the product
// folder's entries and the font; ERROR_NOT_ENOUGH_MEMORY.
DWORD ReadPackageList(const EmbeddedPackage& package, PackageList* list, ULONGLONG* fontBytes);

// The font, decoded into memory: a heap block of `size` bytes.
struct DecodedFont {
  UniqueHeapBuffer bytes;
  ULONGLONG size = 0;
};

// Decodes the product folder straight into `folder`, which exists and is
// empty: the folders of `list` first, then the file streams at the same
// time, one thread each; the font goes into `font` instead. Every file must
// be in `list` with its size and come once, and every file of `list` and
// the font (`fontBytes`, ~0: none) must come. Never writes outside the
// folder, nor over something that exists. Each file is flushed to the disk
// and closed on a thread of its own once written (file_flusher.h), all of
// them before this returns. ERROR_INVALID_DATA for a package that does not
// decode or does not match its list; otherwise the error of the write, the
// flush or the close that failed (ERROR_DISK_FULL, ...). What was written
// stays: the caller removes it.
DWORD DecodeProduct(const EmbeddedPackage& package, const PackageList& list, ULONGLONG fontBytes,
                    const wchar_t* folder, UnpackProgress progress, DecodedFont* font);

// Decodes the file streams (1 and on) at the same time, one thread each,
// stream i into `sinks[i]`: what DecodeProduct writes with, and what the
// benchmark times with sinks that keep nothing. ERROR_SUCCESS or the first
// failure.
DWORD DecodeFileStreams(const EmbeddedPackage& package, ArchiveSink* const* sinks, UnpackProgress progress);

// Decompresses the package and writes its folders and files below `folder`,
// which must exist: the first stream, then the others at the same time, one
// thread each. Never writes outside the folder, and never over something
// that exists. ERROR_INVALID_DATA for a package that does not decode or
// whose archives are not well-formed (names that would leave the folder
// included); otherwise the error of the write that failed (ERROR_DISK_FULL,
// ...). What was written stays: the caller removes the folder.
DWORD UnpackEmbeddedPackage(const EmbeddedPackage& package, const wchar_t* folder,
                            UnpackProgress progress);
