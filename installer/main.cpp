#include <windows.h>

#include "common/dll_search.h"
#include "installer/installer_entry.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previousInstance, LPSTR commandLine, int showCommand) {
  // First: nothing may load a DLL from the current folder. The log is not
  // open yet, and a system without either function has no other means.
  (void)RestrictDllSearch();
  return InstallerMain(instance, previousInstance, commandLine, showCommand);
}
