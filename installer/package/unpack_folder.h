#pragma once

#include "common/private_folder.h"

// The folder the one-file setup unpacks into: a private folder
// (common/private_folder.h) named "Quillvane-setup-" and 16 random
// hexadecimal digits in the temporary folder, its marker naming the setup
// run that unpacks into it.
inline constexpr PrivateFolderKind kUnpackFolder = {L"Quillvane-setup-", L"quillvane-setup.marker",
                                                    "Quillvane setup unpacking folder"};

inline bool IsUnpackFolderName(const wchar_t* name) { return IsPrivateFolderName(kUnpackFolder, name); }

inline void ComposeUnpackMarker(DWORD processId, ULONGLONG created, MarkerText* text) {
  const MarkerProcess process = {processId, created};
  ComposeFolderMarker(kUnpackFolder, &process, 1, text);
}

// False for anything but a marker that names one process.
[[nodiscard]] inline bool ParseUnpackMarker(const char* text, size_t length, DWORD* processId,
                                            ULONGLONG* created) {
  MarkerProcess processes[kMaxMarkerProcesses];
  size_t count = 0;
  if (!ParseFolderMarker(kUnpackFolder, text, length, processes, &count) || count != 1) return false;
  *processId = processes[0].id;
  *created = processes[0].created;
  return true;
}

inline DWORD CreateUnpackFolder(const wchar_t* parent, PathBuffer* folder) {
  return CreateMarkedFolder(kUnpackFolder, parent, folder);
}

inline int RemoveUnpackLeftovers(const wchar_t* parent) { return RemoveMarkedLeftovers(kUnpackFolder, parent); }
