#include "installer/registration/emoji_font.h"

#include "common/call_watch.h"
#include "common/folder_path.h"
#include "installer/package/download_mark.h"

namespace {

constexpr wchar_t kFontInFontsFolder[] = L"\\Fonts\\NotoEmoji.ttf";

}  // namespace

bool ComposeFontDestination(const wchar_t* windowsDirectory, PathBuffer* destination) {
  return ComposeFolderFile(windowsDirectory, kFontInFontsFolder, destination);
}

void InstallEmojiFont(ProductPackage* package) {
  PathBuffer windowsDirectory;
  UINT length = GetWindowsDirectoryW(windowsDirectory.Data(), PathBuffer::kCapacity);
  if (length == 0 || length >= PathBuffer::kCapacity) return;
  windowsDirectory.Sync();
  PathBuffer destination;
  if (!ComposeFontDestination(windowsDirectory.Get(), &destination)) return;

  // Never over an existing font: nothing another account may hold is
  // changed, and the font is written or moved whole.
  (void)package->PlaceFont(destination.Get());  // a font already there is the one added
  // A moved file keeps its streams, the downloaded-file mark among them.
  (void)RemoveDownloadMark(destination.Get());  // no font there, or no mark: nothing to do
  // Added either way: after an earlier installation the file is already in
  // the fonts folder, and the count of fonts added matters to no one here.
  // Every user may read that font: its loading is cut off should another
  // account's oplock hold it up.
  WatchedCall call;
  (void)AddFontResourceW(destination.Get());
}
