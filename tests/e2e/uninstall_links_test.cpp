// Links a user planted inside the installation or the browser's data lead
// the uninstall nowhere: it removes a link as a link (Windows) or leaves
// it (Wine), and never deletes what it points to.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/uninstall_fixture.h"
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

}  // namespace
}  // namespace qvtest
