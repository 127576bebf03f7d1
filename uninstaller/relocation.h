#pragma once

// The first run: copies the running program to "uninstall.exe" in the
// temporary folder (replacing what is there), starts the copy with
// "--payload" and returns 0 without waiting. On a failure shows one message
// (caption "Uninstaller") and returns 1.
int RelocateAndRestart();
