// An administrator with an all-users installation and a per-user one of
// their own: the uninstall.exe started removes its own installation, and
// the other stays whole and registered.
#include <windows.h>

#include <shlobj.h>

#include <gtest/gtest.h>

#include "tests/e2e/uninstall_fixture.h"
#include "tests/support/registration_values.h"

namespace qvtest {
namespace {

class StartedInstallation : public UninstallerRun {};

TEST_F(StartedInstallation, UninstallingOneOfTwoLeavesTheOtherWholeAndRegistered) {
  WindowsVersion windows(L"win10");  // from build 9200 on, a per-user installation registers below HKCU
  const fs::path machineFolder = work_ / L"Machine" / L"Quillvane";
  const fs::path userLink = fs::path(ShellFolder(CSIDL_DESKTOPDIRECTORY)) / L"Quillvane.lnk";
  const fs::path machineLink = fs::path(ShellFolder(CSIDL_COMMON_DESKTOPDIRECTORY)) / L"Quillvane.lnk";
  struct Case {
    const char* what;
    bool removeMachine;
  } cases[] = {{"the all-users installation", true}, {"the per-user installation", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Clean();
    MakePackage(work_ / L"package");
    ExpectSilentSuccess(RunInstaller(FullInstallArguments(target_, false), work_ / L"package"));
    ExpectSilentSuccess(RunInstaller(FullInstallArguments(machineFolder, true), work_ / L"package"));
    // The all-users setup removed every earlier client key, the per-user
    // one's too: it is registered again, as the browser registers itself.
    Register(target_.wstring());
    ASSERT_TRUE(KeyExists(HKEY_CURRENT_USER, kUninstallKey));
    ASSERT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kUninstallKey));
    ASSERT_TRUE(fs::exists(userLink) && fs::exists(machineLink));

    const fs::path removed = c.removeMachine ? machineFolder : target_;
    const fs::path kept = c.removeMachine ? target_ : machineFolder;
    const HKEY removedRoot = c.removeMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    const HKEY keptRoot = c.removeMachine ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    const auto keptTree = ReadTree(kept);

    RunResult run = RunUninstall(L"--silent", {}, removed / L"uninstall.exe");
    EXPECT_EQ(0u, ExpectSilentRun(run));
    EXPECT_FALSE(fs::exists(removed));
    EXPECT_FALSE(KeyExists(removedRoot, kClientKey));
    EXPECT_FALSE(KeyExists(removedRoot, kUninstallKey));
    EXPECT_FALSE(fs::exists(c.removeMachine ? machineLink : userLink));

    const auto keptAfter = ReadTree(kept);
    EXPECT_TRUE(keptTree == keptAfter) << "the other installation is whole: " << keptAfter.size() << " of "
                                       << keptTree.size() << " entries left";
    EXPECT_TRUE(KeyExists(keptRoot, kClientKey));
    EXPECT_TRUE(KeyExists(keptRoot, kUninstallKey));
    EXPECT_TRUE(fs::exists(c.removeMachine ? userLink : machineLink)) << "with its shortcut";
  }
}

}  // namespace
}  // namespace qvtest
