/*
 * Builds the setup window through its real window procedure and inspects it from within the
 * process. The test registers the class, creates the window, gathers its child controls and
 * compares their fonts, then destroys the window and looks for the quit message that must follow.
 * The class is unregistered last, because that fails while a window of it still exists.
 */
#include "installer/window/setup_window.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/registry_override.h"

namespace {

// Returning TRUE keeps the enumeration going; FALSE would end it after the first control.
BOOL CALLBACK Collect(HWND child, LPARAM list) {
  reinterpret_cast<std::vector<HWND>*>(list)->push_back(child);
  return TRUE;
}

// Another process cannot ask a control for its font under Wine: look at
// them from inside, on a window made by the real window procedure.
class SetupWindowFont : public qvtest::RegistryOverrideTest {};

TEST_F(SetupWindowFont, EveryControlButTheProgressBarHasTheOneFont) {
  WNDCLASSW windowClass = {};
  windowClass.lpfnWndProc = SetupWndProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = kSetupWindowClass;
  RegisterClassW(&windowClass);
  HWND window = CreateWindowExW(0, kSetupWindowClass, L"font test", WS_POPUPWINDOW | WS_CAPTION, 100, 100,
                                400, 480, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(nullptr, window);

  std::vector<HWND> controls;
  EnumChildWindows(window, Collect, reinterpret_cast<LPARAM>(&controls));
  ASSERT_EQ(12u, controls.size());
  HFONT font = reinterpret_cast<HFONT>(SendMessageW(controls[0], WM_GETFONT, 0, 0));
  ASSERT_NE(nullptr, font);
  for (HWND control : controls) {
    HFONT got = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
    if (GetDlgCtrlID(control) == kIdProgress) {
      EXPECT_NE(font, got);
    } else {
      EXPECT_EQ(font, got) << GetDlgCtrlID(control);
    }
  }
  LOGFONTW logFont = {};
  ASSERT_EQ(static_cast<int>(sizeof(logFont)), GetObjectW(font, sizeof(logFont), &logFont));
  EXPECT_STREQ(L"Tahoma", logFont.lfFaceName);
  // A positive height is that of the character cell; a negative one would ask for the character
  // height without internal leading.
  EXPECT_EQ(14, logFont.lfHeight);
  EXPECT_EQ(0, logFont.lfWidth);
  EXPECT_EQ(FW_NORMAL, logFont.lfWeight);
  EXPECT_FALSE(logFont.lfItalic || logFont.lfUnderline || logFont.lfStrikeOut);
  EXPECT_EQ(DEFAULT_CHARSET, logFont.lfCharSet);

  DestroyWindow(window);
  MSG quit;
  // PM_REMOVE also takes the message off this thread's queue, where it could end a later test's
  // message loop.
  EXPECT_TRUE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) << "closing must end the program";
  EXPECT_EQ(0u, quit.wParam);
  UnregisterClassW(kSetupWindowClass, GetModuleHandleW(nullptr));
}

}  // namespace
