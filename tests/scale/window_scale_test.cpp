// The setup window at 150 % (run by run_at_scale.sh in a Wine prefix whose
// display is set to 144 DPI), in every language the installer has: each
// control's text fits the control, measured with the control's own font;
// nothing overlaps or leaves the window; Arabic and Hebrew are mirrored.
// The window is the installer's own, made as the installer makes it.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/texts.h"
#include "installer/installer_entry.h"
#include "installer/window/setup_window.h"
#include "installer/window/window_scale.h"
#include "tests/e2e/window_probe.h"

namespace {

constexpr UINT kScaleDpi = 144;

std::wstring Wide(const char* text) {
  std::wstring wide;
  for (; *text != 0; ++text) wide += static_cast<wchar_t>(*text);
  return wide;
}

void Pump() {
  MSG message;
  for (int round = 0; round < 20; ++round) {
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) continue;  // a window destroyed before: its quit is no news
      DispatchMessageW(&message);
    }
    Sleep(10);
  }
}

std::vector<HWND> Children(HWND window) {
  std::vector<HWND> children;
  for (HWND child = GetWindow(window, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    children.push_back(child);
  }
  return children;
}

std::wstring ClassOf(HWND control) {
  wchar_t name[64] = {};
  GetClassNameW(control, name, 64);
  return name;
}

// The text's extent as the control draws it: its font, its "&" taking no room.
SIZE TextExtent(HWND control) {
  wchar_t text[1024] = {};
  int length = GetWindowTextW(control, text, 1024);
  HFONT font = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
  HDC dc = GetDC(control);
  HGDIOBJ previous = SelectObject(dc, font);
  RECT box = {0, 0, 0, 0};
  DrawTextW(dc, text, length, &box, DT_CALCRECT | DT_SINGLELINE);
  SelectObject(dc, previous);
  ReleaseDC(control, dc);
  return SIZE{box.right - box.left, box.bottom - box.top};
}

// What each control of `window` must satisfy at `dpi`.
void ExpectEveryTextFits(HWND window, UINT dpi, const std::wstring& tag) {
  RECT client;
  ASSERT_TRUE(GetClientRect(window, &client));
  std::vector<HWND> controls = Children(window);
  ASSERT_EQ(12u, controls.size());
  for (HWND control : controls) {
    std::wstring className = ClassOf(control);
    SCOPED_TRACE(className + L" " + qvtest::WindowText(control));
    // The control's own font: the designed one at this scale.
    if (className != L"msctls_progress32") {
      HFONT font = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
      ASSERT_NE(nullptr, font);
      LOGFONTW logFont = {};
      ASSERT_NE(0, GetObjectW(font, sizeof(logFont), &logFont));
      EXPECT_EQ(ScaleToDpi(14, dpi), logFont.lfHeight);
      // Tahoma, the design's; Chinese, Japanese and Korean their own face
      // where this system has one.
      bool eastAsian = tag == L"ja" || tag == L"ko" || tag.rfind(L"zh-", 0) == 0;
      if (!eastAsian) EXPECT_EQ(std::wstring(L"Tahoma"), logFont.lfFaceName);
    }
    RECT rect;
    ASSERT_TRUE(GetWindowRect(control, &rect));
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&rect), 2);
    if (rect.left > rect.right) std::swap(rect.left, rect.right);  // mirrored
    int width = rect.right - rect.left;
    int height = rect.bottom - rect.top;
    // Inside the window, with room to spare.
    EXPECT_GE(rect.left, 0);
    EXPECT_LE(rect.right, client.right);
    EXPECT_LE(rect.bottom, client.bottom);
    if (qvtest::WindowText(control).empty() || className == L"Edit") continue;
    SIZE text = TextExtent(control);
    ASSERT_GT(text.cx, 0);
    LONG style = GetWindowLongW(control, GWL_STYLE);
    LONG type = style & BS_TYPEMASK;
    int frame = 0;
    if (className == L"Button" && (type == BS_CHECKBOX || type == BS_AUTORADIOBUTTON)) {
      // The box or circle (the system's metric is for the system's DPI) and the gap after it.
      frame = MulDiv(GetSystemMetrics(SM_CXMENUCHECK), static_cast<int>(dpi), static_cast<int>(kScaleDpi)) +
              ScaleToDpi(4, dpi);
    } else if (className == L"Button") {
      frame = 2 * ScaleToDpi(4, dpi);  // the button's border on both sides
    }
    EXPECT_LE(text.cx + frame, width) << "the text is cut off in " << std::string(tag.begin(), tag.end());
    EXPECT_LE(text.cy, height);
  }
  // No two controls overlap.
  for (size_t i = 0; i < controls.size(); ++i) {
    for (size_t j = i + 1; j < controls.size(); ++j) {
      RECT a, b, both;
      GetWindowRect(controls[i], &a);
      GetWindowRect(controls[j], &b);
      EXPECT_FALSE(IntersectRect(&both, &a, &b))
          << qvtest::WindowText(controls[i]).size() << " overlaps " << qvtest::WindowText(controls[j]).size();
    }
  }
}

