/*
 * Gives each test of the fixture a known starting state and a running setup window, then removes
 * what it left. SetUp builds the sample package under work_, and Run starts the installer there
 * unless the test names another folder. Run waits for the window, hands it to the test's script
 * and returns what RunProgram recorded, so a test checks the window inside the script and the
 * boxes and exit code afterwards.
 */
#include "tests/e2e/setup_window_fixture.h"

#include <shlobj.h>

#include "tests/support/english_texts.h"

namespace qvtest {

namespace {
constexpr DWORD kWindowWaitMs = 20000;
}

std::wstring RegisteredCommand(HKEY root) {
  wchar_t command[1024] = {};
  DWORD size = sizeof(command);
  const std::wstring key = std::wstring(kClientKey) + L"\\shell\\open\\command";
  // The size goes in as bytes, not characters. A missing key, a value of another type or one too
  // long for the buffer all end as "".
  if (RegGetValueW(root, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, command, &size) != ERROR_SUCCESS) {
    return L"";
  }
  return command;
}

void SetupWindow::SetUp() {
  work_ = fs::path(L"C:\\qv-window");
  fs::remove_all(work_);
  std::error_code ignored;
  fs::remove(fs::path(ShellFolder(CSIDL_FONTS)) / L"NotoEmoji.ttf", ignored);
  // An earlier installation into the default folder would hide one that
  // should not have happened.
  ASSERT_FALSE(DefaultFolder().empty()) << "ProgramW6432 is not set";
  fs::remove_all(DefaultFolder(), ignored);
  MakePackage(work_ / L"package");
}

void SetupWindow::TearDown() {
  std::error_code ignored;
  fs::remove_all(work_, ignored);
  fs::remove(fs::path(ShellFolder(CSIDL_FONTS)) / L"NotoEmoji.ttf", ignored);
}

RunResult SetupWindow::Run(const std::wstring& args, std::vector<Answer> answers,
                           const std::function<void(HWND window, const RunControl& run)>& script,
                           std::function<void(const SeenBox&, HWND)> beforeAnswer, const fs::path& cwd) {
  RunOptions options;
  options.exe = InstallerExe().wstring();
  options.args = args;
  options.cwd = (cwd.empty() ? work_ / L"package" : cwd).wstring();
  options.answers = std::move(answers);
  options.timeoutMs = 120000;
  options.beforeAnswer = std::move(beforeAnswer);
  options.script = [&script](const RunControl& run) {
    HWND window = WaitForTopWindow(run.pid(), kSetupCaption, kWindowWaitMs);
    // The assertion leaves only this lambda: without a window the test's script is skipped, but
    // Run still returns a result.
    ASSERT_NE(nullptr, window) << "the setup window did not open";
    script(window, run);
    // A failed check must not leave the window waiting for the timeout.
    if (::testing::Test::HasFatalFailure()) PostMessageW(window, WM_CLOSE, 0, 0);
  };
  RunResult result = RunProgram(options);
  EXPECT_FALSE(result.timedOut) << Narrow(ToText(result));
  EXPECT_FALSE(result.scriptUnfinished);
  return result;
}

}  // namespace qvtest
