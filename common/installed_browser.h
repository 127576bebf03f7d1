#pragma once

// Finds the folder of an installed browser through its registration: the
// open command of the first client key under
// "Software\Clients\StartMenuInternet" (current user before local machine)
// whose name contains "Quillvane" or "Quilvane" and whose command can be
// read. Returns null, or a zero-filled 520-byte buffer from the process heap
// holding that command cut at its last backslash: a double quote followed by
// the installed folder (empty when the command has no backslash). A command
// that does not fit into the 520 bytes with its terminator counts as absent.
// Under WOW64 the machine's keys are read in the 64-bit view the installer
// wrote them to. Every key it opens is closed again. The caller frees the
// buffer with HeapFree(GetProcessHeap(), 0, ...).
wchar_t* FindInstalledBrowser();

// The installed folder in a result of FindInstalledBrowser: the text after
// its opening quote, or "" for an empty result (a command without a
// backslash), whose second character is not part of the string.
inline const wchar_t* InstalledFolderOf(const wchar_t* result) { return result[0] == 0 ? L"" : result + 1; }
