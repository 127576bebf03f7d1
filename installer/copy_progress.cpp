#include "installer/copy_progress.h"

#include "common/fixed_string.h"
#include "installer/file_tree.h"

namespace {

// The running copy, shared by the install's thread and the window's.
struct CopyState {
  CopyState() { InitializeCriticalSection(&lock); }
  CRITICAL_SECTION lock;
  PathBuffer folder;
  ULONGLONG totalBytes = 0;
  bool running = false;
  DWORD generation = 0;  // one more for each copy: a measurement of an earlier one is dropped
};
CopyState g_copy;

class Locked {
 public:
  Locked() { EnterCriticalSection(&g_copy.lock); }
  ~Locked() { LeaveCriticalSection(&g_copy.lock); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
};

DWORD AddFileBytes(void* context, const wchar_t* /*fullPath*/, const wchar_t* /*relativePath*/,
                   const WIN32_FIND_DATAW& entry) {
  if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return ERROR_SUCCESS;
  *static_cast<ULONGLONG*>(context) +=
      (static_cast<ULONGLONG>(entry.nFileSizeHigh) << 32) | entry.nFileSizeLow;
  return ERROR_SUCCESS;
}

}  // namespace

int CopyProgressPosition(ULONGLONG doneBytes, ULONGLONG totalBytes) {
  if (totalBytes == 0) return 10;
  if (doneBytes >= totalBytes) return 49;
  int position = 10 + static_cast<int>(doneBytes * 40 / totalBytes);
  return position > 49 ? 49 : position;
}

void BeginCopyProgress(const wchar_t* folder, ULONGLONG totalBytes) {
  Locked locked;
  ++g_copy.generation;
  g_copy.running = g_copy.folder.Assign(folder);
  g_copy.totalBytes = totalBytes;
}

void EndCopyProgress() {
  Locked locked;
  ++g_copy.generation;
  g_copy.running = false;
}

int MeasureCopyProgress() {
  PathBuffer folder;
  ULONGLONG totalBytes = 0;
  DWORD generation = 0;
  {
    Locked locked;
    if (!g_copy.running || !folder.Assign(g_copy.folder.Get())) return -1;
    totalBytes = g_copy.totalBytes;
    generation = g_copy.generation;
  }
  // The walk runs unlocked, so that the copy's end never waits for it. The
  // folder may not exist yet, or a file may vanish under the walk: what was
  // counted is what has arrived.
  ULONGLONG doneBytes = 0;
  (void)WalkTree(folder.Get(), AddFileBytes, &doneBytes);
  Locked locked;
  if (!g_copy.running || g_copy.generation != generation) return -1;
  return CopyProgressPosition(doneBytes, totalBytes);
}
