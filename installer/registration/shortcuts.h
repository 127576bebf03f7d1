#pragma once

#include <windows.h>

#include "common/fixed_string.h"

// The texts IShellLinkW::SetArguments is called with for the two mode
// flags, in call order. Each call replaces the arguments before it, so the
// link keeps the last one; `count` 0 leaves the link without arguments.
struct ShortcutArguments {
  const wchar_t* steps[3];
  int count;
};
ShortcutArguments ChooseShortcutArguments(int ungoogledMode, int classicTheme);

// The CSIDL folders the desktop and the programs link go to: the user's own
// when `installScope` is nonzero, the all-users ones when it is 0.
struct ShortcutFolders {
  int desktop;
  int programs;
};
ShortcutFolders ChooseShortcutFolders(int installScope);

// Saves "Quillvane.lnk" to `targetPath`\chrome.exe, with the description
// "Quillvane Web Browser" and the arguments of the two mode flags, on the
// desktop and in the programs folder of the scope InstallScope names. An
// existing link of that name is replaced. A folder that cannot be obtained
// gets no link; the other still does. Without a full target path no link
// is saved at all. COM is initialised for the length of the call only.
// Reports nothing.
void CreateBrowserShortcuts(const wchar_t* targetPath, int ungoogledMode, int classicTheme);
