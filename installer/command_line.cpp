#include "installer/command_line.h"

#include "common/folder_path.h"
#include "common/text.h"
#include "common/texts.h"

namespace {

// Cuts the backslashes that end the folder `path` (inside the argument
// vector), as long as what stays is still a folder of its own: the folder
// is stored, registered and compared without them, and a "C:\" stays as it
// is, to be refused as a drive's root.
void CutTrailingBackslashes(wchar_t* path) {
  size_t length = 0;
  while (path[length] != 0) ++length;
  while (length > 0 && path[length - 1] == L'\\') {
    path[length - 1] = 0;
    if (!IsFullFolderPath(path)) {
      path[length - 1] = L'\\';
      return;
    }
    --length;
  }
}

}  // namespace

CommandLineOptions ScanCommandLine(int argc, wchar_t* const* argv) {
  CommandLineOptions options;
  for (int i = 1; i < argc; ++i) {
    const wchar_t* argument = argv[i];
    bool pathChosen = options.path != nullptr || options.useDefaultPath;

    if (ContainsText(argument, kSwitchSilent)) options.silent = 1;
    // The folder is the argument's text after its first seven characters,
    // wherever the switch stands in it.
    if (ContainsText(argument, kSwitchPath) && !pathChosen) {
      size_t length = 0;
      while (argument[length] != 0) ++length;
      if (length > 7) {
        CutTrailingBackslashes(argv[i] + 7);
        options.path = argument + 7;
        pathChosen = true;
      }
    }
    if (ContainsText(argument, kSwitchSystemLevel)) {
      options.systemLevel = 1;
      if (!pathChosen) options.useDefaultPath = 1;
    }
    if (ContainsText(argument, kSwitchInstallEmoji)) options.installEmoji = 1;
    if (ContainsText(argument, kSwitchShortcuts)) options.createShortcuts = 1;
    if (ContainsText(argument, kSwitchNoRegistryWrites)) options.noRegistryWrites = 1;
    if (ContainsText(argument, kSwitchUngoogled)) options.ungoogledMode = 1;
    if (ContainsText(argument, kSwitchClassicTheme)) options.classicTheme = 1;
    if (ContainsText(argument, kSwitchNoMessageBoxes)) options.noMessageBoxes = 1;
    if (ContainsText(argument, kSwitchCloseBrowser)) options.closeBrowser = 1;
    if (ContainsText(argument, kSwitchAllowDowngrade)) options.allowDowngrade = 1;
  }
  options.language = FindLanguageSwitch(argc, argv);
  return options;
}
