// Removing Quillvane while it runs, through the real uninstaller under
// Wine: the stand-in browser runs from the installed folder with a window
// and a windowless helper, holding its program file as Windows holds a
// running image, so a deletion that does not look first deletes the rest
// of the folder from under it and fails on chrome.exe. The uninstall asks
// (or, silent, closes it only with --close_browser) before anything is
// removed, and removes everything or nothing; it never ends the browser.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/standin_browser.h"
#include "tests/e2e/uninstall_fixture.h"
#include "tests/support/english_texts.h"

namespace qvtest {
namespace {

using Tree = std::map<std::wstring, std::string>;

constexpr DWORD kSilentBrowserRunning = 7;

class RunningUninstall : public UninstallerRun {
 protected:
  void SetUp() override {
    UninstallerRun::SetUp();
    ASSERT_NO_FATAL_FAILURE(Install(false));
    ASSERT_NO_FATAL_FAILURE(UseBrowser());
    installed_ = ReadTree(target_);
    browser_ = std::make_unique<StandinBrowser>(log_.parent_path() / L"standin.log");
  }
  void TearDown() override {
    browser_.reset();
    for (int i = 0; i < 100; ++i) {  // the helper ends with its parent
      std::error_code error;
      fs::remove_all(work_, error);
      if (!error) break;
      Sleep(100);
    }
    UninstallerRun::TearDown();
  }

  void StartBrowser(bool ignoreClose = false) {
    ASSERT_NO_FATAL_FAILURE(browser_->Start(target_ / L"chrome.exe", ignoreClose));
  }

  RunResult Run(const std::wstring& args, std::vector<Answer> answers,
                std::function<void(const SeenBox&, HWND)> beforeAnswer = nullptr) {
    RunOptions options;
    options.exe = (target_ / L"uninstall.exe").wstring();
    options.args = args;
    options.cwd = target_.wstring();
    options.answers = std::move(answers);
    options.timeoutMs = 180000;
    options.beforeAnswer = std::move(beforeAnswer);
    RunResult run = RunProgram(options);
    EXPECT_FALSE(run.timedOut) << Narrow(ToText(run));
    return run;
  }

  bool Registered() const {
    return KeyExists(HKEY_CURRENT_USER, kClientKey) || KeyExists(HKEY_LOCAL_MACHINE, kClientKey);
  }

  // Nothing removed: the folder byte for byte, the registration, the data.
  void ExpectNothingRemoved() {
    Tree now = ReadTree(target_);
    std::string left;
    for (const auto& entry : now) left += " " + Narrow(entry.first);
    EXPECT_TRUE(installed_ == now) << "the installed folder changed; it holds:" << left;
    EXPECT_TRUE(Registered());
    EXPECT_TRUE(UserDataLeft());
  }

