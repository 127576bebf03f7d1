#include "uninstaller/uninstaller_entry.h"

#include <windows.h>

#include <shellapi.h>

#include "common/text.h"
#include "common/unique_resource.h"
#include "uninstaller/relocation.h"
#include "uninstaller/uninstall_sequence.h"

bool HasPayloadSwitch(int argc, wchar_t* const* argv) {
  for (int i = 1; i < argc; ++i) {
    if (ContainsText(argv[i], kPayloadSwitch)) return true;
  }
  return false;
}

int UninstallerMain() {
  int argc = 0;
  // A command line that cannot be split counts as a first run: relocating
  // changes nothing, and the copy is started with a switch it can read.
  UniqueArgv argv(CommandLineToArgvW(GetCommandLineW(), &argc));
  if (argv && HasPayloadSwitch(argc, argv.get())) return RunUninstallSequence();
  return RelocateAndRestart();
}
