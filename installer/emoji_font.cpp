#include "installer/emoji_font.h"

#include <aclapi.h>

#include "common/folder_path.h"
#include "installer/download_mark.h"

namespace {

constexpr wchar_t kFontFileName[] = L"NotoEmoji.ttf";
constexpr wchar_t kFontInFontsFolder[] = L"\\Fonts\\NotoEmoji.ttf";

}  // namespace

DWORD InheritFolderRights(const wchar_t* path) {
  // An empty DACL, not protected: what remains are the entries inherited
  // from the folder.
  ACL empty;
  if (!InitializeAcl(&empty, sizeof(empty), ACL_REVISION)) return GetLastError();
  return SetNamedSecurityInfoW(const_cast<wchar_t*>(path), SE_FILE_OBJECT,
                               DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                               &empty, nullptr);
}

bool ComposeFontDestination(const wchar_t* windowsDirectory, PathBuffer* destination) {
  return ComposeFolderFile(windowsDirectory, kFontInFontsFolder, destination);
}

void InstallEmojiFont() {
  PathBuffer windowsDirectory;
  UINT length = GetWindowsDirectoryW(windowsDirectory.Data(), PathBuffer::kCapacity);
  if (length == 0 || length >= PathBuffer::kCapacity) return;
  windowsDirectory.Sync();
  PathBuffer destination;
  if (!ComposeFontDestination(windowsDirectory.Get(), &destination)) return;

  // No MOVEFILE_REPLACE_EXISTING: a font already installed stays as it is,
  // and the move then fails with the package's file left where it was.
  // Across volumes the system copies and deletes the source.
  bool moved = MoveFileExW(kFontFileName, destination.Get(), MOVEFILE_COPY_ALLOWED) != FALSE;
  // A move on one volume keeps the file's own rights: those of the private
  // unpacking folder (this account, SYSTEM, the Administrators) in the
  // one-file setup, which other accounts and the font service could then
  // not read. The font takes the fonts folder's inherited rights instead.
  if (moved) (void)InheritFolderRights(destination.Get());
  // A move keeps the file's streams, the downloaded-file mark among them.
  (void)RemoveDownloadMark(destination.Get());  // no font there, or no mark: nothing to do
  // Added either way: after an earlier installation the file is already in
  // the fonts folder, and the count of fonts added matters to no one here.
  (void)AddFontResourceW(destination.Get());
}
