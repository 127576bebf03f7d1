// The setup window, driven through the real installer as a person would.
#include <windows.h>

#include <commctrl.h>
#include <shlobj.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/english_texts.h"
#include "tests/e2e/setup_window_fixture.h"

namespace qvtest {
namespace {

// One control as the window must create it.
struct ExpectedControl {
  const wchar_t* className;
  // Null stands for DefaultFolder(), which is only known at run time and so cannot be written in
  // the table.
  const wchar_t* text;
  // The style asked for at creation, before the adjustments the test makes. It has to agree with
  // `enabled`: 0x58010002 is 0x50010002 plus WS_DISABLED (0x08000000), and those rows say false.
  DWORD style;
  int x, y, width, height;
  int id;
  bool enabled;
  // Compared for the "Button" class only; the value in the other rows is not looked at.
  LRESULT check;
};

// The styles are the design's with the keyboard's: tab stops, groups (the
// label, the path box, the option boxes, the scope buttons, the two push
// buttons, the bar), automatic scope buttons and OK as the one default.
const ExpectedControl kExpectedControls[] = {
    {L"Static", kPathLabelText, 0x50020000, 10, 10, 300, 25, 1001, true, 0},
    {L"Edit", nullptr, 0x50810080, 10, 50, 350, 25, 1001, true, 0},
    {L"Button", kEmojiBoxText, 0x50030002, 10, 90, 200, 25, 1002, true, BST_UNCHECKED},
    {L"Button", kShortcutsBoxText, 0x50010002, 10, 120, 300, 25, 1003, true, BST_UNCHECKED},
    {L"Button", kNoRegistryBoxText, 0x50010002, 10, 150, 300, 25, 1004, true, BST_UNCHECKED},
    {L"Button", kUngoogledBoxText, 0x58010002, 10, 180, 300, 25, 1005, false, BST_UNCHECKED},
    {L"Button", kClassicBoxText, 0x58010002, 10, 210, 300, 25, 1009, false, BST_UNCHECKED},
    {L"Button", kCurrentUserButtonText, 0x50020009, 10, 240, 300, 25, 1010, true, BST_CHECKED},
    {L"Button", kAllUsersButtonText, 0x50000009, 10, 270, 300, 25, 1011, true, BST_UNCHECKED},
    {L"Button", kOkButtonText, 0x50030001, 90, 340, 100, 25, 1006, true, 0},
    {L"Button", kCancelButtonText, 0x50010000, 220, 340, 100, 25, 1007, true, 0},
    {L"msctls_progress32", L"", 0x50020000, 10, 310, 300, 20, 1008, true, 0},
};

TEST_F(SetupWindow, ControlsAsCreatedOnEachWindowsVersion) {
  for (const wchar_t* version : {L"winxp64", L"win7", L"win10"}) {
    SCOPED_TRACE(Narrow(version));
    // Has to be in place before Run starts the installer, and stays in scope until this pass of
    // the loop ends.
    WindowsVersion windows(version);
    RunResult run = Run(L"", {}, [&](HWND window, const RunControl&) {
      // Windows adds WS_CLIPSIBLINGS to every top-level window itself.
      EXPECT_EQ(0x90C80000u, static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)) & ~WS_CLIPSIBLINGS);
      // WS_EX_WINDOWEDGE is masked out for the same reason: Windows sets it on a window with a
      // caption.
      EXPECT_EQ(0u, static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE)) & ~WS_EX_WINDOWEDGE);
      wchar_t className[64] = {};
      GetClassNameW(window, className, 64);
      EXPECT_STREQ(L"MyWindowClass", className);
      RECT outer;
      GetWindowRect(window, &outer);
      EXPECT_EQ(100, outer.left);
      EXPECT_EQ(100, outer.top);
      EXPECT_EQ(400, outer.right - outer.left);
      EXPECT_EQ(480, outer.bottom - outer.top);

