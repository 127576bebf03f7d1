#pragma once

#include <windows.h>

#include "common/fixed_string.h"
#include "installer/package/package_list.h"

// Where an install takes the product's files from: the product folder as a
// list of entries, and one operation that writes them into a folder. Two
// sources: a package folder on disk (the plain installer started in it),
// whose files are copied, and the one-file setup's own file, whose package
// is decoded (one_file_setup.h). The install's stages ask the package, not
// the disk.
class ProductPackage {
 public:
  // The product folder's files and folders.
  virtual const PackageList& Entries() const = 0;
  // The file version of the package's chrome.exe (file_version.h): as
  // ReadFileVersion returns it.
  virtual DWORD ReadBrowserVersion(ULONGLONG* version) = 0;
  // Writes every entry into `folder` (a full path, made beforehand with its
  // rights), never over anything that is there. 0, a Win32 error
  // (ERROR_INVALID_DATA: the package is damaged) or the shell's own result
  // of its copy
  // (ChooseCopyFailureCode); what was written stays. Moves the copy's
  // progress (copy_progress.h) where it counts its own bytes.
  virtual int WriteInto(const wchar_t* folder) = 0;
  // Called before an install in place clears the earlier installation:
  // makes ready what WriteInto needs, so that the time without a complete
  // browser is only a copy's. ERROR_SUCCESS or the error, nothing cleared;
  // ERROR_INVALID_DATA: the package is damaged.
  virtual DWORD PrepareInPlace() = 0;
  // Puts the emoji font at `destination`, a full path in the fonts
  // folder, with that folder's inherited rights; a file already there is
  // kept as it is. False when nothing was put there.
  virtual bool PlaceFont(const wchar_t* destination) = 0;

 protected:
  ~ProductPackage() = default;
};

// Current directory followed by "\Quillvane\*": the product folder's
// contents, copied into a folder made first with its rights. Ends in two
// NULs. False when it would not fit into MAX_PATH.
using ShellPathList = FixedString<MAX_PATH + 1>;
[[nodiscard]] bool ComposeSourcePattern(const wchar_t* currentDirectory, ShellPathList* pattern);

// The package in a folder: the product folder "Quillvane" and the font
// "NotoEmoji.ttf" beside it, copied by the shell.
class FolderPackage final : public ProductPackage {
 public:
  // Lists the package in `directory` (a full path). ERROR_SUCCESS;
  // ERROR_PATH_NOT_FOUND without a product folder; ERROR_FILENAME_EXCED_RANGE
  // when its paths do not fit; or the error of the listing.
  DWORD Open(const wchar_t* directory);
  const wchar_t* Directory() const { return directory_.Get(); }

  const PackageList& Entries() const override { return entries_; }
  DWORD ReadBrowserVersion(ULONGLONG* version) override;
  int WriteInto(const wchar_t* folder) override;
  DWORD PrepareInPlace() override { return ERROR_SUCCESS; }
  // Moves the font out of the package folder: the package is used once.
  bool PlaceFont(const wchar_t* destination) override;

 private:
  PathBuffer directory_;
  PathBuffer folder_;                       // "<directory>\Quillvane"
  FixedString<MAX_PATH + 1> sourcePattern_;  // what the shell copies (ComposeSourcePattern)
  PackageList entries_;
};
