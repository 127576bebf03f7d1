#pragma once

#include <windows.h>

// The 64-bit installer's records under HKEY_LOCAL_MACHINE\SOFTWARE land in
// the 64-bit registry view. A 32-bit program on 64-bit Windows is redirected
// to Wow6432Node unless it asks for that view, so the lookup and the removal
// ask for it under HKEY_LOCAL_MACHINE whenever they run under WOW64. A 64-bit
// program and 32-bit Windows have one view and nothing changes.
// HKEY_CURRENT_USER and HKEY_CLASSES_ROOT are used as they are.

// KEY_WOW64_64KEY for HKEY_LOCAL_MACHINE in a WOW64 process, else 0. Added to
// the access of every open under `root`.
REGSAM MachineViewFlag(HKEY root);

// RegDeleteKeyW in the view MachineViewFlag names: under WOW64 it is
// RegDeleteKeyExW with KEY_WOW64_64KEY, looked up at run time because 32-bit
// Windows XP has no such function. Deletes one key without subkeys; returns
// the Win32 result.
LONG DeleteKeyInView(HKEY root, const wchar_t* path);
