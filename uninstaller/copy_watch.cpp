#include "uninstaller/copy_watch.h"

#include "common/event_log.h"

namespace {

constexpr DWORD kRecordBytes = sizeof(CallRecord);
constexpr wchar_t kJoinStage[] = L"joining the first run's watch over this run's calls";

CallRecord* MapRecord(HANDLE section) {
  return static_cast<CallRecord*>(MapViewOfFile(section, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, kRecordBytes));
}

// Whether `process` was started before this one. The parent's ID was
// checked before; a process that holds it now and started before this one
// is that parent, not a later one given the number once the parent ended.
bool StartedBeforeThisProcess(HANDLE process) {
  FILETIME created, exited, kernel, user, ownCreated;
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return false;
  if (!GetProcessTimes(GetCurrentProcess(), &ownCreated, &exited, &kernel, &user)) return false;
  return CompareFileTime(&created, &ownCreated) <= 0;
}

// The copy's joining failed with `error`, logged.
DWORD JoinFailed(DWORD error) {
  LogResult(kJoinStage, error);
  return error;
}

}  // namespace

CopyWatch::~CopyWatch() {
  if (record_ != nullptr) (void)UnmapViewOfFile(record_);  // nothing in it outlives the wait
}

bool CopyWatch::Start() {
  if (!CanCutOffCalls()) {
    LogEvent(L"watching the copy's calls: not on this system, which cannot cut a call off");
    return false;
  }
  // Unnamed and not inheritable: only a process this one hands its handle
  // to, or one that may take handles from it anyway, reaches it.
  section_.reset(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kRecordBytes, nullptr));
  if (section_) record_ = MapRecord(section_.get());
  if (record_ == nullptr) {
    LogResult(L"making the record of the copy's calls", GetLastError());
    section_.reset();
    return false;
  }
  return true;
}

DWORD CopyWatch::HandleValue() const {
  // Kernel handles fit 32 bits in 32- and 64-bit processes alike.
  return static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(section_.get()));
}

DWORD CopyWatch::WaitForCopy(HANDLE process, HANDLE thread, DWORD limitMs) {
  if (record_ == nullptr) return WaitForSingleObject(process, limitMs);
  CallWatcher watcher(record_, thread);
  const DWORD start = GetTickCount();
  DWORD code = ERROR_SUCCESS;
  for (;;) {
    DWORD elapsed = GetTickCount() - start;
    if (elapsed >= limitMs) break;
    DWORD slice = limitMs - elapsed < kCallWatchPollMs ? limitMs - elapsed : kCallWatchPollMs;
    DWORD waited = WaitForSingleObject(process, slice);
    if (waited != WAIT_TIMEOUT) {
      cutOffs_ = watcher.CutOffCount();
      return waited;
    }
    DWORD looked = watcher.Look();
    // Said once per failure, not at every look.
    if (looked != code) {
      code = looked;
      if (code != ERROR_SUCCESS) LogResult(L"cutting off the copy's call", code);
    }
  }
  cutOffs_ = watcher.CutOffCount();
  return WAIT_TIMEOUT;
}

DWORD JoinFirstRunWatch(DWORD firstRunId, DWORD handleValue) {
  UniqueHandle firstRun(
      OpenProcess(PROCESS_DUP_HANDLE | PROCESS_QUERY_INFORMATION | SYNCHRONIZE, FALSE, firstRunId));
  if (!firstRun) return JoinFailed(GetLastError());
  if (!StartedBeforeThisProcess(firstRun.get())) return JoinFailed(ERROR_INVALID_HANDLE);  // another process now
  UniqueHandle section;
  HANDLE theirs = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(handleValue));
  // Read and write only, whatever the first run's handle allows.
  if (!DuplicateHandle(firstRun.get(), theirs, GetCurrentProcess(), section.put(), FILE_MAP_READ | FILE_MAP_WRITE,
                       FALSE, 0)) {
    return JoinFailed(GetLastError());
  }
  CallRecord* record = MapRecord(section.get());
  if (record == nullptr) return JoinFailed(GetLastError());
  // The view and the first run's handle stay for the life of the process.
  RecordCallsOfThisThread(record, firstRun.release());
  LogResult(kJoinStage, ERROR_SUCCESS);
  return ERROR_SUCCESS;
}
