#include "installer/window/install_progress.h"

#include <commctrl.h>

HWND g_hProgress = nullptr;

int NextBarPosition(int shown, int reported) {
  if (reported <= 0) return 0;
  if (reported > 100) reported = 100;
  return reported > shown ? reported : shown;
}

void ShowProgress(int position) {
  if (g_hProgress == nullptr) return;
  int shown = static_cast<int>(SendMessageW(g_hProgress, PBM_GETPOS, 0, 0));
  int next = NextBarPosition(shown, position);
  if (next == shown) return;
  SendMessageW(g_hProgress, PBM_SETPOS, static_cast<WPARAM>(next), 0);
}

void ReportProgress(int position) {
  HWND bar = g_hProgress;
  if (bar == nullptr) return;
  if (GetWindowThreadProcessId(bar, nullptr) == GetCurrentThreadId()) {
    ShowProgress(position);
    // Work on the window's own thread keeps its paint messages waiting.
    UpdateWindow(bar);
    return;
  }
  // Posted, not sent: the work never waits for the window's thread.
  (void)PostMessageW(GetParent(bar), kProgressMessage, static_cast<WPARAM>(position), 0);  // a full queue only skips a step
}
