// The setup window while it installs a package of a real browser's size:
// it keeps answering, shows the copy moving, cannot be closed halfway, and
// offers a folder a person without rights can write. Also its keyboard.
#include <windows.h>

#include <commctrl.h>
#include <shlobj.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "tests/support/english_texts.h"
#include "tests/e2e/setup_window_fixture.h"

namespace qvtest {
namespace {

// The design's yardstick for a window that answers: Windows itself calls a
// window "Not Responding" after 5 seconds without an answer.
constexpr double kWorstRoundTripMs = 250;

// 16 folders of 20 files, 0.5 to 1.5 MB each: about 320 MB in 320 files,
// each file's bytes its own, so that a file copied into the wrong place
// shows.
void AddLargeContent(const fs::path& product) {
  for (int folder = 0; folder < 16; ++folder) {
    fs::path dir = product / L"large" / (L"part" + std::to_wstring(folder));
    fs::create_directories(dir);
    for (int file = 0; file < 20; ++file) {
      int index = folder * 20 + file;
      size_t bytes = (512 + static_cast<size_t>((index * 97) % 1024)) * 1024;
      std::string block(4096, '\0');
      for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 31 + index * 7) & 0xFF);
      std::ofstream out(dir / (L"file" + std::to_wstring(file) + L".bin"), std::ios::binary);
      for (size_t written = 0; written < bytes; written += block.size()) {
        out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), bytes - written)));
      }
      ASSERT_TRUE(out.good());
    }
  }
}

// "" when `b` holds exactly the files and folders of `a` with the same
// bytes, else the first difference.
std::string CompareTrees(const fs::path& a, const fs::path& b) {
  std::set<std::wstring> inA;
  std::set<std::wstring> inB;
  for (const auto& [root, names] : {std::make_pair(a, &inA), std::make_pair(b, &inB)}) {
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
      names->insert(fs::relative(it->path(), root).wstring() + (it->is_directory() ? L"\\" : L""));
    }
    if (error) return "cannot list " + root.string();
  }
  if (inA != inB) return "the two trees hold different names";
  std::vector<char> bufferA(1 << 20);
  std::vector<char> bufferB(1 << 20);
  for (const std::wstring& name : inA) {
    if (name.back() == L'\\') continue;
    std::ifstream fileA(a / name, std::ios::binary);
    std::ifstream fileB(b / name, std::ios::binary);
    while (fileA && fileB) {
      fileA.read(bufferA.data(), static_cast<std::streamsize>(bufferA.size()));
      fileB.read(bufferB.data(), static_cast<std::streamsize>(bufferB.size()));
      if (fileA.gcount() != fileB.gcount() ||
          !std::equal(bufferA.begin(), bufferA.begin() + fileA.gcount(), bufferB.begin())) {
        return "different bytes in " + Narrow(name);
      }
    }
  }
  return "";
}

// What the window showed at one moment of an install.
struct Sample {
  double roundTripMs;  // WM_NULL sent to the window until it answered
  int position;        // the progress bar
  bool choicesEnabled; // any of OK, the path box, the option boxes, the scope buttons
};

// The package of a browser's size, made once for the tests below.
class SetupWindowLarge : public SetupWindow {
 protected:
  static void SetUpTestSuite() {
    std::error_code ignored;
    fs::remove_all(LargePackage(), ignored);
    MakePackage(LargePackage());
    AddLargeContent(LargePackage() / L"Quillvane");
  }
  static void TearDownTestSuite() {
    std::error_code ignored;
    fs::remove_all(LargePackage(), ignored);
  }
  static fs::path LargePackage() { return L"C:\\qv-large-package"; }

