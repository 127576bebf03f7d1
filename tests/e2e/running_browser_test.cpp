// Updating Quillvane while it runs, through the real programs under Wine:
// the stand-in browser runs from the installed folder with a window and a
// windowless helper; setup asks, closes it as a person would, installs and
// starts it again; never deletes part of a running installation; and never
// installs an older version unasked.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/setup_leftovers.h"
#include "tests/support/english_texts.h"
#include "tests/e2e/package.h"
#include "tests/e2e/standin_browser.h"
#include "tests/e2e/window_probe.h"

namespace qvtest {
namespace {

using Tree = std::map<std::wstring, std::string>;

constexpr DWORD kSetupInUse = 4;
constexpr DWORD kSetupDowngrade = 7;

fs::path SetupSample() { return BinDir() / L"setup-sample" / L"Quillvane-setup.exe"; }

// Sets the file and product version of the program at `file` (its
// VS_FIXEDFILEINFO) to a.b.c.d.
void SetProgramVersion(const fs::path& file, WORD a, WORD b, WORD c, WORD d) {
  std::string bytes = ReadFile(file);
  const char signature[] = {'\xBD', '\x04', '\xEF', '\xFE'};
  size_t at = bytes.find(std::string(signature, 4));
  ASSERT_NE(std::string::npos, at) << "no version resource in " << file.string();
  DWORD ms = (static_cast<DWORD>(a) << 16) | b;
  DWORD ls = (static_cast<DWORD>(c) << 16) | d;
  for (size_t offset : {8, 16}) {
    std::memcpy(&bytes[at + offset], &ms, 4);
    std::memcpy(&bytes[at + offset + 4], &ls, 4);
  }
  fs::remove(file);
  WriteFile(file, bytes);
}

class RunningBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = fs::path(L"C:\\qv-running");
    std::error_code ignored;
    fs::remove_all(work_, ignored);
    download_ = work_ / L"Downloads";
    fs::create_directories(download_);
    setup_ = download_ / L"Quillvane-setup.exe";
    fs::copy_file(SetupSample(), setup_);
    target_ = work_ / L"Programs" / L"Quillvane";
    log_ = work_ / L"standin.log";
    browser_ = std::make_unique<StandinBrowser>(log_);
    ForgetProductRegistrations();
    RunResult first = RunSetup(Silent());
    ASSERT_EQ(0u, first.exitCode) << Narrow(ToText(first));
    installed_ = ReadTree(target_);
  }
  void TearDown() override {
    browser_.reset();  // ends what still runs: the test's cleanup; setup never does this
    for (int i = 0; i < 100; ++i) {  // the helpers end with their parents
      std::error_code error;
      fs::remove_all(work_, error);
      if (!error) break;
      Sleep(100);
    }
    ForgetProductRegistrations();
  }

  std::wstring Silent(const std::wstring& more = L"") {
    return L"--silent --no_message_boxes --no_registry_writes " + QuoteArgument(L"--path=" + target_.wstring()) +
           more;
  }

  RunResult RunSetup(const std::wstring& args, std::vector<Answer> answers = {},
                     std::function<void(const RunControl&)> script = nullptr,
                     std::function<void(const SeenBox&, HWND)> beforeAnswer = nullptr, bool unelevated = false) {
    RunOptions options;
    options.unelevated = unelevated;
    options.exe = setup_.wstring();
    options.args = args;
    options.cwd = download_.wstring();
    options.answers = std::move(answers);
    options.timeoutMs = 180000;
    options.script = std::move(script);
    options.beforeAnswer = std::move(beforeAnswer);
    return RunProgram(options);
  }

