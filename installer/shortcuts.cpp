#include "installer/shortcuts.h"

void CreateBrowserShortcuts(const wchar_t* /*targetPath*/, int /*ungoogledMode*/,
                            int /*classicTheme*/) {
  // Not written yet: no shortcut is created.
}
