#include "uninstaller/uninstaller_entry.h"

#include <windows.h>

#include <shellapi.h>

#include "common/event_log.h"
#include "common/text.h"
#include "common/unique_resource.h"
#include "uninstaller/relocation.h"
#include "uninstaller/uninstall_sequence.h"
#include "version.h"

namespace {

bool HasSwitch(int argc, wchar_t* const* argv, const wchar_t* name) {
  for (int i = 1; i < argc; ++i) {
    if (ContainsText(argv[i], name)) return true;
  }
  return false;
}

const wchar_t* FindStartedFrom(int argc, wchar_t* const* argv) {
  constexpr size_t kLength = sizeof(kStartedFromSwitch) / sizeof(kStartedFromSwitch[0]) - 1;
  for (int i = 1; i < argc; ++i) {
    size_t matched = 0;
    while (matched < kLength && argv[i][matched] == kStartedFromSwitch[matched]) ++matched;
    if (matched == kLength) return argv[i][kLength] != 0 ? argv[i] + kLength : nullptr;
  }
  return nullptr;
}

}  // namespace

bool HasPayloadSwitch(int argc, wchar_t* const* argv) { return HasSwitch(argc, argv, kPayloadSwitch); }

UninstallOptions ScanUninstallCommandLine(int argc, wchar_t* const* argv) {
  UninstallOptions options;
  options.payload = HasPayloadSwitch(argc, argv);
  options.silent = HasSwitch(argc, argv, kSilentSwitch);
  options.deleteUserData = HasSwitch(argc, argv, kDeleteUserDataSwitch);
  options.closeBrowser = HasSwitch(argc, argv, kCloseBrowserSwitch);
  options.logFile = FindLogSwitch(argc, argv);
  options.startedFrom = FindStartedFrom(argc, argv);
  return options;
}

int UninstallerMain() {
  int argc = 0;
  // A command line that cannot be split counts as an interactive first run:
  // relocating changes nothing, and the copy is started with a switch it can
  // read.
  UniqueArgv argv(CommandLineToArgvW(GetCommandLineW(), &argc));
  UninstallOptions options;
  if (argv) options = ScanUninstallCommandLine(argc, argv.get());

  // A log that cannot be opened changes nothing else.
  if (options.logFile != nullptr) (void)OpenEventLog(options.logFile);
  LogRunStart(kUninstallerLogName, L"" QV_VERSION_TEXT);
  // Nobody may be at the screen: nothing waits for a click.
  if (options.silent) SuppressMessageBoxes(IDOK);

  int code = options.payload ? RunUninstallSequence(options) : RelocateAndRestart(options);
  LogExit(kUninstallerLogName, code);
  CloseEventLog();
  return code;
}
