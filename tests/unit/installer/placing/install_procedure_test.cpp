/*
 * Pins down the small decisions around copying the product: which registry roots apply, how the
 * source pattern for the shell is composed, how an error code is worded and which code is reported
 * after a failed copy. The tests are mostly tables whose rows sit on both sides of the point where
 * a result changes. They share no fixture and no state, so their order does not matter.
 */
#include "installer/placing/install_procedure.h"

#include <gtest/gtest.h>

#include <string>

#include "installer/package/product_package.h"

namespace {

// Only scope 1 on build 9200 or later moves the registration root to the current user: 9199/1
// still expects HKEY_LOCAL_MACHINE. The scope root follows the scope alone, so on older builds the
// two roots differ for scope 1.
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

TEST(InstallProcedure, SourcePatternIsTheProductFoldersContents) {
  ShellPathList pattern;
  ASSERT_TRUE(ComposeSourcePattern(L"C:\\pkg", &pattern));
  // The pattern has 18 characters; comparing 19 takes in the NUL behind it, where a C string
  // comparison would stop.
  EXPECT_EQ(std::wstring(L"C:\\pkg\\Quillvane\\*\0", 19), std::wstring(pattern.Get(), 19));
}

TEST(InstallProcedure, SourcePatternIsRefusedRatherThanCut) {
  // "\Quillvane\*" is 12 characters: 247 + 12 = 259 fills MAX_PATH exactly.
  std::wstring fits = L"C:\\" + std::wstring(244, L'a');
  ShellPathList pattern;
  ASSERT_TRUE(ComposeSourcePattern(fits.c_str(), &pattern));
  EXPECT_EQ(259u, pattern.Length());

  // 248 + 12 = 260 characters would leave no room for the NUL in MAX_PATH.
  std::wstring tooLong = fits + L"b";
  EXPECT_FALSE(ComposeSourcePattern(tooLong.c_str(), &pattern));
}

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
    // The code is worded as an unsigned decimal: 0x80070005 has its top bit set and would come out
    // negative if formatted as signed.
    MessageText text;
    ComposeErrorCodeMessage(c.code, &text);
    EXPECT_STREQ(c.text, text.Get());
  }
}

}  // namespace

namespace {

// After a failed shell copy the message shows a code that names the fault:
// never 0, never one of the shell's own codes.
TEST(InstallProcedure, CopyFailureCode) {
  // The rows fix an order of precedence: a full disk found by the check, then a shell value that
  // is a real system error, then the check's code, then ERROR_WRITE_FAULT. ERROR_DISK_FULL is
  // 0x70, just below the shell's own 0x71, and must be kept.
  struct Case {
    int shell;
    DWORD check;
    DWORD expected;
  } cases[] = {
      {ERROR_SHARING_VIOLATION, ERROR_FILE_NOT_FOUND, ERROR_SHARING_VIOLATION},
      {ERROR_ACCESS_DENIED, ERROR_SUCCESS, ERROR_ACCESS_DENIED},
      // A full disk is said as such whatever the shell returned.
      {ERROR_ACCESS_DENIED, ERROR_DISK_FULL, ERROR_DISK_FULL},
      {0x7C, ERROR_DISK_FULL, ERROR_DISK_FULL},
      // The shell's own codes and "cancelled" name nothing: the check does.
      {0x71, ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND},
      {0xB7, ERROR_WRITE_FAULT, ERROR_WRITE_FAULT},
      {0x402, ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND},
      {0x10000, ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND},
      {ERROR_CANCELLED, ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND},
      // Nothing names the fault: still not 0.
      {ERROR_CANCELLED, ERROR_SUCCESS, ERROR_WRITE_FAULT},
      {0x75, ERROR_SUCCESS, ERROR_WRITE_FAULT},
      {ERROR_DISK_FULL, ERROR_SUCCESS, ERROR_DISK_FULL},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, ChooseCopyFailureCode(c.shell, c.check)) << c.shell << "/" << c.check;
  }
}

}  // namespace