  // Types `target` into the window, presses OK and watches the window
  // every 10 ms until it is gone. `during` runs once, at the first sample
  // taken while the copy is well under way (the bar at 20 or more).
  std::vector<Sample> InstallWatching(HWND window, const fs::path& target,
                                      const std::function<void()>& during = nullptr) {
    TypeText(PathBox(window), target.wstring());
    PostClick(Control(window, 1006));
    std::vector<Sample> samples;
    bool duringDone = false;
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    const std::vector<HWND> choices = {Control(window, 1006), PathBox(window),       Control(window, 1002),
                                       Control(window, 1003), Control(window, 1004), Control(window, 1005),
                                       Control(window, 1009), Control(window, 1010), Control(window, 1011)};
    for (DWORD start = GetTickCount(); GetTickCount() - start < 110000;) {
      Sample sample;
      LARGE_INTEGER before;
      LARGE_INTEGER after;
      QueryPerformanceCounter(&before);
      DWORD_PTR ignored = 0;
      bool answered = SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 10000, &ignored) != 0;
      QueryPerformanceCounter(&after);
      if (!IsWindow(window)) break;
      EXPECT_TRUE(answered) << "no answer within 10 s";
      sample.roundTripMs = 1000.0 * static_cast<double>(after.QuadPart - before.QuadPart) /
                           static_cast<double>(frequency.QuadPart);
      sample.position = static_cast<int>(SendBounded(Control(window, 1008), PBM_GETPOS, 0, 0));
      sample.choicesEnabled = std::any_of(choices.begin(), choices.end(),
                                          [](HWND control) { return IsWindowEnabled(control) != FALSE; });
      if (!IsWindow(window)) break;
      samples.push_back(sample);
      if (!duringDone && sample.position >= 20 && sample.position < 50) {
        duringDone = true;
        if (during) during();
      }
      Sleep(10);
    }
    return samples;
  }

  fs::path Target() const { return work_ / L"large target" / L"Quillvane"; }
};

TEST_F(SetupWindowLarge, AnswersShowsTheCopyAndHoldsItsChoices) {
  std::vector<Sample> samples;
  bool screenshot = false;
  RunResult run = Run(L"", {Answer::Ok}, [&](HWND window, const RunControl&) {
    samples = InstallWatching(window, Target(), [&] {
      // A second OK, clicked and sent, starts nothing.
      PostClick(Control(window, 1006));
      SendBounded(window, WM_COMMAND, MAKEWPARAM(1006, BN_CLICKED), reinterpret_cast<LPARAM>(Control(window, 1006)));
      screenshot = SaveScreenshot(window, ArtifactDir() / L"setup-window-installing.bmp");
    });
  }, nullptr, LargePackage());
  EXPECT_EQ(0u, run.exitCode);
  ASSERT_EQ(1u, run.boxes.size()) << Narrow(ToText(run));
  EXPECT_EQ(kInstalledText, run.boxes[0].text);
  EXPECT_TRUE(screenshot);
  EXPECT_EQ("", CompareTrees(LargePackage() / L"Quillvane", Target()));

  ASSERT_FALSE(samples.empty());
  double worst = 0;
  std::set<int> copySteps;
  std::string positions;
  size_t wentBack = 0;
  size_t choicesOpen = 0;  // from the moment the install shows, until the program ends
  for (size_t i = 0; i < samples.size(); ++i) {
    const Sample& s = samples[i];
    worst = std::max(worst, s.roundTripMs);
    positions += std::to_string(s.position) + (s.choicesEnabled ? "+ " : " ");
    if (i > 0 && s.position < samples[i - 1].position) ++wentBack;
    if (s.position > 10 && s.position < 50) copySteps.insert(s.position);
    if (s.position > 0 && s.choicesEnabled) ++choicesOpen;
  }
  EXPECT_EQ(0u, wentBack) << "positions seen: " << positions;
  EXPECT_EQ(0u, choicesOpen) << "positions seen, + where a choice was enabled: " << positions;
  EXPECT_LE(worst, kWorstRoundTripMs) << samples.size() << " samples";
  EXPECT_GE(copySteps.size(), 5u) << "positions seen: " << positions;
  EXPECT_EQ(100, samples.back().position) << positions;
  RecordProperty("worst_round_trip_ms", static_cast<int>(worst));
  RecordProperty("copy_steps", static_cast<int>(copySteps.size()));
  std::printf("worst WM_NULL round trip %.1f ms over %zu samples; %zu steps between 10 and 50\n", worst,
              samples.size(), copySteps.size());
}

// How a person asks to end the program while it installs.
struct CloseRequest {
  const char* name;
  std::function<void(HWND window)> send;
  // The notice stays up until the install has ended: the success message
  // must wait for it, not stack a second box on it.
  bool answerAfterTheEnd;
};

BOOL CALLBACK CountBox(HWND window, LPARAM parameter) {
  auto* search = reinterpret_cast<std::pair<DWORD, int>*>(parameter);
  DWORD pid = 0;
  wchar_t className[16] = {};
  GetWindowThreadProcessId(window, &pid);
  GetClassNameW(window, className, 16);
  if (pid == search->first && IsWindowVisible(window) && std::wstring(className) == L"#32770") ++search->second;
  return TRUE;
}

