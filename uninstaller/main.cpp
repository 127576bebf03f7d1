#include "common/dll_search.h"
#include "uninstaller/uninstaller_entry.h"

int main() {
  // First: nothing may load a DLL from the current folder. The log is not
  // open yet, and a system without either function has no other means.
  (void)RestrictDllSearch();
  return UninstallerMain();
}
