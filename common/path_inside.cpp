/*
 * Compares paths purely as text, without touching the disk. Both entry points measure their
 * strings first and require a backslash right where the prefix ends. Only then do they compare the
 * prefix, so SameIgnoringCase stays within both strings.
 */
#include "common/path_inside.h"

namespace {

wchar_t Upper(wchar_t c) {
  // CharUpperW takes a single character in the low word of its argument.
  return static_cast<wchar_t>(reinterpret_cast<ULONG_PTR>(CharUpperW(reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(c)))));
}

size_t Length(const wchar_t* text) {
  size_t length = 0;
  while (text[length] != 0) ++length;
  return length;
}

// The first `count` characters of `a` and `b` are the same name, case aside.
bool SameIgnoringCase(const wchar_t* a, const wchar_t* b, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (a[i] != b[i] && Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

}  // namespace

bool IsPathInsideFolder(const wchar_t* path, const wchar_t* folder) {
  size_t folderLength = Length(folder);
  size_t pathLength = Length(path);
  while (folderLength > 0 && folder[folderLength - 1] == L'\\') --folderLength;
  // A folder of nothing but backslashes has been trimmed to length 0 and contains nothing.
  if (folderLength == 0 || folderLength > MAX_PATH || pathLength > MAX_PATH) return false;
  // For "C:\A" (4 characters) the shortest match has 6, as in "C:\A\b"; this also keeps both index
  // reads below inside the string.
  if (pathLength < folderLength + 2) return false;
  if (path[folderLength] != L'\\' || path[folderLength + 1] == L'\\') return false;
  return SameIgnoringCase(path, folder, folderLength);
}

bool TranslateDevicePath(const wchar_t* devicePath, const DriveDevice* drives, size_t count,
                         FixedString<MAX_PATH>* dosPath) {
  for (size_t i = 0; i < count; ++i) {
    size_t deviceLength = Length(drives[i].device);
    if (deviceLength == 0 || Length(devicePath) <= deviceLength) continue;
    // Keeps "\Device\HarddiskVolume1" from matching "\Device\HarddiskVolume10\a", where the next
    // character is "0".
    if (devicePath[deviceLength] != L'\\') continue;
    if (!SameIgnoringCase(devicePath, drives[i].device, deviceLength)) continue;
    FixedString<MAX_PATH> result;
    // The appended rest starts at its backslash, so "C:" needs no separator.
    if (!result.Assign(drives[i].drive) || !result.Append(devicePath + deviceLength)) return false;
    return dosPath->Assign(result.Get());
  }
  return false;
}