  // The setup window of the one-file setup: `target_` typed, OK clicked.
  // Wine runs every program elevated, as "Run as administrator" does;
  // `unelevated` starts it as a person's double-click does under UAC.
  // `during` runs on the script's thread once OK is clicked.
  RunResult RunWindow(std::vector<Answer> answers, std::function<void(const SeenBox&, HWND)> beforeAnswer = nullptr,
                      bool closeAfterAnswers = false, bool unelevated = false,
                      std::function<void(HWND, const RunControl&)> during = nullptr) {
    size_t expectedBoxes = answers.size();
    return RunSetup(
        L"--no_registry_writes", std::move(answers),
        [&, expectedBoxes, closeAfterAnswers](const RunControl& run) {
          HWND window = WaitForTopWindow(run.pid(), kSetupCaption, 20000);
          ASSERT_NE(nullptr, window) << "the setup window did not open";
          TypeText(FindWindowExW(window, nullptr, L"Edit", nullptr), target_.wstring());
          PostClick(GetDlgItem(window, 1006));
          if (during) during(window, run);
          if (!closeAfterAnswers) return;
          // Refused or declined: the window comes back, and closing it ends the run.
          ASSERT_TRUE(run.WaitForAnswered(expectedBoxes, 90000));
          ASSERT_TRUE(WaitUntil([&] { return IsWindowEnabled(GetDlgItem(window, 1006)) != FALSE; }, 20000));
          PostMessageW(window, WM_CLOSE, 0, 0);
        },
        std::move(beforeAnswer), unelevated);
  }

  // Starts the installed browser with its window (and helper); returns once
  // both run.
  void StartBrowser(bool ignoreClose = false) {
    ASSERT_NO_FATAL_FAILURE(browser_->Start(target_ / L"chrome.exe", ignoreClose));
  }

  bool BrowserRuns() const { return browser_->Runs(); }

  // Lines of the stand-in's record that hold `text`.
  size_t StartsOf(const std::string& text) const { return browser_->LinesWith(text); }
  // Starts by setup: the installed chrome.exe, quoted, and nothing else.
  size_t RestartsFromTarget() const {
    return StartsOf("\"" + Narrow((target_ / L"chrome.exe").wstring()) + "\"\n");
  }

  fs::path work_, download_, setup_, target_, log_;
  Tree installed_;
  std::unique_ptr<StandinBrowser> browser_;
};

// Unattended, the browser running: without --close_browser nothing changes
// and it runs on (code 4); with it, it is closed as a person would close it,
// the install goes on, and it is not started again (code 0).
TEST_F(RunningBrowser, UnattendedClosesItOnlyWhenTold) {
  StartBrowser();
  const fs::path setupLog = work_ / L"setup.log";
  RunResult refused = RunSetup(Silent(L" " + QuoteArgument(L"--log=" + setupLog.wstring())));
  EXPECT_EQ(kSetupInUse, refused.exitCode) << Narrow(ToText(refused));
  EXPECT_TRUE(BrowserRuns());
  EXPECT_EQ(installed_, ReadTree(target_));
  EXPECT_EQ(0u, StartsOf("WM_CLOSE"));
  std::string logText = ReadFile(setupLog);
  EXPECT_NE(std::string::npos, logText.find("running from the folder: process ")) << logText;
  EXPECT_NE(std::string::npos, logText.find("not closing it without --close_browser")) << logText;

  RunResult closed = RunSetup(Silent(L" --close_browser"));
  EXPECT_EQ(0u, closed.exitCode) << Narrow(ToText(closed));
  EXPECT_TRUE(closed.boxes.empty());
  EXPECT_TRUE(browser_->EndedByItself(10000));
  EXPECT_EQ(1u, StartsOf("WM_CLOSE accepted"));
  EXPECT_EQ(0u, RestartsFromTarget()) << "an unattended run never starts the browser";
  EXPECT_EQ(installed_, ReadTree(target_));
}

// A browser that does not close (a page asks "leave this site?"): after 30
// seconds an unattended run changes nothing and ends with 4.
TEST_F(RunningBrowser, UnattendedLeavesABrowserThatWillNotClose) {
  StartBrowser(true);
  fs::remove(target_ / L"version.txt");  // so that an install would show
  const Tree before = ReadTree(target_);
  RunResult run = RunSetup(Silent(L" --close_browser"));
  EXPECT_EQ(kSetupInUse, run.exitCode) << Narrow(ToText(run));
  EXPECT_GE(run.elapsedMs, 29000u);
  EXPECT_TRUE(BrowserRuns());
  EXPECT_GE(StartsOf("WM_CLOSE ignored"), 1u);
  EXPECT_EQ(before, ReadTree(target_));
}