// The message boxes process `pid` shows now.
int VisibleBoxes(DWORD pid) {
  std::pair<DWORD, int> search(pid, 0);
  EnumWindows(CountBox, reinterpret_cast<LPARAM>(&search));
  return search.second;
}

TEST_F(SetupWindowLarge, ClosingOrCancellingWaitsForTheInstall) {
  const CloseRequest requests[] = {
      {"WM_CLOSE", [](HWND window) { PostMessageW(window, WM_CLOSE, 0, 0); }, false},
      {"close button or Alt+F4", [](HWND window) { PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0); }, false},
      {"Cancel", [](HWND window) { PostClick(GetDlgItem(window, 1007)); }, false},
      {"WM_CLOSE, the notice answered after the end", [](HWND window) { PostMessageW(window, WM_CLOSE, 0, 0); },
       true},
  };
  for (const CloseRequest& request : requests) {
    SCOPED_TRACE(request.name);
    std::error_code ignored;
    fs::remove_all(Target(), ignored);
    LRESULT sessionBefore = -1;
    LRESULT sessionDuring = -1;
    int boxesAtTheEnd = -1;
    auto beforeAnswer = [&](const SeenBox& box, HWND) {
      if (!request.answerAfterTheEnd || box.text != kInstallingText) return;
      HWND bar = GetDlgItem(FindWindowW(L"MyWindowClass", kSetupCaption), 1008);
      EXPECT_TRUE(WaitUntil([&] { return SendBounded(bar, PBM_GETPOS, 0, 0) == 100; }, 60000));
      Sleep(500);  // time for a success message that would not wait
      boxesAtTheEnd = VisibleBoxes(box.pid);
    };
    RunResult run = Run(L"", {Answer::Ok, Answer::Ok}, [&](HWND window, const RunControl&) {
      sessionBefore = SendBounded(window, WM_QUERYENDSESSION, 0, 0);
      InstallWatching(window, Target(), [&] {
        request.send(window);
        // A log-off or shutdown waits for the install too.
        sessionDuring = SendBounded(window, WM_QUERYENDSESSION, 0, 0);
      });
    }, beforeAnswer, LargePackage());
    if (request.answerAfterTheEnd) {
      EXPECT_EQ(1, boxesAtTheEnd) << "boxes while the notice was up";
    }
    EXPECT_EQ(0u, run.exitCode);
    ASSERT_EQ(2u, run.boxes.size()) << Narrow(ToText(run));
    EXPECT_EQ(kInstallingText, run.boxes[0].text);
    EXPECT_EQ(kSetupCaption, run.boxes[0].caption);
    EXPECT_EQ(std::vector<int>{IDOK}, run.boxes[0].buttons);
    EXPECT_EQ(kInstalledText, run.boxes[1].text);
    EXPECT_EQ("", CompareTrees(LargePackage() / L"Quillvane", Target()));
    EXPECT_NE(0, sessionBefore);
    EXPECT_EQ(0, sessionDuring);
  }
}

std::wstring UserProgramsFolder() { return ShellFolder(CSIDL_LOCAL_APPDATA) + L"\\Programs\\Quillvane"; }

void RemoveUserInstallation() {
  std::error_code ignored;
  fs::remove_all(UserProgramsFolder(), ignored);
  for (int id : {CSIDL_DESKTOPDIRECTORY, CSIDL_PROGRAMS}) fs::remove(fs::path(ShellFolder(id)) / L"Quillvane.lnk", ignored);
  ForgetProductRegistrations();
}

class SetupWindowWithoutRights : public SetupWindow {
 protected:
  void SetUp() override {
    SetupWindow::SetUp();
    std::wstring drive = DriveFromEnvironment("QV_READONLY_DRIVE");
    if (drive.empty()) GTEST_SKIP() << "scripts/test.sh mapped no read-only drive";
    refused_ = drive + L"\\Quillvane";
    RemoveUserInstallation();
  }
  void TearDown() override {
    RemoveUserInstallation();
    SetupWindow::TearDown();
  }
  // The folder that cannot be written in the box, shortcuts checked, `scope`
  // chosen, then OK.
  void Choose(HWND window, int scope) {
    TypeText(PathBox(window), refused_);
    Click(Control(window, 1003));
    Click(Control(window, scope));
    PostClick(Control(window, 1006));
  }
  std::wstring refused_;
};

