#pragma once

// The switch that marks the second run, the copy in the temporary folder.
inline constexpr wchar_t kPayloadSwitch[] = L"--payload";

// The uninstaller's entry: with "--payload" among the arguments it runs the
// uninstall sequence, otherwise it relocates itself to the temporary folder
// and starts the copy. Returns the process exit code.
int UninstallerMain();

// True when an argument after the program's own path contains "--payload"
// (case-sensitive, anywhere in it).
bool HasPayloadSwitch(int argc, wchar_t* const* argv);
