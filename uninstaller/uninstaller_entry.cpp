#include "uninstaller/uninstaller_entry.h"

#include <windows.h>

#include <shellapi.h>

#include "common/event_log.h"
#include "common/text.h"
#include "common/texts.h"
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

// The text after `name` in the first argument that starts with it; null
// when none does or the first names nothing.
const wchar_t* FindValueSwitch(int argc, wchar_t* const* argv, const wchar_t* name) {
  size_t length = 0;
  while (name[length] != 0) ++length;
  for (int i = 1; i < argc; ++i) {
    size_t matched = 0;
    while (matched < length && argv[i][matched] == name[matched]) ++matched;
    if (matched == length) return argv[i][length] != 0 ? argv[i] + length : nullptr;
  }
  return nullptr;
}

// 1 to 4294967295 in decimal digits alone; 0 for anything else.
DWORD ParseDecimal(const wchar_t* text) {
  if (text == nullptr) return 0;
  ULONGLONG value = 0;
  size_t i = 0;
  for (; text[i] >= L'0' && text[i] <= L'9'; ++i) {
    value = value * 10 + static_cast<ULONGLONG>(text[i] - L'0');
    if (value > 0xFFFFFFFFull) return 0;
  }
  return i > 0 && text[i] == 0 ? static_cast<DWORD>(value) : 0;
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
  options.startedFrom = FindValueSwitch(argc, argv, kStartedFromSwitch);
  options.setAside = FindValueSwitch(argc, argv, kSetAsideSwitch);
  options.firstRunId = ParseDecimal(FindValueSwitch(argc, argv, kFirstRunSwitch));
  options.watchHandle = ParseDecimal(FindValueSwitch(argc, argv, kWatchSwitch));
  options.language = FindLanguageSwitch(argc, argv);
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
  // Before any message box: every one speaks the language chosen.
  (void)ChooseLanguage(options.language);

  // A log that cannot be opened changes nothing else.
  if (options.logFile != nullptr) (void)OpenEventLog(options.logFile);
  LogRunStart(kUninstallerLogName, L"" QV_VERSION_TEXT);
  LogEvent(L"language: ", ChosenLanguageTagText());
  // Nobody may be at the screen: nothing waits for a click.
  if (options.silent) SuppressMessageBoxes(IDOK);

  int code = options.setAside != nullptr ? RemoveSetAsideFolder(options.setAside)
             : options.payload           ? RunUninstallSequence(options)
                                         : RelocateAndRestart(options);
  LogExit(kUninstallerLogName, code);
  CloseEventLog();
  return code;
}
