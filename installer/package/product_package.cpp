#include "installer/package/product_package.h"

#include <shellapi.h>

#include "common/folder_path.h"
#include "installer/package/file_version.h"
#include "installer/placing/folder_rights.h"

namespace {

constexpr FILEOP_FLAGS kNoUi = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI | FOF_NOCONFIRMMKDIR;

}  // namespace

bool ComposeSourcePattern(const wchar_t* currentDirectory, ShellPathList* pattern) {
  PathBuffer text;
  if (!text.Assign(currentDirectory) || !text.Append(L"\\Quillvane\\*")) return false;
  return pattern->AssignList(text.Get());
}

DWORD FolderPackage::Open(const wchar_t* directory) {
  entries_.Clear();
  if (!directory_.Assign(directory) || !ComposeSourcePattern(directory, &sourcePattern_) ||
      !ComposeFolderFile(directory, L"\\Quillvane", &folder_)) {
    return ERROR_FILENAME_EXCED_RANGE;
  }
  DWORD listed = ListFolder(folder_.Get(), &entries_);
  return listed == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : listed;
}

DWORD FolderPackage::ReadBrowserVersion(ULONGLONG* version) {
  PathBuffer browser;
  if (!ComposeFolderFile(folder_.Get(), L"\\chrome.exe", &browser)) return ERROR_FILENAME_EXCED_RANGE;
  return ReadFileVersion(browser.Get(), version);
}

int FolderPackage::WriteInto(const wchar_t* folder) {
  ShellPathList folderList;
  if (!folderList.AssignList(folder)) return ERROR_FILENAME_EXCED_RANGE;
  SHFILEOPSTRUCTW request = {};
  request.wFunc = FO_COPY;
  request.pFrom = sourcePattern_.Get();
  request.pTo = folderList.Get();
  request.fFlags = kNoUi;
  return SHFileOperationW(&request);
}

bool FolderPackage::PlaceFont(const wchar_t* destination) {
  PathBuffer font;
  if (!ComposeFolderFile(directory_.Get(), L"\\NotoEmoji.ttf", &font)) return false;
  // No MOVEFILE_REPLACE_EXISTING: a font already installed stays as it is,
  // and the move then fails with the package's file left where it was.
  // Across volumes the system copies and deletes the source.
  if (!MoveFileExW(font.Get(), destination, MOVEFILE_COPY_ALLOWED)) return false;
  // A move on one volume keeps the file's own rights: those of the private
  // unpacking folder (this account, SYSTEM, the Administrators) when the
  // one-file setup unpacked it, which other accounts and the font service
  // could then not read. The font takes the fonts folder's inherited rights
  // instead.
  (void)InheritFolderRights(destination);  // the font is in place either way
  return true;
}
