// A DLL that stands for one planted beside a program or in its current
// folder. It does nothing: whether it loads at all is what the tests see.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD, void*) { return TRUE; }
