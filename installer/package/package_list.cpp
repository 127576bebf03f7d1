/*
 * Keeps a package's entries in a growing array on the process heap, each name in an allocation of
 * its own. ListFolder fills a list from disk by having WalkTree call AddVisited, which passes each
 * entry to Add; Find and Space then scan the array from the start.
 */
#include "installer/package/package_list.h"

#include "common/text.h"
#include "installer/placing/file_tree.h"

namespace {

size_t TextLength(const wchar_t* text) {
  size_t length = 0;
  while (text[length] != 0) ++length;
  return length;
}

DWORD AddVisited(void* context, const wchar_t* /*fullPath*/, const wchar_t* relativePath,
                 const WIN32_FIND_DATAW& entry) {
  const wchar_t* name = relativePath + 1;  // after the backslash
  ULONGLONG size = (static_cast<ULONGLONG>(entry.nFileSizeHigh) << 32) | entry.nFileSizeLow;
  bool folder = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // A folder is listed with size 0, whatever the find data holds.
  return static_cast<PackageList*>(context)->Add(name, TextLength(name), folder ? 0 : size, folder);
}

}  // namespace

DWORD PackageList::Add(const wchar_t* name, size_t length, ULONGLONG size, bool folder) {
  if (length == 0 || length >= MAX_PATH) return ERROR_INVALID_DATA;
  HANDLE heap = GetProcessHeap();
  if (count_ == capacity_) {
    DWORD grown = capacity_ == 0 ? 64 : capacity_ * 2;
    SIZE_T bytes = static_cast<SIZE_T>(grown) * sizeof(PackageEntry);
    void* moved = entries_ == nullptr ? HeapAlloc(heap, 0, bytes) : HeapReAlloc(heap, 0, entries_, bytes);
    // A failed HeapReAlloc leaves the old block valid, and `entries_` still points to it.
    if (moved == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
    // Growing may move the array, so a reference obtained from At does not outlive an Add. The
    // name pointers stay good.
    entries_ = static_cast<PackageEntry*>(moved);
    capacity_ = grown;
  }
  wchar_t* copy = static_cast<wchar_t*>(HeapAlloc(heap, 0, (length + 1) * sizeof(wchar_t)));
  if (copy == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  for (size_t i = 0; i < length; ++i) copy[i] = name[i];
  copy[length] = 0;
  // Counted only once the name is copied, so a failure above adds no entry. The memory is not
  // initialized, hence every field is set.
  PackageEntry& entry = entries_[count_++];
  entry.name = copy;
  entry.length = length;
  entry.size = size;
  entry.folder = folder;
  if (length > longest_) longest_ = length;
  return ERROR_SUCCESS;
}

void PackageList::Clear() {
  HANDLE heap = GetProcessHeap();
  for (DWORD i = 0; i < count_; ++i) HeapFree(heap, 0, const_cast<wchar_t*>(entries_[i].name));
  if (entries_ != nullptr) HeapFree(heap, 0, entries_);
  entries_ = nullptr;
  count_ = 0;
  capacity_ = 0;
  longest_ = 0;
}

long PackageList::Find(const wchar_t* name, size_t length) const {
  for (DWORD i = 0; i < count_; ++i) {
    // Equal lengths are required first, so "chrome" does not match "chrome.exe".
    if (entries_[i].length == length && SameTextIgnoringCase(entries_[i].name, name, length)) {
      return static_cast<long>(i);
    }
  }
  return -1;
}

ULONGLONG RoundUpToCluster(ULONGLONG bytes, ULONGLONG clusterBytes) {
  if (clusterBytes <= 1) return bytes;
  // With clusters of 4096, 5000 bytes become 8192, while 4096 stay 4096 and 0 stays 0.
  return (bytes + clusterBytes - 1) / clusterBytes * clusterBytes;
}

ULONGLONG PackageList::Space(ULONGLONG clusterBytes) const {
  ULONGLONG total = 0;
  for (DWORD i = 0; i < count_; ++i) {
    if (!entries_[i].folder) total += RoundUpToCluster(entries_[i].size, clusterBytes);
  }
  return total;
}

DWORD ListFolder(const wchar_t* folder, PackageList* list) {
  list->Clear();
  // Entries added before a failed walk stay in the list.
  return WalkTree(folder, AddVisited, list);
}
