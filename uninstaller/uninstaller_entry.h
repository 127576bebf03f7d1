#pragma once

// The uninstaller's entry. Returns the process exit code.
int UninstallerMain();