  Tree installed_;
  std::unique_ptr<StandinBrowser> browser_;
};

// The question comes after "Would you like to uninstall" and the data
// question, before anything is removed; OK closes the window and its helper
// as a person would, and the uninstall removes everything, the data too.
TEST_F(RunningUninstall, InteractiveAsksThenClosesItAndRemovesItWhole) {
  ASSERT_NO_FATAL_FAILURE(StartBrowser());
  bool untouchedWhenAsked = false;
  RunResult run = Run(L"", {Answer::Yes, Answer::No, Answer::Ok, Answer::Ok}, [&](const SeenBox& box, HWND) {
    if (box.text == kUninstallBrowserRunningText) {
      untouchedWhenAsked = ReadTree(target_) == installed_ && Registered() && UserDataLeft() && browser_->Runs();
    }
  });
  ASSERT_EQ(4u, run.boxes.size()) << Narrow(ToText(run));
  EXPECT_EQ(kConfirmText, run.boxes[0].text);
  EXPECT_EQ(kKeepDataText, run.boxes[1].text);
  EXPECT_EQ(kUninstallBrowserRunningText, run.boxes[2].text);
  EXPECT_EQ(kSequenceCaption, run.boxes[2].caption);
  EXPECT_EQ((std::vector<int>{IDOK, IDCANCEL}), run.boxes[2].buttons);
  EXPECT_FALSE(run.boxes[2].hasIcon);
  EXPECT_TRUE(untouchedWhenAsked);
  EXPECT_EQ(kUninstalledText, run.boxes[3].text);
  EXPECT_EQ(1u, run.LastExitCode());
  EXPECT_TRUE(browser_->EndedByItself(10000));
  EXPECT_EQ(1u, browser_->LinesWith("WM_CLOSE accepted"));
  EXPECT_FALSE(fs::exists(target_));
  EXPECT_FALSE(Registered());
  EXPECT_FALSE(UserDataLeft());
}

// Cancel on the question: as after "No", nothing removed (the data asked to
// be deleted included), the browser runs on and was not even asked.
TEST_F(RunningUninstall, InteractiveCancelRemovesNothing) {
  ASSERT_NO_FATAL_FAILURE(StartBrowser());
  RunResult run = Run(L"", {Answer::Yes, Answer::No, Answer::Cancel});
  ASSERT_EQ(3u, run.boxes.size()) << Narrow(ToText(run));
  EXPECT_EQ(kUninstallBrowserRunningText, run.boxes[2].text);
  EXPECT_EQ(1u, run.LastExitCode());
  EXPECT_TRUE(browser_->Runs());
  EXPECT_EQ(0u, browser_->LinesWith("WM_CLOSE"));
  ExpectNothingRemoved();
}

// A browser that will not close (a page asks "leave this site?"): after 30
// seconds the Retry box; Cancel removes nothing and ends nothing.
TEST_F(RunningUninstall, InteractiveRetryBoxForABrowserThatWillNotClose) {
  ASSERT_NO_FATAL_FAILURE(StartBrowser(true));
  RunResult run = Run(L"", {Answer::Yes, Answer::No, Answer::Ok, Answer::Cancel});
  ASSERT_EQ(4u, run.boxes.size()) << Narrow(ToText(run));
  EXPECT_EQ(kUninstallBrowserRunningText, run.boxes[2].text);
  EXPECT_EQ(kUninstallBrowserDidNotCloseText, run.boxes[3].text);
  EXPECT_EQ(kSequenceCaption, run.boxes[3].caption);
  EXPECT_EQ((std::vector<int>{IDCANCEL, IDRETRY}), run.boxes[3].buttons);
  EXPECT_TRUE(run.boxes[3].errorIcon);
  EXPECT_GE(run.elapsedMs, 29000u);
  EXPECT_EQ(1u, run.LastExitCode());
  EXPECT_TRUE(browser_->Runs());
  EXPECT_GE(browser_->LinesWith("WM_CLOSE ignored"), 1u);
  ExpectNothingRemoved();
}

// Silent, as a deployment tool removes it (the first run waits in the
// installed folder's uninstall.exe meanwhile): without --close_browser
// nothing is removed and the code is 7; with it the browser is closed and
// everything goes (0), unless it does not close within 30 seconds (7).
TEST_F(RunningUninstall, SilentClosesItOnlyWhenTold) {
  struct Case {
    const char* name;
    const wchar_t* windows;
    const wchar_t* args;
    bool ignoreClose;
    DWORD code;
    const char* record;  // what the browser's record shows, with how many lines
    size_t lines;
  } cases[] = {
      {"without --close_browser", L"win10", L"", false, kSilentBrowserRunning, "WM_CLOSE", 0},
      {"without --close_browser, XP x64", L"winxp64", L"", false, kSilentBrowserRunning, "WM_CLOSE", 0},
      {"with --close_browser, will not close", L"win7", L" --close_browser", true, kSilentBrowserRunning,
       "WM_CLOSE accepted", 0},
      {"with --close_browser", L"win10", L" --close_browser", false, 0, "WM_CLOSE accepted", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WindowsVersion windows(c.windows);
    // The case before removed nothing; its browser goes, helper and all.
    browser_.reset();
    Sleep(300);
    std::error_code ignored;
    fs::remove(log_, ignored);
    fs::remove(log_.parent_path() / L"standin.log", ignored);
    browser_ = std::make_unique<StandinBrowser>(log_.parent_path() / L"standin.log");
    ASSERT_NO_FATAL_FAILURE(StartBrowser(c.ignoreClose));
    RunResult run = Run(L"--silent --delete_user_data " + QuoteArgument(L"--log=" + log_.wstring()) + c.args, {});
    EXPECT_EQ(c.code, ExpectSilentRun(run));
    EXPECT_EQ(c.lines, browser_->LinesWith(c.record)) << browser_->Record();
    EXPECT_EQ("Quillvane Uninstaller finished: exit code " + std::to_string(c.code), LastLogEvent());
    if (c.code == 0) {
      EXPECT_TRUE(browser_->EndedByItself(10000));
      EXPECT_FALSE(fs::exists(target_));
      EXPECT_FALSE(Registered());
      EXPECT_FALSE(UserDataLeft());
      continue;
    }
    EXPECT_TRUE(browser_->Runs());
    EXPECT_TRUE(LogHas("running from the folder: process "));
    EXPECT_TRUE(LogHas(c.ignoreClose ? "waiting for Quillvane to close: failed"
                                     : "not closing it without --close_browser: nothing was changed"));
    if (c.ignoreClose) {
      EXPECT_GE(run.elapsedMs, 29000u);
    }
    ExpectNothingRemoved();
  }
}

// The copy passes over its first run only once that claim is borne out:
// the process named is its parent and runs the installed uninstall.exe.
// Here a program runs as the installed uninstall.exe (another uninstall's
// first run, or a program put there under that name) without being the
// copy's parent: named as the first run, it still counts, and a silent
// uninstall removes nothing.
TEST_F(RunningUninstall, AFirstRunThatIsNotTheParentHidesNothing) {
  const fs::path program = target_ / L"uninstall.exe";
  const fs::path copy = work_ / L"by hand" / L"uninstall.exe";
  fs::create_directories(copy.parent_path());
  fs::copy_file(program, copy);
  // The stand-in without a window or a helper, waiting (as its helper waits
  // for its parent) for an event nobody sets.
  fs::copy_file(BinDir() / L"standin" / L"chrome.exe", program, fs::copy_options::overwrite_existing);
  const Tree installed = ReadTree(target_);
  SECURITY_ATTRIBUTES inherited = {sizeof(inherited), nullptr, TRUE};
  HANDLE never = CreateEventW(&inherited, TRUE, FALSE, nullptr);
  ASSERT_NE(nullptr, never);
  std::wstring commandLine =
      L"\"" + program.wstring() + L"\" --standin-child=" + std::to_wstring(reinterpret_cast<ULONG_PTR>(never));
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION waiting = {};
  ASSERT_TRUE(CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                             &waiting));
  CloseHandle(never);
  CloseHandle(waiting.hThread);

  RunOptions options;
  options.exe = copy.wstring();
  options.args = L"--payload --silent " + QuoteArgument(L"--started_from=" + target_.wstring()) +
                 L" --first_run=" + std::to_wstring(waiting.dwProcessId) + L" " +
                 QuoteArgument(L"--log=" + log_.wstring());
  options.cwd = copy.parent_path().wstring();
  options.timeoutMs = 120000;
  RunResult run = RunProgram(options);
  const bool stillWaiting = WaitForSingleObject(waiting.hProcess, 0) == WAIT_TIMEOUT;
  TerminateProcess(waiting.hProcess, 1);  // the test's own cleanup
  WaitForSingleObject(waiting.hProcess, 10000);
  CloseHandle(waiting.hProcess);

  ASSERT_EQ(1u, run.processes.size()) << Narrow(ToText(run));
  EXPECT_EQ(kSilentBrowserRunning, run.exitCode);
  EXPECT_TRUE(LogHas("is not passed over: it is not this process's parent")) << ReadFile(log_);
  EXPECT_TRUE(stillWaiting);
  EXPECT_TRUE(installed == ReadTree(target_)) << "the installed folder changed";
  EXPECT_TRUE(Registered());
  EXPECT_TRUE(UserDataLeft());
}

}  // namespace
}  // namespace qvtest
