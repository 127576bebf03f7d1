/*
 * Looks for processes running from a folder and, where allowed, gets them closed, reporting how
 * that ended. One look decides whether anything needs closing; after that, consent comes from a
 * message box or, unattended, from `closeUnattended`. kDeclined comes only from a person's answer,
 * while kRunning covers a failed look and unattended runs.
 */
#include "common/running_browser_check.h"

#include "common/event_log.h"
#include "common/folder_processes.h"
#include "common/polite_close.h"
#include "common/text.h"

RunningBrowser ClearRunningBrowser(HWND owner, const wchar_t* folder, const RunningBrowserTexts& texts,
                                   bool interactive, bool closeUnattended, DWORD exceptProcessId) {
  LogEvent(L"looking for Quillvane running from the folder: started");
  FolderProcesses found;
  DWORD looked = FindFolderProcesses(folder, true, &found, exceptProcessId);
  LogResult(L"looking for Quillvane running from the folder", looked);
  // Unseen is not absent: files must not be deleted from under a browser
  // that the look could not find.
  if (looked != ERROR_SUCCESS) {
    LogEvent(L"whether Quillvane runs from the folder could not be seen: nothing was changed");
    return RunningBrowser::kRunning;
  }
  if (found.count == 0) return RunningBrowser::kNone;
  // Room for the largest DWORD, 4294967295: ten digits and the terminating null.
  wchar_t count[11];
  FormatDecimal(static_cast<DWORD>(found.count), count);
  LogEvent(L"Quillvane is running from the folder: processes: ", count);
  if (!interactive && !closeUnattended) {
    LogEvent(L"not closing it without --close_browser: nothing was changed");
    return RunningBrowser::kRunning;
  }
  // Any answer but IDOK counts as a refusal, before ClosePolitely has been called.
  if (interactive && ShowTextBox(owner, texts.running, texts.caption, MB_OKCANCEL) != IDOK) {
    LogEvent(L"the person chose not to close Quillvane: nothing was changed");
    return RunningBrowser::kDeclined;
  }
  // Unattended, one failed attempt ends the loop; interactively it repeats for as long as the
  // person picks Retry.
  for (;;) {
    FolderProcesses remaining;
    if (ClosePolitely(folder, &remaining, exceptProcessId)) return RunningBrowser::kClosed;
    if (!interactive) return RunningBrowser::kRunning;
    if (ShowTextBox(owner, texts.didNotClose, texts.caption, MB_RETRYCANCEL | MB_ICONERROR) != IDRETRY) {
      LogEvent(L"Quillvane did not close: nothing was changed");
      return RunningBrowser::kDeclined;
    }
  }
}
