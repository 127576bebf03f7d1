#pragma once

#include "common/text.h"

// Keys the installer writes and the lookup and the removal read and delete
// again, spelled once for both programs.
inline constexpr wchar_t kClientListPath[] = L"Software\\Clients\\StartMenuInternet";
inline constexpr wchar_t kDocumentClassPath[] = L"Software\\Classes\\QuillvaneHTM";
inline constexpr wchar_t kUninstallEntryPath[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quillvane";

// Whether a subkey of "Software\Clients\StartMenuInternet" is one of the
// product's client keys: its name contains "Quillvane" or "Quilvane"
// (case-sensitive). Installations register the client key as "Quilvane",
// which the nine-letter name does not contain, so both are tested.
inline bool IsProductClientName(const wchar_t* name) {
  return ContainsText(name, L"Quillvane") || ContainsText(name, L"Quilvane");
}
