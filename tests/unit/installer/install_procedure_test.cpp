/*
 * Checks the installer's small decisions without installing anything: which registry roots a build
 * and scope lead to, which source pattern is composed for a Windows version, and how an error code
 * is worded.
 */
#include "installer/install_procedure.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Scope 0 means the machine's hive for both roots. With scope 1 the scope root is the user's hive,
// and registration joins it from build 9200 on; the rows for 9199 and 9200 hold that border.
TEST(InstallProcedure, RegistryRootsFollowBuildAndScope) {
  struct Case {
    DWORD build;
    int scope;
    HKEY registration;
    HKEY scopeRoot;
  } cases[] = {
      {3790, 1, HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER},
      {7601, 1, HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER},
      {7601, 0, HKEY_LOCAL_MACHINE, HKEY_LOCAL_MACHINE},
      {9199, 1, HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER},
      {9200, 1, HKEY_CURRENT_USER, HKEY_CURRENT_USER},
      {9200, 0, HKEY_LOCAL_MACHINE, HKEY_LOCAL_MACHINE},
      {19045, 1, HKEY_CURRENT_USER, HKEY_CURRENT_USER},
  };
  for (const Case& c : cases) {
    RegistryRoots roots = ChooseRegistryRoots(c.build, c.scope);
    EXPECT_EQ(c.registration, roots.registration) << c.build << "/" << c.scope;
    EXPECT_EQ(c.scopeRoot, roots.scope) << c.build << "/" << c.scope;
  }
}

TEST(InstallProcedure, SourcePatternByWindowsVersion) {
  ShellPathList pattern;
  ASSERT_TRUE(ComposeSourcePattern(L"C:\\pkg", 5, &pattern));
  // The visible text has 16 characters; comparing 17 takes in the terminator, which a plain string
  // comparison would not show.
  EXPECT_EQ(std::wstring(L"C:\\pkg\\Quillvane\0", 17), std::wstring(pattern.Get(), 17));
  ASSERT_TRUE(ComposeSourcePattern(L"C:\\pkg", 6, &pattern));
  EXPECT_EQ(std::wstring(L"C:\\pkg\\Quillvane\\*\0", 19), std::wstring(pattern.Get(), 19));
  ASSERT_TRUE(ComposeSourcePattern(L"C:\\pkg", 10, &pattern));
  EXPECT_STREQ(L"C:\\pkg\\Quillvane\\*", pattern.Get());
}

TEST(InstallProcedure, SourcePatternIsRefusedRatherThanCut) {
  // "\Quillvane\*" is 12 characters: 247 + 12 = 259 fills MAX_PATH exactly.
  std::wstring fits = L"C:\\" + std::wstring(244, L'a');
  ShellPathList pattern;
  ASSERT_TRUE(ComposeSourcePattern(fits.c_str(), 6, &pattern));
  EXPECT_EQ(259u, pattern.Length());

  // One more character makes 248 + 12 = 260, which leaves no room for the terminator. For version
  // 5 only "\Quillvane" is added, so 248 + 10 = 258 still fits.
  std::wstring tooLong = fits + L"b";
  EXPECT_FALSE(ComposeSourcePattern(tooLong.c_str(), 6, &pattern));
  EXPECT_TRUE(ComposeSourcePattern(tooLong.c_str(), 5, &pattern));  // two characters shorter
}

// The code is printed as an unsigned decimal. The last two rows have the top bit set and would
// come out negative if it were treated as signed.
TEST(InstallProcedure, ErrorCodeMessage) {
  struct Case {
    DWORD code;
    const wchar_t* text;
  } cases[] = {
      {0, L"Error. Win32 error code is 0"},
      {3, L"Error. Win32 error code is 3"},
      {206, L"Error. Win32 error code is 206"},
      {0x80070005, L"Error. Win32 error code is 2147942405"},
      {0xFFFFFFFF, L"Error. Win32 error code is 4294967295"},
  };
  for (const Case& c : cases) {
    MessageText text;
    ComposeErrorCodeMessage(c.code, &text);
    EXPECT_STREQ(c.text, text.Get());
  }
}

}  // namespace
