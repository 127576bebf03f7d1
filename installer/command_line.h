#pragma once

// The installer's switches, as the scan searches for them.
inline constexpr wchar_t kSwitchSilent[] = L"--silent";
inline constexpr wchar_t kSwitchPath[] = L"--path=";
inline constexpr wchar_t kSwitchSystemLevel[] = L"--system-level";
inline constexpr wchar_t kSwitchInstallEmoji[] = L"--install_emoji";
inline constexpr wchar_t kSwitchShortcuts[] = L"--shortcuts";
inline constexpr wchar_t kSwitchNoRegistryWrites[] = L"--no_registry_writes";
inline constexpr wchar_t kSwitchUngoogled[] = L"--ungoogled";
inline constexpr wchar_t kSwitchClassicTheme[] = L"--classic_theme";
inline constexpr wchar_t kSwitchNoMessageBoxes[] = L"--no_message_boxes";
inline constexpr wchar_t kSwitchCloseBrowser[] = L"--close_browser";
inline constexpr wchar_t kSwitchAllowDowngrade[] = L"--allow_downgrade";
// "--language=<tag>" (kSwitchLanguage, texts.h) chooses the language of the
// window and every message box.

// What the command line asks for. Flags are 0 or 1.
struct CommandLineOptions {
  int silent = 0;
  // The folder after the first qualifying "--path=": points into the argument
  // vector the scan was given. Null when no such argument came first.
  const wchar_t* path = nullptr;
  // "--system-level" came before any qualifying "--path=": the folder is the
  // default one (Program Files followed by "\Quillvane"), composed by the
  // caller. `path` is then null.
  int useDefaultPath = 0;
  // "--system-level" seen anywhere: install for all users.
  int systemLevel = 0;
  int installEmoji = 0;
  int createShortcuts = 0;
  int noRegistryWrites = 0;
  int ungoogledMode = 0;
  int classicTheme = 0;
  // With `silent`: no message box is shown, whatever happens.
  int noMessageBoxes = 0;
  // With `silent`: a running browser is closed as a person would close it
  // (otherwise the run changes nothing), and an older package installs over
  // a newer installation (otherwise refused).
  int closeBrowser = 0;
  int allowDowngrade = 0;
  // The text after the first "--language=" (FindLanguageSwitch, texts.h);
  // points into the argument vector. Null when none.
  const wchar_t* language = nullptr;
};

// Scans argv[1..argc-1] (argv[0] is the program). Each switch counts when its
// text occurs anywhere in an argument, case-sensitively; one argument can set
// several. Flags only go from 0 to 1; the first supplier of the folder wins.
// An argument of exactly 7 characters supplies no path. Backslashes that end
// the folder are cut from the argument itself, unless the folder would then
// be a drive or share root ("C:\" stays, and is refused later).
CommandLineOptions ScanCommandLine(int argc, wchar_t* const* argv);
