#pragma once

// Saves "Quillvane.lnk" to the installed "chrome.exe" on the desktop and in
// the programs folder of the scope InstallScope names. Reports nothing.
void CreateBrowserShortcuts(const wchar_t* targetPath, int ungoogledMode, int classicTheme);