// The window, started unelevated: the question comes before anything
// changes; OK closes the window and its helper, installs, and starts the
// browser once from the folder.
TEST_F(RunningBrowser, WindowAsksClosesInstallsAndStartsItAgain) {
  StartBrowser();
  fs::remove(target_ / L"version.txt");  // so that the install shows
  const Tree before = ReadTree(target_);
  bool unchangedWhenAsked = false;
  RunResult run = RunWindow(
      {Answer::Ok, Answer::Ok},
      [&](const SeenBox& box, HWND) {
        if (box.text == kBrowserRunningText) unchangedWhenAsked = ReadTree(target_) == before && BrowserRuns();
      },
      false, true);
  ASSERT_EQ(2u, run.boxes.size()) << Narrow(ToText(run));
  EXPECT_EQ(kBrowserRunningText, run.boxes[0].text);
  EXPECT_EQ(kSetupCaption, run.boxes[0].caption);
  EXPECT_EQ((std::vector<int>{IDOK, IDCANCEL}), run.boxes[0].buttons);
  EXPECT_TRUE(unchangedWhenAsked);
  EXPECT_EQ(kInstalledText, run.boxes[1].text);
  EXPECT_EQ(0u, run.exitCode);
  EXPECT_EQ(installed_, ReadTree(target_));
  EXPECT_TRUE(browser_->EndedByItself(10000));
  EXPECT_EQ(1u, StartsOf("WM_CLOSE accepted"));
  EXPECT_TRUE(WaitUntil([&] { return RestartsFromTarget() == 1; }, 10000)) << ReadFile(log_);
  Sleep(500);
  EXPECT_EQ(1u, RestartsFromTarget()) << ReadFile(log_);
}

// Setup run as an administrator closes and installs, but leaves the browser
// for the person to start, and says so: a browser must never run elevated.
TEST_F(RunningBrowser, WindowRunAsAdministratorDoesNotStartItElevated) {
  StartBrowser();
  RunResult run = RunWindow({Answer::Ok, Answer::Ok});
  ASSERT_EQ(2u, run.boxes.size()) << Narrow(ToText(run));
  EXPECT_EQ(kBrowserRunningText, run.boxes[0].text);
  EXPECT_EQ(kInstalledStartAgainText, run.boxes[1].text);
  EXPECT_EQ(installed_, ReadTree(target_));
  EXPECT_TRUE(browser_->EndedByItself(10000));
  EXPECT_EQ(1u, StartsOf("WM_CLOSE accepted"));
  Sleep(500);
  EXPECT_EQ(0u, RestartsFromTarget()) << ReadFile(log_);
}

// Cancel on the question: nothing changed, the browser runs on.
TEST_F(RunningBrowser, WindowCancelChangesNothing) {
  StartBrowser();
  fs::remove(target_ / L"version.txt");
  const Tree before = ReadTree(target_);
  RunResult run = RunWindow({Answer::Cancel}, nullptr, true);
  ASSERT_EQ(1u, run.boxes.size()) << Narrow(ToText(run));
  EXPECT_EQ(kBrowserRunningText, run.boxes[0].text);
  EXPECT_EQ(0u, run.exitCode);
  EXPECT_TRUE(BrowserRuns());
  EXPECT_EQ(0u, StartsOf("WM_CLOSE"));
  EXPECT_EQ(before, ReadTree(target_));
}