      std::vector<ControlInfo> controls = ReadControls(window);
      // Rows and controls are paired by index, so the order of the controls is tested along with
      // their properties. The counts must match first, or the loop could read past the end of the
      // table.
      ASSERT_EQ(std::size(kExpectedControls), controls.size());
      for (size_t i = 0; i < controls.size(); ++i) {
        const ExpectedControl& want = kExpectedControls[i];
        const ControlInfo& got = controls[i];
        SCOPED_TRACE(i);
        // Window class names are not case-sensitive, so a different spelling of the same class is
        // no failure.
        EXPECT_EQ(0, _wcsicmp(want.className, got.className.c_str())) << Narrow(got.className);
        EXPECT_EQ(want.text != nullptr ? std::wstring(want.text) : DefaultFolder(), got.text);
        // What the controls change themselves: an edit control draws its own
        // border instead of WS_BORDER, a checked radio button becomes a tab stop.
        DWORD style = want.style;
        // For the path box 0x50810080 becomes 0x50010080.
        if (_wcsicmp(want.className, L"Edit") == 0) style &= ~WS_BORDER;
        // Only the current-user button meets both conditions: its 0x50020009 becomes 0x50030009.
        // The all-users button starts unchecked and keeps 0x50000009.
        if ((style & BS_TYPEMASK) == BS_AUTORADIOBUTTON && want.check == BST_CHECKED) style |= WS_TABSTOP;
        EXPECT_EQ(style, got.style) << std::hex << got.style;
        EXPECT_EQ(want.x, got.rect.left);
        EXPECT_EQ(want.y, got.rect.top);
        EXPECT_EQ(want.width, got.rect.right - got.rect.left);
        EXPECT_EQ(want.height, got.rect.bottom - got.rect.top);
        EXPECT_EQ(want.id, got.id);
        EXPECT_EQ(want.enabled, got.enabled);
        if (_wcsicmp(want.className, L"Button") == 0) {
          EXPECT_EQ(want.check, got.check);
        }
      }
      // The progress bar starts empty.
      EXPECT_EQ(0, SendBounded(Control(window, 1008), PBM_GETPOS, 0, 0));
      EXPECT_TRUE(SaveScreenshot(window, ArtifactDir() / (std::wstring(L"setup-window-") + version + L".bmp")));
      PostMessageW(window, WM_CLOSE, 0, 0);  // the close button: no question
    });
    EXPECT_EQ(0u, run.exitCode);
    EXPECT_TRUE(run.boxes.empty()) << Narrow(ToText(run));
  }
}

// A double-click is kept apart from two clicks because the window has to treat them differently:
// it must leave the scope buttons as they are.
enum class Act { kClick, kDoubleClick };
struct Step {
  Act act;
  int id;
};

// Check and enabled states after a sequence of clicks.
struct GroupCase {
  const char* name;
  std::vector<Step> steps;
  // Compared with the BM_GETCHECK result, so 1 is BST_CHECKED and 0 is BST_UNCHECKED.
  LRESULT shortcuts, ungoogled, classic;
  // One value for both 1005 and 1009, which must be enabled or disabled together.
  bool modesEnabled;
  LRESULT currentUser, allUsers;
};

TEST_F(SetupWindow, ShortcutGroupAndScopeFollowTheClicks) {
  const Act C = Act::kClick;
  // The third row shows that the two mode boxes differ. 1003 is ticked, 1009 and 1005 are clicked,
  // then 1003 is clicked off: 1005 must end unchecked, while 1009 stays checked although it is
  // disabled. In the second row 1009 is still checked when 1003 comes back on.
  const GroupCase cases[] = {
      {"shortcuts on", {{C, 1003}}, 1, 0, 0, true, 1, 0},
      {"modes keep their state", {{C, 1003}, {C, 1009}, {C, 1003}, {C, 1003}}, 1, 0, 1, true, 1, 0},
      {"shortcuts off leaves classic checked", {{C, 1003}, {C, 1009}, {C, 1005}, {C, 1003}}, 0, 0, 1, false, 1, 0},
      {"twice is the start", {{C, 1003}, {C, 1003}}, 0, 0, 0, false, 1, 0},
      {"all users", {{C, 1011}}, 0, 0, 0, false, 0, 1},
      {"and back", {{C, 1011}, {C, 1010}}, 0, 0, 0, false, 1, 0},
      {"checked one again", {{C, 1010}, {C, 1010}}, 0, 0, 0, false, 1, 0},
      {"double-click changes nothing", {{Act::kDoubleClick, 1011}}, 0, 0, 0, false, 1, 0},
      {"double-click after a click", {{C, 1011}, {Act::kDoubleClick, 1010}}, 0, 0, 0, false, 0, 1},
  };
  for (const GroupCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case opens the installer anew, so its clicks start from the window's initial state:
    // only 1010 checked, 1005 and 1009 disabled.
    Run(L"", {}, [&](HWND window, const RunControl&) {
      for (const Step& step : c.steps) {
        if (step.act == Act::kClick) {
          Click(Control(window, step.id));
        } else {
          DoubleClick(Control(window, step.id));
        }
      }
      EXPECT_EQ(c.shortcuts, CheckOf(window, 1003));
      EXPECT_EQ(c.ungoogled, CheckOf(window, 1005));
      EXPECT_EQ(c.classic, CheckOf(window, 1009));
      EXPECT_EQ(c.modesEnabled, IsWindowEnabled(Control(window, 1005)) != FALSE);
      EXPECT_EQ(c.modesEnabled, IsWindowEnabled(Control(window, 1009)) != FALSE);
      EXPECT_EQ(c.currentUser, CheckOf(window, 1010));
      EXPECT_EQ(c.allUsers, CheckOf(window, 1011));
      PostMessageW(window, WM_CLOSE, 0, 0);
    });
  }
}