TEST_F(SetupWindowWithoutRights, YesInstallsIntoTheUsersOwnProgramsFolder) {
  WindowsVersion windows(L"win10");  // the current user's registration then goes to HKEY_CURRENT_USER
  RunResult run = Run(L"", {Answer::Yes, Answer::Ok}, [&](HWND window, const RunControl&) { Choose(window, 1010); });
  EXPECT_EQ(0u, run.exitCode);
  ASSERT_EQ(2u, run.boxes.size()) << Narrow(ToText(run));
  std::wstring drive = refused_.substr(0, 2);
  EXPECT_EQ(English(TextId::kSetupUserFolderOffer, drive + L"\\", UserProgramsFolder()), run.boxes[0].text);
  EXPECT_EQ((std::vector<int>{IDYES, IDNO}), run.boxes[0].buttons);
  EXPECT_EQ(kInstalledText, run.boxes[1].text);

  EXPECT_EQ(ReadTree(work_ / L"package" / L"Quillvane"), ReadTree(UserProgramsFolder()));
  EXPECT_EQ(L"\"" + UserProgramsFolder() + L"\\chrome.exe\" --single-argument %1", RegisteredCommand(HKEY_CURRENT_USER));
  EXPECT_EQ(L"", RegisteredCommand(HKEY_LOCAL_MACHINE));
  for (int id : {CSIDL_DESKTOPDIRECTORY, CSIDL_PROGRAMS}) {
    EXPECT_TRUE(fs::exists(fs::path(ShellFolder(id)) / L"Quillvane.lnk")) << id;
  }
}