// A browser that will not close: the Retry box; Cancel leaves it running and
// the installation unchanged.
TEST_F(RunningBrowser, WindowRetryBoxForABrowserThatWillNotClose) {
  StartBrowser(true);
  fs::remove(target_ / L"version.txt");
  const Tree before = ReadTree(target_);
  // While setup waits for it to close, the window answers and the bar
  // stands still.
  DWORD slowestMs = 0;
  std::vector<LRESULT> bar;
  auto watchTheWait = [&](HWND window, const RunControl& control) {
    ASSERT_TRUE(control.WaitForAnswered(1, 20000));
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < 5000 && control.AnsweredBoxes() == 1) {
      DWORD_PTR ignored = 0;
      const DWORD sent = GetTickCount();
      if (!SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &ignored)) slowestMs = 5000;
      slowestMs = std::max(slowestMs, GetTickCount() - sent);
      bar.push_back(SendBounded(GetDlgItem(window, 1008), PBM_GETPOS, 0, 0));
      Sleep(100);
    }
  };
  RunResult run = RunWindow({Answer::Ok, Answer::Cancel}, nullptr, true, false, watchTheWait);
  EXPECT_LT(slowestMs, 250u);
  ASSERT_GE(bar.size(), 20u);
  for (LRESULT position : bar) EXPECT_EQ(bar.front(), position);
  ASSERT_EQ(2u, run.boxes.size()) << Narrow(ToText(run));
  EXPECT_EQ(kBrowserRunningText, run.boxes[0].text);
  EXPECT_EQ(kBrowserDidNotCloseText, run.boxes[1].text);
  EXPECT_EQ((std::vector<int>{IDCANCEL, IDRETRY}), run.boxes[1].buttons);
  EXPECT_TRUE(run.boxes[1].errorIcon);
  EXPECT_TRUE(BrowserRuns());
  EXPECT_GE(StartsOf("WM_CLOSE ignored"), 1u);
  EXPECT_EQ(0u, RestartsFromTarget());
  EXPECT_EQ(before, ReadTree(target_));
}

