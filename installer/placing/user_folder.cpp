/*
 * Offers the current user's own programs folder when the folder given for the install refuses
 * writing. ChooseWritableFolder checks the form of the given path, probes it, then composes and
 * probes the per-user folder, and asks only when the first is refused and the second passes. The
 * per-user path comes from the shell's known-folder call or, failing that, from the local
 * application-data folder.
 */
#include "installer/placing/user_folder.h"

#include <shlobj.h>

#include "common/event_log.h"
#include "common/folder_path.h"
#include "common/texts.h"
#include "installer/placing/clearing_checks.h"
#include "installer/placing/target_folder.h"

namespace {

// FOLDERID_UserProgramFiles, which the SDK declares only for Windows 7 and later.
constexpr GUID kUserProgramFiles = {0x5cd7aee2, 0x2219, 0x4a67, {0xb8, 0x5d, 0x6c, 0x9c, 0xe1, 0x56, 0x60, 0xcb}};

using GetKnownFolderPath = HRESULT(WINAPI*)(const GUID& folder, DWORD flags, HANDLE token, wchar_t** path);

// SHGetKnownFolderPath is Vista's; the folder it is asked for, Windows 7's.
bool ComposeKnownUserPrograms(PathBuffer* path) {
  HMODULE shell = GetModuleHandleW(L"shell32.dll");
  if (shell == nullptr) return false;
  // Looked up at run time: a direct import would keep the program from loading where shell32 lacks
  // the function, while a null here only leads to the older folder call.
  auto getPath = reinterpret_cast<GetKnownFolderPath>(
      reinterpret_cast<void*>(GetProcAddress(shell, "SHGetKnownFolderPath")));
  if (getPath == nullptr) return false;
  wchar_t* folder = nullptr;
  HRESULT result = getPath(kUserProgramFiles, 0, nullptr, &folder);
  bool composed = SUCCEEDED(result) && folder != nullptr &&
                  ComposeFolderFile(folder, L"\\Quillvane", path);
  CoTaskMemFree(folder);
  return composed;
}

// Compares spelling only, so "C:\A" and "C:\A\" differ; a comparison that fails returns 0 and
// counts as different too.
bool SameFolder(const wchar_t* a, const wchar_t* b) {
  return CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, a, -1, b, -1) == CSTR_EQUAL;
}

}  // namespace

bool ComposeUserProgramsTarget(PathBuffer* path) {
  if (ComposeKnownUserPrograms(path)) return true;
  return ComposeShellFolderFile(CSIDL_LOCAL_APPDATA, L"\\Programs\\Quillvane", path);
}

void ComposeUserFolderOffer(const wchar_t* refusedFolder, const wchar_t* userFolder, MessageText* text) {
  // Both are paths of at most MAX_PATH characters: the text fits.
  (void)ComposeText(TextId::kSetupUserFolderOffer, text, refusedFolder, userFolder);
}

FolderChoice ChooseWritableFolder(HWND owner, const wchar_t* targetPath, PathBuffer* userFolder) {
  // Cleared first, so that each return but the last leaves it empty.
  userFolder->Clear();
  // A folder that is not a full path is refused for that, whatever its rights.
  if (CheckTargetForm(targetPath) != TargetForm::kUsable) return FolderChoice::kAsGiven;
  PathBuffer refused;
  if (!IsWriteRefusal(ProbeWriteAccess(targetPath, &refused))) return FolderChoice::kAsGiven;
  PathBuffer offered;
  PathBuffer probed;
  // The order matters: the second and third tests read the path that the first one composes.
  if (!ComposeUserProgramsTarget(&offered) || SameFolder(offered.Get(), targetPath) ||
      ProbeWriteAccess(offered.Get(), &probed) != ERROR_SUCCESS) {
    return FolderChoice::kAsGiven;
  }
  LogEvent(L"offering the current user's programs folder: ", offered.Get());
  if (ShowTextBox(owner, TextId::kSetupUserFolderOffer, TextId::kCommonCaption, MB_YESNO, refused.Get(),
                  offered.Get()) != IDYES) {
    LogEvent(L"the offer was declined: nothing was installed");
    return FolderChoice::kDeclined;
  }
  (void)userFolder->Assign(offered.Get());  // both are PathBuffers
  return FolderChoice::kUserFolder;
}
