#pragma once

#include <windows.h>

#include "common/fixed_string.h"

// The one-file setup carries its package in a section of its own image,
// named kPackageSectionName, so that the Authenticode signature covers it:
//
//   offset  0  "QVSETUP2"           the magic
//           8  u32 streams          1 to kMaxPackageStreams
//          12  u32 files, u32 folders, u32 zero
//          24  u64 unpacked bytes   sum of the sizes of the archives' files
//          32  32 bytes             SHA-256 of everything from offset 64 on
//          64  per stream: u64 compressed size, u64 file bytes
//              then the streams, one after the other
//
// little-endian. Each stream is an .xz stream of an archive that
// package_archive.h reads: the first holds the folders, the others the
// files, split so that they can be decoded at the same time.
// scripts/make_setup.py writes it, and after the section, outside the
// image, a 64-byte trailer:
//
//           0  "QVSETEND"
//           8  u64 file size      the trailer's end: where the file (or its signature) ends
//          16  32 bytes           the SHA-256 above again
//          48  16 zero bytes
//
// Windows refuses to start a program whose sections the file does not hold
// in full, so a file cut short only by its signature or its trailer is what
// setup itself can see; the trailer makes that cut visible.

inline constexpr char kPackageSectionName[] = ".qvpkg";

inline constexpr DWORD kMaxPackageStreams = 9;

struct PackageStream {
  const unsigned char* compressed = nullptr;
  ULONGLONG compressedSize = 0;
  ULONGLONG fileBytes = 0;
};

struct EmbeddedPackage {
  const unsigned char* digested = nullptr;  // what the digest covers
  ULONGLONG digestedSize = 0;
  DWORD streamCount = 0;
  PackageStream streams[kMaxPackageStreams];
  ULONGLONG unpackedBytes = 0;
  DWORD files = 0;
  DWORD folders = 0;
  unsigned char digest[32] = {};
  ULONGLONG trailerOffset = 0;  // in the file: where the section's bytes end
};

enum class PackageLookup {
  kNone,     // the module has no package section: not a one-file setup
  kFound,
  kDamaged,  // a section whose header or sizes do not add up
};

// Reads the package section of the loaded `module` (its headers and the
// section as the loader mapped them). `package` points into the image.
PackageLookup FindEmbeddedPackage(HMODULE module, EmbeddedPackage* package);

// The same over a section's bytes as they stand, for tests.
PackageLookup ReadPackageSection(const unsigned char* section, ULONGLONG size, EmbeddedPackage* package);

// True when the SHA-256 of the table and the streams is the recorded one.
bool VerifyEmbeddedPackage(const EmbeddedPackage& package);

// True when the program file `file` (open for reading) holds the whole
// setup: the trailer at its place naming the file's size and the package's
// digest, and a signature (when the headers of `module` name one) in full.
bool VerifySetupFileWhole(HMODULE module, HANDLE file, const EmbeddedPackage& package);

// Called on the calling thread while unpacking with the archive bytes
// decoded so far, a few times a second, and once at the end.
using UnpackProgress = void (*)(ULONGLONG done, ULONGLONG total);

// Decompresses the package and writes its folders and files below `folder`,
// which must exist: the first stream, then the others at the same time, one
// thread each. Never writes outside the folder, and never over something
// that exists. ERROR_INVALID_DATA for a package that does not decode or
// whose archives are not well-formed (names that would leave the folder
// included); otherwise the error of the write that failed (ERROR_DISK_FULL,
// ...). What was written stays: the caller removes the folder.
DWORD UnpackEmbeddedPackage(const EmbeddedPackage& package, const wchar_t* folder,
                            UnpackProgress progress);
