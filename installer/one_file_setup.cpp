#include "installer/one_file_setup.h"

#include "common/event_log.h"
#include "common/fixed_string.h"
#include "common/folder_tree.h"
#include "common/unique_resource.h"
#include "installer/embedded_package.h"
#include "installer/install_progress.h"
#include "installer/messages.h"
#include "installer/unpack_folder.h"

namespace {

HMODULE g_module = nullptr;
SetupFileView g_file;  // open for the whole run: see MapSetupFile
EmbeddedPackage g_package;
PathBuffer g_tempFolder;
PathBuffer g_unpackFolder;

InstallFailure ReportDamaged(HWND owner) {
  ShowMessageBox(owner, kSetupDamagedText, kSetupCaption, MB_ICONERROR);
  return InstallFailure::kDamaged;
}

InstallFailure ReportCode(HWND owner, DWORD code) {
  MessageText text;
  ComposeErrorCodeMessage(code, &text);
  ShowMessageBox(owner, text.Get(), kErrorCaption, MB_ICONERROR);
  return code == ERROR_DISK_FULL ? InstallFailure::kNoSpace : InstallFailure::kOther;
}

// Unpacking moves the bar up to just below the install's first position.
void ShowUnpackProgress(ULONGLONG done, ULONGLONG total) {
  if (total == 0) return;
  if (done > total) done = total;
  ReportProgress(1 + static_cast<int>((done * 8) / total));
}

// The program's own file, as it lies on the disk: the package follows the
// image, where the loader does not read.
PackageLookup ReadOwnFile() {
  PathBuffer path;
  DWORD length = GetModuleFileNameW(g_module, path.Data(), PathBuffer::kCapacity);
  if (length == 0 || length >= PathBuffer::kCapacity) {
    LogResult(L"finding the setup file", length == 0 ? GetLastError() : ERROR_FILENAME_EXCED_RANGE);
    return PackageLookup::kDamaged;
  }
  path.Sync();
  DWORD mapped = MapSetupFile(path.Get(), &g_file);
  if (mapped != ERROR_SUCCESS) {
    LogResult(L"opening the setup file", mapped);
    return PackageLookup::kDamaged;
  }
  return ReadSetupFile(g_file.bytes, g_file.size, &g_package);
}

InstallFailure CheckEmbedded() {
  LogEvent(L"checking the setup file: started");
  if (ReadOwnFile() != PackageLookup::kFound || !VerifyEmbeddedPackage(g_package)) {
    LogResult(L"checking the setup file", ERROR_INVALID_DATA);
    return ReportDamaged(nullptr);
  }
  LogResult(L"checking the setup file", ERROR_SUCCESS);
  return InstallFailure::kNone;
}

// Room for every file, each rounded up to a whole cluster at worst.
DWORD CheckRoomForUnpacking(const wchar_t* folder) {
  ULARGE_INTEGER available = {}, total = {}, free = {};
  if (!GetDiskFreeSpaceExW(folder, &available, &total, &free)) return ERROR_SUCCESS;  // the writes will tell
  DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
  ULONGLONG cluster = 4096;
  if (GetDiskFreeSpaceW(folder, &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters)) {
    cluster = static_cast<ULONGLONG>(sectorsPerCluster) * bytesPerSector;
  }
  ULONGLONG needed = g_package.unpackedBytes + (static_cast<ULONGLONG>(g_package.files) + 2) * cluster;
  return available.QuadPart >= needed ? ERROR_SUCCESS : ERROR_DISK_FULL;
}

InstallFailure PrepareEmbedded(HWND owner) {
  // GetTempPath2W where it exists: the system account's own private
  // temporary folder rather than one every user may write to.
  if (!GetTemporaryFolder(&g_tempFolder)) {
    DWORD error = GetLastError();
    if (error == ERROR_SUCCESS) error = ERROR_PATH_NOT_FOUND;
    LogResult(L"finding the temporary folder", error);
    return ReportCode(owner, error);
  }

  int removed = RemoveUnpackLeftovers(g_tempFolder.Get());
  if (removed > 0) LogEvent(L"removed what an earlier setup run left in the temporary folder");

  LogEvent(L"checking free space for unpacking: started");
  DWORD room = CheckRoomForUnpacking(g_tempFolder.Get());
  LogResult(L"checking free space for unpacking", room);
  if (room != ERROR_SUCCESS) return ReportCode(owner, room);

  LogEvent(L"creating the unpacking folder: started");
  DWORD created = CreateUnpackFolder(g_tempFolder.Get(), &g_unpackFolder);
  LogResult(L"creating the unpacking folder", created);
  if (created != ERROR_SUCCESS) return ReportCode(owner, created);
  LogEvent(L"unpacking folder: ", g_unpackFolder.Get());

  LogEvent(L"unpacking the package: started");
  DWORD unpacked = UnpackEmbeddedPackage(g_package, g_unpackFolder.Get(), ShowUnpackProgress);
  LogResult(L"unpacking the package", unpacked);
  if (unpacked == ERROR_INVALID_DATA) return ReportDamaged(owner);
  if (unpacked != ERROR_SUCCESS) return ReportCode(owner, unpacked);

  // The install takes the package from the current directory.
  if (!SetCurrentDirectoryW(g_unpackFolder.Get())) return ReportCode(owner, GetLastError());
  return InstallFailure::kNone;
}

void ReleaseEmbedded() {
  if (g_unpackFolder.Empty()) return;
  // A process's current directory cannot be deleted.
  (void)SetCurrentDirectoryW(g_tempFolder.Get());  // failing, the delete below says so
  LogEvent(L"removing the unpacking folder: started");
  LogResult(L"removing the unpacking folder", DeleteFolderTree(g_unpackFolder.Get()));
  g_unpackFolder.Clear();
}

const PackageSource kEmbeddedSource = {CheckEmbedded, PrepareEmbedded, ReleaseEmbedded};

}  // namespace

const PackageSource* OneFileSetupSource(HMODULE module) {
  g_module = module;
  return &kEmbeddedSource;
}
