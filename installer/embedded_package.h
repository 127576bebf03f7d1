#pragma once

#include <windows.h>

#include "common/fixed_string.h"

// The one-file setup carries its package in a section of its own image,
// named kPackageSectionName, so that the Authenticode signature covers it:
//
//   offset  0  "QVSETUP1"           the magic
//           8  u64 compressed size  bytes of the .xz stream
//          16  u64 unpacked bytes   sum of the sizes of the archive's files
//          24  u32 files, u32 folders
//          32  32 bytes             SHA-256 of the .xz stream
//          64  the .xz stream       of the archive package_archive.h reads
//
// little-endian. scripts/make_setup.py writes it, and after the section, outside
// the image, a 64-byte trailer:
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

struct EmbeddedPackage {
  const unsigned char* compressed = nullptr;
  ULONGLONG compressedSize = 0;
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

// True when the stream's SHA-256 is the recorded one.
bool VerifyEmbeddedPackage(const EmbeddedPackage& package);

// True when the program file `file` (open for reading) holds the whole
// setup: the trailer at its place naming the file's size and the package's
// digest, and a signature (when the headers of `module` name one) in full.
bool VerifySetupFileWhole(HMODULE module, HANDLE file, const EmbeddedPackage& package);

// Called while unpacking with the unpacked bytes so far, at most every
// few megabytes and at the end.
using UnpackProgress = void (*)(ULONGLONG done, ULONGLONG total);

// Decompresses the package and writes its folders and files below `folder`,
// which must exist. Never writes outside it, and never over something that
// exists. ERROR_INVALID_DATA for a package that does not decode or whose
// archive is not well-formed (names that would leave the folder included);
// otherwise the error of the write that failed (ERROR_DISK_FULL, ...).
// What was written stays: the caller removes the folder.
DWORD UnpackEmbeddedPackage(const EmbeddedPackage& package, const wchar_t* folder,
                            UnpackProgress progress);
