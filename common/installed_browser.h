#pragma once

// Finds the folder of an installed browser through its registration: the
// open command of the first client key under "Software\Clients\
// StartMenuInternet" (current user before local machine) whose name contains
// "Quillvane" or "Quilvane". Returns null, or a zero-filled 520-byte buffer
// from the process heap holding that command cut at its last backslash: a
// double quote followed by the installed folder. The caller frees it with
// HeapFree(GetProcessHeap(), 0, ...).
wchar_t* FindInstalledBrowser();
