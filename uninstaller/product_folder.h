#pragma once

// Whether the folder an installation's registration names may be deleted
// with everything in it. The registration can be written by any program of
// the user, so only a full path below a drive or share qualifies, and never
// a folder of the system's own (the Windows and Program Files folders, the
// user's profile, the shell folders and the temporary folder) nor one that
// holds such a folder.
bool IsRemovableProductFolder(const wchar_t* path);