TEST_F(SetupWindowWithoutRights, NoChangesNothingAndAllUsersKeepTheRefusal) {
  struct Case {
    const char* name;
    int scope;
    Answer answer;
    bool offered;
  } cases[] = {
      {"current user, No", 1010, Answer::No, true},
      {"all users", 1011, Answer::Ok, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool choicesBack = false;
    std::wstring pathAfter;
    LRESULT barAfter = -1;
    RunResult run = Run(L"", {c.answer}, [&](HWND window, const RunControl& control) {
      Choose(window, c.scope);
      choicesBack = control.WaitForAnswered(1, 20000) &&
                    WaitUntil([&] { return IsWindowEnabled(Control(window, 1006)) != FALSE; }, 10000);
      pathAfter = WindowText(PathBox(window));
      barAfter = SendBounded(Control(window, 1008), PBM_GETPOS, 0, 0);
      PostMessageW(window, WM_CLOSE, 0, 0);
    });
    EXPECT_EQ(0u, run.exitCode);
    ASSERT_EQ(1u, run.boxes.size()) << Narrow(ToText(run));
    if (c.offered) {
      EXPECT_NE(std::wstring::npos, run.boxes[0].text.find(UserProgramsFolder()));
      EXPECT_EQ((std::vector<int>{IDYES, IDNO}), run.boxes[0].buttons);
    } else {
      EXPECT_EQ(English(TextId::kSetupTargetNotWritable, refused_.substr(0, 2) + L"\\"), run.boxes[0].text);
      EXPECT_TRUE(run.boxes[0].errorIcon);
    }
    EXPECT_TRUE(choicesBack) << "the window did not give its choices back";
    EXPECT_EQ(refused_, pathAfter);
    EXPECT_EQ(0, barAfter);
    EXPECT_FALSE(fs::exists(UserProgramsFolder()));
    EXPECT_EQ(L"", RegisteredCommand(HKEY_CURRENT_USER));
    EXPECT_EQ(L"", RegisteredCommand(HKEY_LOCAL_MACHINE));
    for (int id : {CSIDL_DESKTOPDIRECTORY, CSIDL_PROGRAMS}) {
      EXPECT_FALSE(fs::exists(fs::path(ShellFolder(id)) / L"Quillvane.lnk")) << id;
    }
  }
}

// One key, the control that must have the focus after it and, when not 0,
// the box or button that must then be checked.
struct KeyStep {
  WORD key;
  bool shift;
  int focusId;
  int checkedId;
};

TEST_F(SetupWindow, KeyboardAloneChoosesAndInstalls) {
  fs::path target = work_ / L"by keyboard";
  std::vector<std::string> wrongFocus;
  RunResult run = Run(L"", {Answer::Ok}, [&](HWND window, const RunControl&) {
    TypeText(PathBox(window), target.wstring());
    ASSERT_TRUE(BringToFront(window));
    ASSERT_TRUE(WaitUntil([&] { return FocusOf(window) == PathBox(window); }, 3000)) << "the path box has no focus";
    // The mode boxes are tab stops once the shortcuts are ticked; the scope
    // buttons are one stop, and the arrow keys choose.
    const KeyStep steps[] = {
        {VK_TAB, false, 1002, 0},     {VK_SPACE, false, 1002, 1002}, {VK_TAB, false, 1003, 0},
        {VK_SPACE, false, 1003, 1003}, {VK_TAB, false, 1004, 0},      {VK_TAB, false, 1005, 0},
        {VK_TAB, false, 1009, 0},     {VK_TAB, false, 1010, 0},      {VK_DOWN, false, 1011, 1011},
        {VK_UP, false, 1010, 1010},   {VK_TAB, false, 1006, 0},      {VK_TAB, true, 1010, 0},
        {VK_TAB, false, 1006, 0},
    };
    for (const KeyStep& step : steps) {
      PressKey(step.key, step.shift);
      if (!WaitUntil([&] { return GetDlgCtrlID(FocusOf(window)) == step.focusId; }, 3000)) {
        wrongFocus.push_back("key " + std::to_string(step.key) + ": focus on " +
                             std::to_string(GetDlgCtrlID(FocusOf(window))) + ", not " + std::to_string(step.focusId));
      }
      if (step.checkedId != 0 &&
          !WaitUntil([&] { return CheckOf(window, step.checkedId) == BST_CHECKED; }, 3000)) {
        wrongFocus.push_back("key " + std::to_string(step.key) + ": " + std::to_string(step.checkedId) +
                             " not checked");
      }
    }
    EXPECT_EQ(BST_CHECKED, CheckOf(window, 1002));
    EXPECT_EQ(BST_CHECKED, CheckOf(window, 1003));
    EXPECT_EQ(BST_CHECKED, CheckOf(window, 1010));
    EXPECT_EQ(BST_UNCHECKED, CheckOf(window, 1011));
    PressKey(VK_RETURN);
  });
  EXPECT_TRUE(wrongFocus.empty()) << ::testing::PrintToString(wrongFocus);
  EXPECT_EQ(0u, run.exitCode);
  ASSERT_EQ(1u, run.boxes.size()) << Narrow(ToText(run));
  EXPECT_EQ(kInstalledText, run.boxes[0].text);
  EXPECT_EQ(ReadTree(work_ / L"package" / L"Quillvane"), ReadTree(target));
  EXPECT_TRUE(fs::exists(fs::path(ShellFolder(CSIDL_FONTS)) / L"NotoEmoji.ttf"));
  for (int id : {CSIDL_DESKTOPDIRECTORY, CSIDL_PROGRAMS}) {
    EXPECT_TRUE(fs::exists(fs::path(ShellFolder(id)) / L"Quillvane.lnk")) << id;
  }
  std::error_code ignored;
  for (int id : {CSIDL_DESKTOPDIRECTORY, CSIDL_PROGRAMS}) fs::remove(fs::path(ShellFolder(id)) / L"Quillvane.lnk", ignored);
}

TEST_F(SetupWindow, EscAsksTheCancelQuestion) {
  bool openAfterNo = false;
  RunResult run = Run(L"", {Answer::No, Answer::Yes}, [&](HWND window, const RunControl& control) {
    ASSERT_TRUE(BringToFront(window));
    PressKey(VK_ESCAPE);
    openAfterNo = control.WaitForAnswered(1, 10000);
    Sleep(300);  // time for a wrong quit to end the program
    openAfterNo = openAfterNo && IsWindowVisible(window);
    ASSERT_TRUE(BringToFront(window));
    PressKey(VK_ESCAPE);
  });
  EXPECT_TRUE(openAfterNo);
  EXPECT_EQ(0u, run.exitCode);
  ASSERT_EQ(2u, run.boxes.size()) << Narrow(ToText(run));
  for (const SeenBox& box : run.boxes) EXPECT_EQ(kCancelQuestionText, box.text);
  EXPECT_FALSE(fs::exists(DefaultFolder())) << "Esc installed something";
}

}  // namespace
}  // namespace qvtest
