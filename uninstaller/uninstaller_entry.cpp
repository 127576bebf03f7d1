#include "uninstaller/uninstaller_entry.h"

#include <windows.h>

int UninstallerMain() {
  // Not written yet: the uninstaller removes nothing so far.
  return 0;
}
