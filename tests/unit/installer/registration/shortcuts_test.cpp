#include "installer/registration/shortcuts.h"

#include <objbase.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "installer/placing/install_procedure.h"
#include "tests/unit/common/oplocked_names.h"

namespace {

namespace fs = std::filesystem;

const std::wstring kClassic =
    L"--classic-omnibox --classic-omnibox-border --compact-ui "
    L"--disable-features=DownloadBubble,TabHoverCards,PowerBookmarksSidePanel "
    L"--enable-features=QuillvaneCustomTabs";

// What the link keeps: the text of the last SetArguments call.
std::wstring StoredArguments(const ShortcutArguments& arguments) {
  return arguments.count == 0 ? std::wstring() : arguments.steps[arguments.count - 1];
}

TEST(Shortcuts, ArgumentsForTheModeFlags) {
  struct Case {
    int ungoogled;
    int classic;
    std::wstring stored;
  } cases[] = {
      {0, 0, L""},
      {1, 0, L"--ungoogled-quillvane"},
      {0, 1, kClassic},
      {1, 1, L"--ungoogled-quillvane " + kClassic},
      {-1, 7, L"--ungoogled-quillvane " + kClassic},  // any nonzero value is on
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.stored, StoredArguments(ChooseShortcutArguments(c.ungoogled, c.classic)))
        << c.ungoogled << "/" << c.classic;
  }
}

// Runs the real shortcut step in this process, against the user's own
// desktop and programs folders of the prefix, which it leaves as it found.
class ShortcutsInProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallScope = 1;
    for (int csidl : {CSIDL_DESKTOPDIRECTORY, CSIDL_PROGRAMS}) {
      wchar_t folder[MAX_PATH];
      ASSERT_EQ(S_OK, SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, folder));
      links_.push_back(fs::path(folder) / L"Quillvane.lnk");
    }
    RemoveLinks();
  }
  void TearDown() override { RemoveLinks(); }

  void RemoveLinks() {
    std::error_code ignored;
    for (const fs::path& link : links_) fs::remove(link, ignored);
  }
  int LinksSaved() const {
    int saved = 0;
    for (const fs::path& link : links_) saved += fs::exists(link) ? 1 : 0;
    return saved;
  }

  std::vector<fs::path> links_;
};

// The step owns its COM initialisation: it leaves the thread as it found
// it, and a caller that already initialised COM keeps its apartment.
TEST_F(ShortcutsInProcess, InitialisesComOnlyForItsOwnDuration) {
  HRESULT before = CoInitialize(nullptr);
  if (SUCCEEDED(before)) CoUninitialize();
  ASSERT_EQ(S_OK, before) << "an earlier test left COM initialised on this thread";

  CreateBrowserShortcuts(L"C:\\Program Files\\Quillvane", 0, 0);
  EXPECT_EQ(2, LinksSaved());
  HRESULT afterward = CoInitialize(nullptr);
  EXPECT_EQ(S_OK, afterward) << "COM was left initialised";
  if (SUCCEEDED(afterward)) CoUninitialize();

  RemoveLinks();
  ASSERT_EQ(S_OK, CoInitialize(nullptr));
  CreateBrowserShortcuts(L"C:\\Program Files\\Quillvane", 1, 1);
  EXPECT_EQ(2, LinksSaved()) << "an apartment already there counts as success";
  CoUninitialize();  // the caller's own, which must be the last one open
  afterward = CoInitialize(nullptr);
  EXPECT_EQ(S_OK, afterward) << "the step's initialisation was not balanced";
  if (SUCCEEDED(afterward)) CoUninitialize();
}

// The program an existing link starts; empty when it cannot be read.
std::wstring LinkTarget(const fs::path& link) {
  std::wstring target;
  if (FAILED(CoInitialize(nullptr))) return target;
  IShellLinkW* shellLink = nullptr;
  IPersistFile* file = nullptr;
  wchar_t path[MAX_PATH] = {};
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                 reinterpret_cast<void**>(&shellLink))) &&
      SUCCEEDED(shellLink->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) &&
      SUCCEEDED(file->Load(link.c_str(), STGM_READ)) &&
      SUCCEEDED(shellLink->GetPath(path, MAX_PATH, nullptr, 0))) {
    target = path;
  }
  if (file != nullptr) file->Release();
  if (shellLink != nullptr) shellLink->Release();
  CoUninitialize();
  return target;
}

// An earlier link is replaced whole, nothing left beside it; one that
// cannot be moved aside (held open without deletion sharing, or under
// another account's oplock) stays as it was, never waited for.
TEST_F(ShortcutsInProcess, AnEarlierLinkIsReplacedOrLeftAsItWas) {
  CreateBrowserShortcuts(L"C:\\Old", 0, 0);
  ASSERT_EQ(2, LinksSaved());
  CreateBrowserShortcuts(L"C:\\New", 0, 0);
  for (const fs::path& link : links_) {
    EXPECT_EQ(L"C:\\New\\chrome.exe", LinkTarget(link)) << link.string();
    EXPECT_FALSE(fs::exists(link.wstring() + L".old")) << link.string();
  }
  {
    HANDLE held = CreateFileW(links_[0].c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    OplockedNames oplocked((links_[1].parent_path().filename() / links_[1].filename()).wstring());
    CreateBrowserShortcuts(L"C:\\Newer", 0, 0);
    CloseHandle(held);
    EXPECT_GE(OplockedNames::Refused(), 1);
    EXPECT_EQ(0, OplockedNames::Waiting());
  }
  for (const fs::path& link : links_) {
    EXPECT_EQ(L"C:\\New\\chrome.exe", LinkTarget(link)) << link.string();
    EXPECT_FALSE(fs::exists(link.wstring() + L".old")) << link.string();
  }
}

TEST_F(ShortcutsInProcess, NoLinkToATargetThatCannotBeNamedInFull) {
  // "\chrome.exe" is 11 characters: a 249-character folder leaves no room.
  const std::wstring tooLong = L"C:\\" + std::wstring(246, L'q');
  CreateBrowserShortcuts(tooLong.c_str(), 0, 0);
  EXPECT_EQ(0, LinksSaved());
}

}  // namespace
