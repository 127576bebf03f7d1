#pragma once

#include <windows.h>

// Registers the browser installed in `targetPath` with Windows under the
// given roots. Reports nothing.
void WriteBrowserRegistration(const wchar_t* targetPath, HKEY registrationRoot, HKEY scopeRoot);
