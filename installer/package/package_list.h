#pragma once

#include <windows.h>

#include "common/fixed_string.h"

// A package's product folder as a list of entries: each file's and folder's
// name relative to the product folder ("chrome.exe", "locales\de.pak"), its
// kind and its size. The stages that judge the package and the target ask
// the list, whatever the package's source (a folder on disk, the setup
// file).

struct PackageEntry {
  const wchar_t* name = nullptr;  // relative, no leading backslash, NUL-terminated
  size_t length = 0;              // characters
  ULONGLONG size = 0;             // bytes; 0 for a folder
  bool folder = false;
};

class PackageList {
 public:
  PackageList() = default;
  PackageList(const PackageList&) = delete;
  PackageList& operator=(const PackageList&) = delete;
  ~PackageList() { Clear(); }

  // Appends an entry whose name is `length` characters at `name` (copied).
  // ERROR_SUCCESS, ERROR_INVALID_DATA for an empty name or one longer than
  // a path, ERROR_NOT_ENOUGH_MEMORY; the list is unchanged on failure.
  DWORD Add(const wchar_t* name, size_t length, ULONGLONG size, bool folder);
  void Clear();

  DWORD Count() const { return count_; }
  const PackageEntry& At(DWORD index) const { return entries_[index]; }
  // The index of the entry named `name` (`length` characters), case ignored
  // as the file system ignores it; -1 when none is.
  long Find(const wchar_t* name, size_t length) const;

  // The files' bytes, each rounded up to a whole `clusterBytes` (0 and 1:
  // as they are).
  ULONGLONG Space(ULONGLONG clusterBytes) const;
  // The longest name, in characters.
  size_t LongestName() const { return longest_; }

 private:
  PackageEntry* entries_ = nullptr;
  DWORD count_ = 0;
  DWORD capacity_ = 0;
  size_t longest_ = 0;
};

// `bytes` rounded up to a whole number of `clusterBytes` (0 and 1: as is).
ULONGLONG RoundUpToCluster(ULONGLONG bytes, ULONGLONG clusterBytes);

// Lists everything below `folder` into `list` (emptied first), a folder
// before what it holds. WalkTree's result (file_tree.h).
DWORD ListFolder(const wchar_t* folder, PackageList* list);
