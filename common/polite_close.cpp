#include "common/polite_close.h"

#include "common/event_log.h"
#include "common/text.h"

namespace {

struct CloseRequest {
  const FolderProcesses* processes;
  size_t asked;
};

bool Holds(const FolderProcesses& processes, DWORD processId) {
  for (size_t i = 0; i < processes.stored; ++i) {
    if (processes.entries[i].processId == processId) return true;
  }
  return false;
}

BOOL CALLBACK AskWindow(HWND window, LPARAM context) {
  auto* request = reinterpret_cast<CloseRequest*>(context);
  DWORD processId = 0;
  (void)GetWindowThreadProcessId(window, &processId);
  if (!IsWindowVisible(window) || !Holds(*request->processes, processId)) return TRUE;
  // Posted, never sent: a window that asks its person first must not hold
  // setup up, and one that hangs must not hang it.
  if (PostMessageW(window, WM_CLOSE, 0, 0)) ++request->asked;
  return TRUE;
}

}  // namespace

size_t AskProcessesToClose(const FolderProcesses& processes) {
  CloseRequest request = {&processes, 0};
  (void)EnumWindows(AskWindow, reinterpret_cast<LPARAM>(&request));  // a failed enumeration asked fewer: the wait says so
  return request.asked;
}

bool WaitForFolderProcessesToEnd(const wchar_t* folder, DWORD timeoutMs, FolderProcesses* remaining,
                                 DWORD exceptProcessId) {
  const DWORD start = GetTickCount();
  for (;;) {
    // A snapshot that fails sees nothing: that is no proof that all ended.
    DWORD looked = FindFolderProcesses(folder, false, remaining, exceptProcessId);
    if (looked == ERROR_SUCCESS && remaining->count == 0) return true;
    if (GetTickCount() - start >= timeoutMs) break;
    Sleep(100);
  }
  (void)FindFolderProcesses(folder, true, remaining, exceptProcessId);
  return remaining->count == 0;
}

bool ClosePolitely(const wchar_t* folder, FolderProcesses* remaining, DWORD exceptProcessId) {
  // What runs now, not what ran when the person was asked: they may have
  // closed some windows, or opened others, meanwhile.
  (void)FindFolderProcesses(folder, false, remaining, exceptProcessId);  // nothing seen: the wait looks again
  wchar_t count[11];
  FormatDecimal(static_cast<DWORD>(AskProcessesToClose(*remaining)), count);
  LogEvent(L"asking Quillvane to close: windows asked: ", count);
  LogEvent(L"waiting for Quillvane to close: started");
  bool ended = WaitForFolderProcessesToEnd(folder, kPoliteCloseWaitMs, remaining, exceptProcessId);
  LogResult(L"waiting for Quillvane to close", ended ? ERROR_SUCCESS : WAIT_TIMEOUT);
  return ended;
}
