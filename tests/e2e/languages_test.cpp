// The language both real programs speak: chosen with --language, else the
// person's Windows (Wine reports the language of LANG), else English; the
// uninstall entry carries setup's language to the uninstaller. The log
// stays English.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>
#include <cstring>

#include "installer/window/setup_window.h"
#include "tests/e2e/setup_window_fixture.h"
#include "tests/support/helper_process.h"
#include "tests/e2e/uninstall_fixture.h"
#include "tests/support/english_texts.h"
#include "tests/support/registration_values.h"

namespace qvtest {
namespace {

struct ControlText {
  int id;
  TextId text;
};

class Languages : public SetupWindow {
 protected:
  struct Case {
    std::wstring args;
    std::string expected;
  };
  void ExpectSpoken(const std::vector<Case>& cases);
};

// The window and its Cancel question in the language chosen; the log in
// English whatever the language.
void Languages::ExpectSpoken(const std::vector<Case>& cases) {
  const ControlText controls[] = {
      {kIdEmoji, TextId::kWindowEmojiBox},         {kIdShortcuts, TextId::kWindowShortcutsBox},
      {kIdNoRegistry, TextId::kWindowNoRegistryBox}, {kIdUngoogled, TextId::kWindowUngoogledBox},
      {kIdClassic, TextId::kWindowClassicBox},     {kIdCurrentUser, TextId::kWindowCurrentUserButton},
      {kIdAllUsers, TextId::kWindowAllUsersButton}, {kIdOk, TextId::kWindowOkButton},
      {kIdCancel, TextId::kWindowCancelButton},
  };
  const fs::path log = work_ / L"setup.log";
  for (const Case& c : cases) {
    const char* expected = c.expected.c_str();
    SCOPED_TRACE(c.expected + " from '" + Narrow(c.args) + "'");
    std::error_code ignored;
    fs::remove(log, ignored);
    const std::wstring caption = TextIn(expected, TextId::kCommonCaption);
    RunOptions options;
    options.exe = InstallerExe().wstring();
    options.args = std::wstring(c.args) + L" " + QuoteArgument(L"--log=" + log.wstring());
    options.cwd = (work_ / L"package").wstring();
    options.answers = {Answer::Yes};
    options.timeoutMs = 60000;
    options.script = [&](const RunControl& run) {
      HWND window = WaitForTopWindow(run.pid(), caption, 20000);
      ASSERT_NE(nullptr, window) << "no window captioned " << Narrow(caption);
      bool mirrored = (GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_LAYOUTRTL) != 0;
      EXPECT_EQ(c.expected == "ar", mirrored);
      EXPECT_EQ(TextIn(expected, TextId::kWindowPathLabel),
                WindowText(FindWindowExW(window, nullptr, L"Static", nullptr)));
      for (const ControlText& control : controls) {
        EXPECT_EQ(TextIn(expected, control.text), WindowText(GetDlgItem(window, control.id))) << control.id;
      }
      PostClick(GetDlgItem(window, kIdCancel));
    };
    RunResult run = RunProgram(options);
    ASSERT_FALSE(run.timedOut) << Narrow(ToText(run));
    ASSERT_EQ(1u, run.boxes.size()) << Narrow(ToText(run));
    EXPECT_EQ(caption, run.boxes[0].caption);
    EXPECT_EQ(TextIn(expected, TextId::kSetupCancelQuestion), run.boxes[0].text);
    EXPECT_EQ(0u, run.exitCode);
    const std::string logText = ReadFile(log);
    EXPECT_NE(std::string::npos, logText.find("language: " + c.expected)) << logText;
    EXPECT_NE(std::string::npos,
              logText.find("message box \"Quillvane Setup\": Would you like to cancel Quillvane Setup?"))
        << logText;
  }
}

TEST_F(Languages, TheSwitchChoosesTheLanguage) {
  ExpectSpoken({
      {L"--language=de", "de"},
      {L"--language=ar", "ar"},
      {L"--language=de-AT", "de"},  // its primary language
      {L"--language=sv", "en"},     // a language without a translation: Windows' (English here)
  });
}

// Run by ctest with LANG set (tests/CMakeLists.txt): Wine then reports
// that language as the person's, to every program the test starts. The
// language expected is QV_EXPECT_LANGUAGE: German for de_DE, English for
// sv_SE, which setup has no translation for. Disabled in the tests' own run,
// whose LANG is the machine's.
TEST_F(Languages, DISABLED_WithoutTheSwitchWindowsLanguageIsSpoken) {
  char expected[16] = {};
  ASSERT_NE(0u, GetEnvironmentVariableA("QV_EXPECT_LANGUAGE", expected, sizeof(expected)));
  ExpectSpoken({{L"", expected}});
  // The switch comes before Windows' language.
  ExpectSpoken({{L"--language=ar", "ar"}});
}

class UninstallLanguages : public UninstallerRun {};

// The uninstaller with --language, and as the uninstall entry starts it
// after a setup in German: its questions in that language, read right to
// left in Arabic. Answered No, nothing is removed.
TEST_F(UninstallLanguages, TheUninstallerSpeaksTheLanguageItIsGiven) {
  Install(false);
  for (const char* tag : {"de", "ar"}) {
    SCOPED_TRACE(tag);
    // (Wine's message boxes read left to right whatever MB_RTLREADING and
    // MB_RIGHT ask: Arabic's flags are checked in the unit tests.)
    RunResult run = RunUninstall(L"--language=" + std::wstring(tag, tag + strlen(tag)), {Answer::No});
    ASSERT_EQ(1u, run.boxes.size()) << Narrow(ToText(run));
    EXPECT_EQ(TextIn(tag, TextId::kCommonCaption), run.boxes[0].caption);
    EXPECT_EQ(TextIn(tag, TextId::kUninstallConfirm), run.boxes[0].text);
    EXPECT_TRUE(fs::exists(target_ / L"chrome.exe"));
  }

  // Setup in German registers an uninstall that speaks German, whatever
  // the language of whoever removes it.
  RunResult install = RunInstaller(L"--language=de " + FullInstallArguments(target_, false), work_ / L"package");
  ASSERT_EQ(1u, install.exitCode) << Narrow(ToText(install));
  wchar_t command[1024] = {};
  bool found = false;
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    DWORD size = sizeof(command);
    found = found || RegGetValueW(root, kUninstallKey, L"UninstallString", RRF_RT_REG_SZ, nullptr, command,
                                  &size) == ERROR_SUCCESS;
  }
  ASSERT_TRUE(found) << "no uninstall entry";
  const std::wstring registered = command;
  const std::wstring quoted = L"\"" + (target_ / L"uninstall.exe").wstring() + L"\" ";
  ASSERT_EQ(0u, registered.find(quoted)) << Narrow(registered);
  EXPECT_EQ(L"--language=de", registered.substr(quoted.size()));
  RunResult run = RunUninstall(registered.substr(quoted.size()), {Answer::Yes, Answer::Yes, Answer::Ok});
  ASSERT_EQ(3u, run.boxes.size()) << Narrow(ToText(run));
  EXPECT_EQ(TextIn("de", TextId::kUninstallConfirm), run.boxes[0].text);
  EXPECT_EQ(TextIn("de", TextId::kUninstallKeepData), run.boxes[1].text);
  EXPECT_EQ(TextIn("de", TextId::kUninstallUninstalled), run.boxes[2].text);
  EXPECT_FALSE(fs::exists(target_));
}

}  // namespace
}  // namespace qvtest
