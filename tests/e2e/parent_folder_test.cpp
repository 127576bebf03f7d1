// The folders above an installation made by an administrator's run, through
// the real one-file setup under Wine. Wine makes a folder's DACL up from its
// Linux mode: a folder of mode 777 lets Everyone delete what it holds, as a
// folder under a volume's root made in Explorer lets Authenticated Users
// rename it on Windows. (The rule itself, over real DACLs, is the unit
// table of parent_folder_rule_test.cpp.)
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/package.h"
#include "tests/support/wine_paths.h"

namespace qvtest {
namespace {

TEST(ParentFolders, AnElevatedSetupRefusesAFolderBelowOneOthersMayChange) {
  const fs::path work = L"C:\\qv-parents";
  std::error_code ignored;
  fs::remove_all(work, ignored);
  struct Case {
    const wchar_t* mode;
    DWORD exitCode;
  } cases[] = {{L"777", 1307}, {L"755", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(std::wstring(L"parent of mode ") + c.mode));
    ForgetProductRegistrations();
    const fs::path parent = work / L"Apps";
    const fs::path target = parent / L"Quillvane";
    const fs::path log = work / L"setup.log";
    fs::remove_all(work, ignored);
    fs::create_directories(parent);
    ASSERT_TRUE(SetLinuxMode(parent.wstring(), c.mode));
    RunOptions options;
    options.exe = (BinDir() / L"setup-sample" / L"Quillvane-setup.exe").wstring();
    // "--path=" first: a "--system-level" before it chooses Program Files.
    options.args = L"--silent --no_message_boxes " + QuoteArgument(L"--path=" + target.wstring()) +
                   L" --system-level " + QuoteArgument(L"--log=" + log.wstring());
    options.cwd = work.wstring();
    options.timeoutMs = 120000;
    RunResult run = RunProgram(options);
    SCOPED_TRACE(Narrow(ToText(run)));
    EXPECT_TRUE(run.boxes.empty());
    EXPECT_EQ(c.exitCode, run.exitCode);
    const std::string text = ReadFile(log);
    const std::string refusal = "checking the folders above the target: refused, " + Narrow(parent.wstring()) + ": ";
    if (c.exitCode == 1307) {
      EXPECT_NE(std::string::npos, text.find(refusal)) << text;
      EXPECT_NE(std::string::npos, text.find("Setup will not install into \"" + Narrow(target.wstring()) +
                                             "\": users who are not administrators may rename or delete the "
                                             "folder \"" + Narrow(parent.wstring()) + "\""))
          << text;
      EXPECT_FALSE(fs::exists(target));
      EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kUninstallKey));
    } else {
      EXPECT_EQ(std::string::npos, text.find(refusal)) << text;
      EXPECT_TRUE(fs::exists(target / L"chrome.exe"));
    }
  }
  SetLinuxMode((work / L"Apps").wstring(), L"755");
  ForgetProductRegistrations();
  fs::remove_all(work, ignored);
}

}  // namespace
}  // namespace qvtest