// Versions: the installed chrome.exe made newer, older or the same as the
// package's, each in window mode and unattended, with --allow_downgrade.
TEST_F(RunningBrowser, VersionsNeverDowngradeUnasked) {
  const fs::path installedBrowser = target_ / L"chrome.exe";
  struct Case {
    const char* name;
    WORD installed[4];
    bool downgrade;
  } cases[] = {
      {"newer installed", {126, 0, 6478, 255}, true},
      {"newer installed (major)", {127, 0, 0, 0}, true},
      {"older installed", {126, 0, 6478, 253}, false},
      {"same installed", {126, 0, 6478, 254}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto prepare = [&] {
      SetProgramVersion(installedBrowser, c.installed[0], c.installed[1], c.installed[2], c.installed[3]);
      fs::remove(target_ / L"version.txt");
      return ReadTree(target_);
    };
    // Unattended.
    Tree before = prepare();
    const fs::path setupLog = work_ / L"versions.log";
    fs::remove(setupLog);
    RunResult silent = RunSetup(Silent(L" " + QuoteArgument(L"--log=" + setupLog.wstring())));
    std::string logText = ReadFile(setupLog);
    EXPECT_NE(std::string::npos, logText.find("package version: 126.0.6478.254")) << logText;
    EXPECT_NE(std::string::npos, logText.find("installed version: " + std::to_string(c.installed[0]) + ".")) << logText;
    if (c.downgrade) {
      EXPECT_EQ(kSetupDowngrade, silent.exitCode) << Narrow(ToText(silent));
      EXPECT_EQ(before, ReadTree(target_));
      RunResult allowed = RunSetup(Silent(L" --allow_downgrade"));
      EXPECT_EQ(0u, allowed.exitCode) << Narrow(ToText(allowed));
    } else {
      EXPECT_EQ(0u, silent.exitCode) << Narrow(ToText(silent));
    }
    EXPECT_EQ(installed_, ReadTree(target_));

    // The window.
    before = prepare();
    if (!c.downgrade) {
      RunResult window = RunWindow({Answer::Ok});
      ASSERT_EQ(1u, window.boxes.size()) << Narrow(ToText(window));
      EXPECT_EQ(kInstalledText, window.boxes[0].text);
      EXPECT_EQ(installed_, ReadTree(target_));
      continue;
    }
    RunResult declined = RunWindow({Answer::No}, nullptr, true);
    ASSERT_EQ(1u, declined.boxes.size()) << Narrow(ToText(declined));
    const std::wstring installedText = std::to_wstring(c.installed[0]) + L"." + std::to_wstring(c.installed[1]) +
                                       L"." + std::to_wstring(c.installed[2]) + L"." + std::to_wstring(c.installed[3]);
    EXPECT_EQ(L"A newer version of Quillvane (" + installedText + L") is installed in \"" + target_.wstring() +
                  L"\". Install the older version 126.0.6478.254 over it? Quillvane may not open data saved by "
                  L"the newer version.",
              declined.boxes[0].text);
    EXPECT_EQ((std::vector<int>{IDYES, IDNO}), declined.boxes[0].buttons);
    EXPECT_EQ(before, ReadTree(target_));
    RunResult agreed = RunWindow({Answer::Yes, Answer::Ok});
    ASSERT_EQ(2u, agreed.boxes.size()) << Narrow(ToText(agreed));
    EXPECT_EQ(kInstalledText, agreed.boxes[1].text);
    EXPECT_EQ(installed_, ReadTree(target_));
  }
}

// The folder installer, re-installing a large package over the earlier
// installation: a browser started while the staged copy is made, or the
// folder held as a current directory holds it on Windows (a handle without
// delete sharing, which Wine also honours for a rename), ends the run as
// in use: the earlier installation byte for byte, nothing staged left,
// nothing deleted in place.
TEST_F(RunningBrowser, NothingHalfDeletedWhenTheFolderIsTakenDuringTheCopy) {
  fs::path earlier = work_ / L"earlier";
  fs::path larger = work_ / L"larger";
  MakePackage(earlier);
  PackageContents contents;
  contents.marker = "2";
  contents.payloadBytes = 300000;
  MakePackage(larger, contents);
  for (int i = 0; i < 300; ++i) {
    WriteFile(larger / L"Quillvane" / L"res" / std::to_wstring(i % 10) / (std::to_wstring(i) + L".dat"),
              std::string(2000 + i, 'r'));
  }
  const fs::path folderTarget = work_ / L"Folder" / L"Quillvane";
  const std::wstring args = L"--silent --no_message_boxes --no_registry_writes " +
                            QuoteArgument(L"--path=" + folderTarget.wstring());
  ASSERT_EQ(1u, RunInstaller(args, earlier).exitCode);
  const Tree before = ReadTree(folderTarget);
  const fs::path staged = fs::path(folderTarget.wstring() + kStagedSuffix);
  struct Case {
    const char* name;
    bool startBrowser;
    const char* logLine;
  } cases[] = {
      {"browser started", true, "checking again that nothing runs from the target: failed, Win32 error code 32"},
      {"folder held", false, "renaming the earlier installation aside: failed, Win32 error code 32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path setupLog = work_ / (std::string(c.name) + ".log");
    HANDLE held = INVALID_HANDLE_VALUE;
    HANDLE browser = nullptr;
    RunOptions options;
    options.exe = InstallerExe().wstring();
    options.args = args + L" " + QuoteArgument(L"--log=" + setupLog.wstring());
    options.cwd = larger.wstring();
    options.timeoutMs = 120000;
    options.script = [&](const RunControl&) {
      std::error_code error;
      ASSERT_TRUE(WaitUntil([&] { return fs::exists(staged, error); }, 60000));
      if (c.startBrowser) {
        fs::path exe = folderTarget / L"chrome.exe";
        std::wstring commandLine = L"\"" + exe.wstring() + L"\"  --standin-window";
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION info = {};
        ASSERT_TRUE(CreateProcessW(exe.wstring().c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                                   nullptr, &startup, &info));
        CloseHandle(info.hThread);
        browser = info.hProcess;
      } else {
        held = CreateFileW(folderTarget.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, held);
      }
    };
    RunResult run = RunProgram(options);
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    if (browser != nullptr) {
      TerminateProcess(browser, 1);
      WaitForSingleObject(browser, 10000);
      CloseHandle(browser);
      Sleep(300);  // its helper ends with it
    }
    EXPECT_EQ(0u, run.exitCode) << Narrow(ToText(run));
    EXPECT_EQ(before, ReadTree(folderTarget));
    EXPECT_FALSE(fs::exists(staged));
    EXPECT_FALSE(fs::exists(fs::path(folderTarget.wstring() + kAsideSuffix)));
    EXPECT_FALSE(fs::exists(fs::path(folderTarget.wstring() + kMarkerSuffix)));
    std::string logText = ReadFile(setupLog);
    EXPECT_NE(std::string::npos, logText.find(c.logLine)) << logText;
    EXPECT_EQ(std::string::npos, logText.find("installing in place")) << logText;
    EXPECT_EQ(std::string::npos, logText.find("clearing the target")) << logText;
  }
}

}  // namespace
}  // namespace qvtest
