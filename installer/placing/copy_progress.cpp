#include "installer/placing/copy_progress.h"

#include "common/fixed_string.h"
#include "installer/placing/file_tree.h"

namespace {

// The running copy, shared by the install's thread and the window's.
struct CopyState {
  CopyState() { InitializeCriticalSection(&lock); }
  CRITICAL_SECTION lock;
  PathBuffer folder;
  ULONGLONG totalBytes = 0;
  bool running = false;
  bool reported = false;         // the copy counts its own bytes
  ULONGLONG reportedBytes = 0;
  DWORD generation = 0;  // one more for each copy: a measurement of an earlier one is dropped
  // The window's measurements, made on a thread of their own.
  HANDLE measurer = nullptr;     // the thread of the measurement under way, or of the last one
  bool measuring = false;
  DWORD lastStart = 0;           // GetTickCount at its start
  int lastPosition = -1;         // its result, for `lastGeneration`'s copy
  DWORD lastGeneration = 0;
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

// At most this often a walk of the folder, and never two at once: over a
// slow network share the walks then simply come as fast as they end.
constexpr DWORD kMeasureIntervalMs = 100;

DWORD WINAPI MeasureInBackground(void* /*context*/) {
  DWORD generation = 0;
  {
    Locked locked;
    generation = g_copy.generation;
  }
  int position = MeasureCopyProgressNow();
  Locked locked;
  if (position >= 0 && g_copy.generation == generation) {
    g_copy.lastPosition = position;
    g_copy.lastGeneration = generation;
  }
  g_copy.measuring = false;
  return 0;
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
  g_copy.reported = false;
  g_copy.reportedBytes = 0;
}

void ReportCopiedBytes(ULONGLONG doneBytes) {
  Locked locked;
  g_copy.reported = true;
  g_copy.reportedBytes = doneBytes;
}

void EndCopyProgress() {
  HANDLE measurer = nullptr;
  {
    Locked locked;
    ++g_copy.generation;
    g_copy.running = false;
    measurer = g_copy.measurer;
    g_copy.measurer = nullptr;
  }
  // A walk still under way would hold the folder's listing open while the
  // install renames it: let it end first (it ends soon; never for long).
  if (measurer != nullptr) {
    (void)WaitForSingleObject(measurer, 10000);
    CloseHandle(measurer);
  }
}

int MeasureCopyProgress() {
  Locked locked;
  if (!g_copy.running) return -1;
  if (g_copy.reported) return CopyProgressPosition(g_copy.reportedBytes, g_copy.totalBytes);
  DWORD now = GetTickCount();
  if (!g_copy.measuring && (g_copy.measurer == nullptr || now - g_copy.lastStart >= kMeasureIntervalMs)) {
    if (g_copy.measurer != nullptr) CloseHandle(g_copy.measurer);  // it has ended: `measuring` is false
    g_copy.measuring = true;
    g_copy.lastStart = now;
    g_copy.measurer = CreateThread(nullptr, 64 * 1024, MeasureInBackground, nullptr,
                                   STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (g_copy.measurer == nullptr) g_copy.measuring = false;
  }
  return g_copy.lastGeneration == g_copy.generation ? g_copy.lastPosition : -1;
}

int MeasureCopyProgressNow() {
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
