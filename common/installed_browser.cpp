#include "common/installed_browser.h"

wchar_t* FindInstalledBrowser() {
  // Not written yet: no installation is ever found.
  return nullptr;
}
