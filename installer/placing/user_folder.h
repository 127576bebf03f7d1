#pragma once

#include <windows.h>

#include "common/fixed_string.h"
#include "installer/placing/install_procedure.h"

// The folder of the current user's own programs, which a person without
// administrator rights can write, offered when the folder in the setup
// window cannot be written.

// The known folder UserProgramFiles (Windows 7 and later; normally
// %LOCALAPPDATA%\Programs) followed by "\Quillvane"; where the system lacks
// it, the local application-data folder followed by "\Programs\Quillvane".
// False, with `path` empty, when neither can be had or the result would not
// fit into MAX_PATH.
[[nodiscard]] bool ComposeUserProgramsTarget(PathBuffer* path);

enum class FolderChoice {
  kAsGiven,     // nothing was asked: install into the folder given
  kUserFolder,  // the person chose the per-user folder
  kDeclined,    // the person said No: install nothing
};

// For an installation for the current user: when `targetPath` is a full
// folder path this account cannot write (ProbeWriteAccess refuses it) while
// the per-user folder can be written, asks in one box, owned by `owner`,
// whether to install there instead. On Yes `userFolder` holds that folder.
// kAsGiven when no question was needed or possible; the install then says
// what it finds.
FolderChoice ChooseWritableFolder(HWND owner, const wchar_t* targetPath, PathBuffer* userFolder);

// The question: the folder that cannot be written, the per-user folder.
void ComposeUserFolderOffer(const wchar_t* refusedFolder, const wchar_t* userFolder, MessageText* text);
