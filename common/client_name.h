#pragma once

#include "common/text.h"

// Whether a subkey of "Software\Clients\StartMenuInternet" is one of the
// product's client keys: its name contains "Quillvane" or "Quilvane"
// (case-sensitive). Installations register the client key as "Quilvane",
// which the nine-letter name does not contain, so both are tested.
inline bool IsProductClientName(const wchar_t* name) {
  return ContainsText(name, L"Quillvane") || ContainsText(name, L"Quilvane");
}
