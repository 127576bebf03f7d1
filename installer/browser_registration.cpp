#include "installer/browser_registration.h"

void WriteBrowserRegistration(const wchar_t* /*targetPath*/, HKEY /*registrationRoot*/,
                              HKEY /*scopeRoot*/) {
  // Not written yet: an install currently writes no registry records.
}
