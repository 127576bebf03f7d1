#include "installer/command_line.h"

#include "common/text.h"
#include "common/texts.h"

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
