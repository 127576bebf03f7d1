#include "uninstaller/uninstaller_entry.h"

int main() { return UninstallerMain(); }