TEST_F(SetupWindow, OkInstallsWhatTheWindowShowsAndEnds) {
  // The space in the folder name matters: the registered command checked below must put the path
  // in quotes.
  fs::path target = work_ / L"Typed Folder" / L"Quillvane";
  // Stays at -1 if the success message never appears, so the check for more than 0.9 fails instead
  // of passing unmeasured.
  double barFilled = -1;
  WindowsVersion windows(L"win10");  // the scope then decides the registration root
  RunResult run = Run(
      L"", {Answer::Ok},
      [&](HWND window, const RunControl&) {
        TypeText(PathBox(window), target.wstring());  // typing notifies the window; it ignores that
        Click(Control(window, 1002));
        Click(Control(window, 1003));
        Click(Control(window, 1009));
        Click(Control(window, 1003));  // shortcuts off, classic stays checked
        Click(Control(window, 1011));
        PostClick(Control(window, 1006));
      },
      [&](const SeenBox& box, HWND) {
        // The bar has to be measured while the success message is still up, because answering it
        // ends the program. Other boxes are left alone.
        if (box.text != kInstalledText) return;
        HWND window = FindWindowW(L"MyWindowClass", kSetupCaption);
        HWND bar = GetDlgItem(window, 1008);
        RECT r;
        GetClientRect(bar, &r);
        // With no target window the points are mapped to screen coordinates. The RECT is passed as
        // its two corner points, hence the count of 2.
        MapWindowPoints(bar, nullptr, reinterpret_cast<POINT*>(&r), 2);
        // Leaves out 3 pixels on each side, so that the bar's edge does not lower the share of
        // highlight colour.
        InflateRect(&r, -3, -3);
        barFilled = ShareOfColor(r, GetSysColor(COLOR_HIGHLIGHT));
        SaveScreenshot(window, ArtifactDir() / L"setup-window-installed.bmp");
      });
  EXPECT_EQ(0u, run.exitCode);
  ASSERT_EQ(1u, run.boxes.size()) << Narrow(ToText(run));
  EXPECT_EQ(kInstalledText, run.boxes[0].text);
  EXPECT_EQ(kSetupCaption, run.boxes[0].caption);
  EXPECT_EQ(std::vector<int>{IDOK}, run.boxes[0].buttons);
  EXPECT_FALSE(run.boxes[0].hasIcon);
  EXPECT_GT(barFilled, 0.9) << "the progress bar is not shown full while the success message is up";
  EXPECT_EQ(ReadTree(work_ / L"package" / L"Quillvane"), ReadTree(target));

  // The choices: the font, no shortcuts, registered for all users.
  EXPECT_TRUE(fs::exists(fs::path(ShellFolder(CSIDL_FONTS)) / L"NotoEmoji.ttf"));
  // The font must be gone from the package as well as present in the fonts folder, so copying it
  // would not be enough.
  EXPECT_FALSE(fs::exists(work_ / L"package" / L"NotoEmoji.ttf"));
  // Looks in the user's own folders and the common ones, so a shortcut made for the wrong scope is
  // noticed too.
  for (int id : {CSIDL_DESKTOPDIRECTORY, CSIDL_PROGRAMS, CSIDL_COMMON_DESKTOPDIRECTORY, CSIDL_COMMON_PROGRAMS}) {
    EXPECT_FALSE(fs::exists(fs::path(ShellFolder(id)) / L"Quillvane.lnk")) << id;
  }
  EXPECT_EQ(L"\"" + target.wstring() + L"\\chrome.exe\" --single-argument %1",
            RegisteredCommand(HKEY_LOCAL_MACHINE));
  // With all users chosen, the current user's root must stay without a command.
  EXPECT_EQ(L"", RegisteredCommand(HKEY_CURRENT_USER));
}

