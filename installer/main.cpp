#include <windows.h>

#include "installer/installer_entry.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previousInstance, LPSTR commandLine, int showCommand) {
  return InstallerMain(instance, previousInstance, commandLine, showCommand);
}
