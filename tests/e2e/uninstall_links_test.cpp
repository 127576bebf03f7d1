// Links a user planted inside the installation or the browser's data lead
// the uninstall nowhere: it removes a link as a link (Windows) or leaves
// it (Wine), and never deletes what it points to.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/uninstall_fixture.h"
#include "tests/support/english_texts.h"
#include "tests/support/wine_paths.h"

namespace qvtest {
namespace {

class UninstallLinks : public UninstallerRun {};

TEST_F(UninstallLinks, WhatALinkInsideLeadsToIsLeftWhole) {
  const fs::path unrelated = work_ / L"Unrelated";
  struct Case {
    const char* what;
    fs::path link;  // filled below
    const wchar_t* args;
  } cases[] = {
      {"a link inside the installation", target_ / L"Locales2", L"--silent"},
      {"a link inside the user data", fs::path(), L"--silent --delete_user_data"},
  };
  cases[1].link = userData_ / L"User Data" / L"Default" / L"Extensions";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Clean();
    ASSERT_NO_FATAL_FAILURE(Install(false));
    ASSERT_NO_FATAL_FAILURE(UseBrowser());
    WriteFile(unrelated / L"sentinel.txt", "someone else's");
    WriteFile(unrelated / L"sub" / L"deeper.txt", "someone else's too");
    ASSERT_TRUE(MakeFolderLink(c.link.wstring(), unrelated.wstring()));
    ASSERT_EQ(0x410u, GetFileAttributesW(c.link.c_str()) & 0x410u) << "a directory reparse point";

    DWORD code = ExpectSilentRun(RunUninstall(c.args));
    // 0 on Windows; 3 under Wine, where the tree deletion cannot open a
    // link below a folder for removal (1920) and the folder stays.
    EXPECT_TRUE(code == 0 || code == 3) << code;
    EXPECT_EQ("someone else's", ReadFile(unrelated / L"sentinel.txt"));
    EXPECT_EQ("someone else's too", ReadFile(unrelated / L"sub" / L"deeper.txt"));
    EXPECT_TRUE(RemoveTreeLinkSafe(c.link.wstring()));
  }
}

// The registered folder is itself a link to an installation elsewhere: it
// is never followed, and nothing is removed.
TEST_F(UninstallLinks, AnInstalledFolderThatIsALinkIsNotFollowed) {
  ASSERT_NO_FATAL_FAILURE(Install(false));
  const fs::path real = work_ / L"Real";
  fs::rename(target_, real);
  ASSERT_TRUE(MakeFolderLink(target_.wstring(), real.wstring()));
  ASSERT_EQ(0x410u, GetFileAttributesW(target_.c_str()) & 0x410u) << "a directory reparse point";
  const auto before = ReadTree(real);
  const fs::path uninstaller = work_ / L"Elsewhere" / L"uninstall.exe";
  fs::create_directories(uninstaller.parent_path());
  fs::copy_file(BinDir() / L"uninstall.exe", uninstaller);

  EXPECT_EQ(3u, ExpectSilentRun(RunUninstall(L"--silent " + QuoteArgument(L"--log=" + log_.wstring()), {},
                                             uninstaller)));
  EXPECT_TRUE(LogHas("checking the installed folder: refused, a link")) << ReadFile(log_);
  EXPECT_TRUE(before == ReadTree(real)) << "the folder the link leads to changed";
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, kUninstallKey) || KeyExists(HKEY_LOCAL_MACHINE, kUninstallKey));
  EXPECT_TRUE(RemoveTreeLinkSafe(target_.wstring()));
}

// Between the checks and the deletion (while the first question is asked)
// the folder above the installation is renamed and a link put in its place,
// leading to a look-alike with another program's files: the look-alike
// stays whole.
TEST_F(UninstallLinks, AFolderAboveSwappedForALinkAfterTheChecksLeadsNowhere) {
  ASSERT_NO_FATAL_FAILURE(Install(false));
  const fs::path apps = target_.parent_path();
  const fs::path moved = work_ / L"Moved";
  const fs::path decoy = work_ / L"Decoy";
  for (const wchar_t* name : {L"chrome.exe", L"uninstall.exe", L"precious.txt"}) {
    WriteFile(decoy / L"Quillvane" / name, "another program's");
  }
  bool swapped = false;
  RunOptions options;
  options.exe = (target_ / L"uninstall.exe").wstring();
  options.cwd = target_.wstring();
  options.args = QuoteArgument(L"--log=" + log_.wstring());
  options.answers = {Answer::Yes, Answer::Yes, Answer::Ok};
  options.timeoutMs = 120000;
  options.beforeAnswer = [&](const SeenBox& box, HWND) {
    if (box.text != kConfirmText || swapped) return;
    std::error_code error;
    fs::rename(apps, moved, error);
    swapped = !error && MakeFolderLink(apps.wstring(), decoy.wstring());
  };
  RunResult run = RunProgram(options);
  ASSERT_TRUE(swapped) << "the folder above could not be swapped (Windows refuses while a file inside is open)";
  ASSERT_EQ(3u, run.boxes.size()) << Narrow(ToText(run));
  for (const wchar_t* name : {L"chrome.exe", L"uninstall.exe", L"precious.txt"}) {
    EXPECT_EQ("another program's", ReadFile(decoy / L"Quillvane" / name)) << Narrow(name);
  }
  // The deletion works through the held folder only, never through the path
  // that now leads elsewhere. (Wine cannot list a folder through a handle
  // once a folder above it was renamed: nothing of the checked installation
  // goes there, and the run says the folder stays. Windows would not have
  // let the folder above be renamed at all.)
  EXPECT_EQ(kFolderRemainsText, run.boxes[2].text);
  EXPECT_TRUE(RemoveTreeLinkSafe(apps.wstring()));
}

}  // namespace
}  // namespace qvtest