TEST_F(SetupWindow, OffersTheFolderOfAnEarlierInstallation) {
  // Differs from the default folder, so the box can only show it if the installer found the
  // earlier installation.
  fs::path earlier = work_ / L"Earlier Place" / L"Quillvane";
  RunResult install = RunInstaller(L"--silent " + QuoteArgument(L"--path=" + earlier.wstring()), work_ / L"package");
  // The silent run is expected to end with 1 after installing, unlike the window runs in these
  // tests, which end with 0.
  ASSERT_EQ(1u, install.exitCode) << Narrow(ToText(install));
  Run(L"", {}, [&](HWND window, const RunControl&) {
    EXPECT_EQ(earlier.wstring(), WindowText(PathBox(window)));
    PostMessageW(window, WM_CLOSE, 0, 0);
  });
}

TEST_F(SetupWindow, FailedInstallKeepsTheWindowAndOkRunsAgain) {
  fs::path target = work_ / L"second try";
  LRESULT barAfterFailure = -1;
  bool stillOpen = false;
  // The first answer goes to the refusal and the second to the success message, both in the same
  // run of the program.
  RunResult run = Run(L"", {Answer::Ok, Answer::Ok}, [&](HWND window, const RunControl& control) {
    TypeText(PathBox(window), L"C:\\");  // a drive is refused
    PostClick(Control(window, 1006));
    // The refusal is answered, then the bar drops back to 0 and OK comes back.
    stillOpen = control.WaitForAnswered(1, 10000) &&
                WaitUntil([&] { return IsWindowEnabled(Control(window, 1006)) != FALSE; }, 10000);
    // Must be read before the second OK, which sets the bar moving again.
    barAfterFailure = SendBounded(Control(window, 1008), PBM_GETPOS, 0, 0);
    stillOpen = stillOpen && IsWindowVisible(window);
    TypeText(PathBox(window), target.wstring());
    PostClick(Control(window, 1006));
  });
  EXPECT_TRUE(stillOpen);
  EXPECT_EQ(0, barAfterFailure);
  EXPECT_EQ(0u, run.exitCode);
  ASSERT_EQ(2u, run.boxes.size()) << Narrow(ToText(run));
  EXPECT_TRUE(run.boxes[0].errorIcon);
  // Together with the error icon this shows that the path was refused, and not that the copy
  // failed later.
  EXPECT_NE(std::wstring::npos, run.boxes[0].text.find(L"is not a full folder path"));
  EXPECT_EQ(kInstalledText, run.boxes[1].text);
  EXPECT_EQ(ReadTree(work_ / L"package" / L"Quillvane"), ReadTree(target));
}

TEST_F(SetupWindow, CancelAsksAndOnlyYesEnds) {
  bool openAfterNo = false;
  RunResult run = Run(L"", {Answer::No, Answer::Yes}, [&](HWND window, const RunControl& control) {
    PostClick(Control(window, 1007));
    // Waits for the No to be given before looking at the window; otherwise it would be visible
    // simply because the question was still open.
    openAfterNo = control.WaitForAnswered(1, 10000);
    Sleep(300);  // time for a wrong quit to end the program
    openAfterNo = openAfterNo && IsWindowVisible(window);
    // Asks again in the same window; the second answer, Yes, is what lets the program end with 0.
    PostClick(Control(window, 1007));
  });
  EXPECT_TRUE(openAfterNo);
  EXPECT_EQ(0u, run.exitCode);
  ASSERT_EQ(2u, run.boxes.size()) << Narrow(ToText(run));
  for (const SeenBox& box : run.boxes) {
    EXPECT_EQ(kCancelQuestionText, box.text);
    EXPECT_EQ(kSetupCaption, box.caption);
    EXPECT_EQ((std::vector<int>{IDYES, IDNO}), box.buttons);
    EXPECT_FALSE(box.hasIcon);
  }
  // SetUp removed this folder, so if it exists now, this run made it.
  EXPECT_FALSE(fs::exists(DefaultFolder())) << "cancel installed something";
}

TEST_F(SetupWindow, SystemLevelOpensWithAllUsersChecked) {
  // Window mode ignores "--path=": the box offers the default folder.
  Run(L"--system-level --path=C:\\elsewhere", {}, [&](HWND window, const RunControl&) {
    // The scope buttons must open the other way round from a start without arguments, where 1010
    // is the checked one.
    EXPECT_EQ(BST_UNCHECKED, CheckOf(window, 1010));
    EXPECT_EQ(BST_CHECKED, CheckOf(window, 1011));
    EXPECT_EQ(DefaultFolder(), WindowText(PathBox(window)));
    PostMessageW(window, WM_CLOSE, 0, 0);
  });
}

}  // namespace
}  // namespace qvtest
