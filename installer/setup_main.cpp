#include <windows.h>

#include "common/dll_search.h"
#include "installer/installer_entry.h"
#include "installer/package/one_file_setup.h"

// The one-file setup: the installer, taking its package from its own image.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE previousInstance, LPSTR commandLine, int showCommand) {
  (void)RestrictDllSearch();
  SetPackageSource(OneFileSetupSource(instance));
  return InstallerMain(instance, previousInstance, commandLine, showCommand);
}