class WindowAtScale : public ::testing::Test {
 protected:
  void TearDown() override {
    if (window_ != nullptr) DestroyWindow(window_);
    Pump();
    (void)ChooseLanguage(L"en");
  }
  HWND Open(const std::wstring& tag) {
    (void)ChooseLanguage(tag.c_str());
    window_ = CreateSetupWindow(GetModuleHandleW(nullptr));
    Pump();
    return window_;
  }
  HWND window_ = nullptr;
};

TEST_F(WindowAtScale, TheDisplayIsAt150Percent) {
  HDC screen = GetDC(nullptr);
  EXPECT_EQ(static_cast<int>(kScaleDpi), GetDeviceCaps(screen, LOGPIXELSY))
      << "run_at_scale.sh sets LogPixels to 144 before the Wine server starts";
  ReleaseDC(nullptr, screen);
}

// Every language file there is: English, German's long words, Arabic
// mirrored, and whatever translations have been added since.
TEST_F(WindowAtScale, EveryTextFitsItsControlInEveryLanguage) {
  for (unsigned i = 0; i < kTextTable.count; ++i) {
    const TextLanguage& language = kTextTable.languages[i];
    std::wstring tag = Wide(language.tag);
    SCOPED_TRACE(tag);
    HWND window = Open(tag);
    ASSERT_NE(nullptr, window);
    ASSERT_EQ(Wide(ChosenLanguageTag()), tag);
    EXPECT_EQ(kScaleDpi, WindowDpi(window));
    // Mirrored exactly where the script reads right to left.
    bool mirrored = (GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_LAYOUTRTL) != 0;
    EXPECT_EQ(language.rightToLeft, mirrored);
    EXPECT_EQ(tag == L"ar" || tag == L"he", mirrored);
    // The label's margin is on the side the text starts from.
    RECT label;
    GetWindowRect(GetDlgItem(window, kIdPath), &label);
    RECT inner;
    GetClientRect(window, &inner);
    MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&inner), 2);
    if (inner.left > inner.right) std::swap(inner.left, inner.right);
    int start = mirrored ? inner.right - label.right : label.left - inner.left;
    EXPECT_EQ(ScaleToDpi(10, kScaleDpi), start);

    ExpectEveryTextFits(window, kScaleDpi, tag);
    // The design scaled, at least: 394 px of client area at 96 DPI.
    RECT area;
    GetClientRect(window, &area);
    EXPECT_GE(area.right, ScaleToDpi(380, kScaleDpi));
    // Drawn and on the screen before it is photographed (the test display
    // is 768 pixels tall).
    SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOSIZE);
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    GdiFlush();
    Pump();
    Sleep(300);
    EXPECT_TRUE(qvtest::SaveScreenshot(window, qvtest::ArtifactDir() / (L"setup-window-" + tag + L"-150.bmp")));
    DestroyWindow(window);
    window_ = nullptr;
    Pump();
  }
}

// Moved to a monitor at 200 %: the suggested rectangle, the font made again
// for 192 DPI, everything laid out again and fitting.
TEST_F(WindowAtScale, ADpiChangeLaysTheWindowOutAgain) {
  for (const wchar_t* tag : {L"en", L"de"}) {
    SCOPED_TRACE(tag);
    HWND window = Open(tag);
    ASSERT_NE(nullptr, window);
    RECT before;
    GetWindowRect(window, &before);
    RECT suggested = {50, 40, 50 + (before.right - before.left) * 4 / 3, 40 + (before.bottom - before.top) * 4 / 3};
    SendMessageW(window, kDpiChangedMessage, MAKEWPARAM(192, 192), reinterpret_cast<LPARAM>(&suggested));
    Pump();
    RECT after;
    GetWindowRect(window, &after);
    EXPECT_EQ(50, after.left);
    EXPECT_EQ(40, after.top);
    EXPECT_GE(after.right - after.left, suggested.right - suggested.left);
    ExpectEveryTextFits(window, 192, tag);
    DestroyWindow(window);
    window_ = nullptr;
    Pump();
  }
}

}  // namespace
