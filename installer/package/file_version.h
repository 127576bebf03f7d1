#pragma once

#include <windows.h>

#include "common/fixed_string.h"

// A program's file version, as its version resource's VS_FIXEDFILEINFO
// holds it: four 16-bit numbers in one 64-bit value, the first in the
// highest bits, so that a greater value is a later version.

// Reads the file version of the program or library at `path` into
// `version`. ERROR_SUCCESS; ERROR_RESOURCE_TYPE_NOT_FOUND (or another
// resource error) for a file without a version resource;
// ERROR_RESOURCE_DATA_NOT_FOUND for one whose resource holds no fixed file
// information; or the error of opening it (ERROR_FILE_NOT_FOUND...).
// The file is opened without waiting on an oplock (OpenUnlocked: one under
// an oplock gives kErrorOplockBreakInProgress) and read from a read-only
// mapping: nothing of it is loaded or runs.
DWORD ReadFileVersion(const wchar_t* path, ULONGLONG* version);

// The version resource (RT_VERSION, name VS_VERSION_INFO, its first
// language) of the program file of `size` bytes at `image`, as the file
// holds it (not loaded): true with `*resource` and `*resourceSize` pointing
// into `image`; false when the file is not a PE image, has none, or any
// offset on the way leads outside `size`.
bool FindVersionResource(const void* image, size_t size, const void** resource, size_t* resourceSize);

// The fixed file information of a version resource of `size` bytes at
// `resource` (a VS_VERSIONINFO block): true with `version` set, false when
// the block is too short, is not "VS_VERSION_INFO", or its value is not a
// VS_FIXEDFILEINFO (signature 0xFEEF04BD).
bool ParseFileVersion(const void* resource, size_t size, ULONGLONG* version);

// "126.0.6478.254".
using VersionText = FixedString<24>;
void FormatFileVersion(ULONGLONG version, VersionText* text);
