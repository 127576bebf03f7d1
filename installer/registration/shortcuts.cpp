#include "installer/registration/shortcuts.h"

#include <shlobj.h>
#include <shobjidl.h>

#include "common/folder_path.h"
#include "common/unlocked_open.h"
#include "installer/placing/install_state.h"
#include "installer/registration/scoped_com.h"

namespace {

constexpr wchar_t kBrowserFileName[] = L"\\chrome.exe";
constexpr wchar_t kLinkFileName[] = L"\\Quillvane.lnk";
// An earlier link's name while the new one is saved.
constexpr wchar_t kLinkAsideSuffix[] = L".old";
constexpr wchar_t kDescription[] = L"Quillvane Web Browser";

// The browser's own switches, passed as text.
constexpr wchar_t kUngoogledArguments[] = L"--ungoogled-quillvane";
constexpr wchar_t kClassicArguments[] =
    L"--classic-omnibox --classic-omnibox-border --compact-ui "
    L"--disable-features=DownloadBubble,TabHoverCards,PowerBookmarksSidePanel "
    L"--enable-features=QuillvaneCustomTabs";
constexpr wchar_t kUngoogledClassicArguments[] =
    L"--ungoogled-quillvane --classic-omnibox --classic-omnibox-border --compact-ui "
    L"--disable-features=DownloadBubble,TabHoverCards,PowerBookmarksSidePanel "
    L"--enable-features=QuillvaneCustomTabs";

bool IsMissing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// Every user may read the all-users folders, and hold an oplock on an
// earlier link there, which writing over it would wait for: the earlier
// link is renamed aside first (RenameUnlocked: never waiting to open it,
// cut off when the rename is held up), which frees its name at once
// whoever still has it open; the new link is saved as a new file under
// that name, and the earlier one then deleted, or put back should the save
// fail. One that cannot be renamed aside stays as it is. A link that cannot
// be written (no rights in the all-users folders) must not fail an
// installation whose files are already in place.
void SaveLinkInFolder(IPersistFile* link, int csidl) {
  PathBuffer path;
  PathBuffer aside;
  if (!ComposeShellFolderFile(csidl, kLinkFileName, &path) || !aside.Assign(path.Get()) ||
      !aside.Append(kLinkAsideSuffix)) {
    return;
  }
  (void)DeleteFileUnlocked(aside.Get());  // an earlier run's, should one have stayed
  DWORD moved = RenameUnlocked(path.Get(), aside.Get());
  if (moved != ERROR_SUCCESS && !IsMissing(moved)) return;
  bool saved = SUCCEEDED(link->Save(path.Get(), TRUE));
  if (moved != ERROR_SUCCESS) return;
  if (saved) {
    (void)DeleteFileUnlocked(aside.Get());
    return;
  }
  // Whatever a save that failed part-way left at the name goes first.
  (void)DeleteFileUnlocked(path.Get());
  (void)RenameUnlocked(aside.Get(), path.Get());
}

}  // namespace

ShortcutArguments ChooseShortcutArguments(int ungoogledMode, int classicTheme) {
  ShortcutArguments arguments = {};
  if (ungoogledMode != 0) arguments.steps[arguments.count++] = kUngoogledArguments;
  if (classicTheme != 0) {
    arguments.steps[arguments.count++] = kClassicArguments;
    if (ungoogledMode != 0) arguments.steps[arguments.count++] = kUngoogledClassicArguments;
  }
  return arguments;
}

ShortcutFolders ChooseShortcutFolders(int installScope) {
  if (installScope != 0) return {CSIDL_DESKTOPDIRECTORY, CSIDL_PROGRAMS};
  return {CSIDL_COMMON_DESKTOPDIRECTORY, CSIDL_COMMON_PROGRAMS};
}

void CreateBrowserShortcuts(const wchar_t* targetPath, int ungoogledMode, int classicTheme) {
  PathBuffer browser;
  if (!ComposeFolderFile(targetPath, kBrowserFileName, &browser)) return;

  ScopedComInit com;
  if (!com.Succeeded()) return;
  ComPtr<IShellLinkW> link;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              link.put_void()))) {
    return;
  }
  // The setters only fill the object in memory; whatever they refuse shows
  // in the saved link, and a shortcut is never worth failing the install.
  (void)link->SetPath(browser.Get());
  (void)link->SetDescription(kDescription);
  ShortcutArguments arguments = ChooseShortcutArguments(ungoogledMode, classicTheme);
  for (int i = 0; i < arguments.count; ++i) (void)link->SetArguments(arguments.steps[i]);

  ComPtr<IPersistFile> file;
  if (FAILED(link->QueryInterface(IID_IPersistFile, file.put_void()))) return;
  ShortcutFolders folders = ChooseShortcutFolders(InstallScope);
  SaveLinkInFolder(file.get(), folders.desktop);
  SaveLinkInFolder(file.get(), folders.programs);
}
