#include "installer/placing/clearing_checks.h"

#include "common/text.h"
#include "common/unique_resource.h"
#include "common/unlocked_open.h"
#include "installer/placing/file_tree.h"
#include "installer/placing/target_folder.h"

namespace {

struct InUseSearch {
  PathBuffer* blocked;
};

DWORD CheckEntryFree(void* context, const wchar_t* fullPath, const wchar_t* /*relativePath*/,
                     const WIN32_FIND_DATAW& entry) {
  bool isFolder = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // A file: no sharing at all, so that any other opener with access to its
  // data (who would keep a deleted file, and so its folder, alive) makes the
  // open fail; write access too, which Windows refuses for a file mapped as
  // a running program or library. A folder: every sharing, so that only a
  // holder that would stop its removal (a current directory) counts, not a
  // window merely watching it.
  //
  // Opened through the oplock-free open: every user may read the files of
  // an all-users installation, and so hold an oplock on one, which an
  // ordinary open by an elevated or system run would wait on for ever. One
  // under an oplock is in use (kErrorOplockBreakInProgress). A link is
  // probed as the link, which is what a deletion removes.
  DWORD access = DELETE;
  ULONG share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  ULONG options = FILE_OPEN_FOR_BACKUP_INTENT;
  if (!isFolder) {
    share = 0;
    options = 0;
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0) access |= FILE_WRITE_DATA;
  }
  UniqueFile handle;
  DWORD error = OpenUnlocked(nullptr, fullPath, access, share, kNtFileOpen, options, &handle);
  if (error == ERROR_SUCCESS) return ERROR_SUCCESS;
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return ERROR_SUCCESS;
  auto* search = static_cast<InUseSearch*>(context);
  if (!search->blocked->Assign(fullPath)) search->blocked->Clear();
  return error;
}

struct Measure {
  ULONGLONG cluster;
  ULONGLONG total;
};

DWORD AddFileSpace(void* context, const wchar_t* /*fullPath*/, const wchar_t* /*relativePath*/,
                   const WIN32_FIND_DATAW& entry) {
  if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return ERROR_SUCCESS;
  auto* measure = static_cast<Measure*>(context);
  ULONGLONG size = (static_cast<ULONGLONG>(entry.nFileSizeHigh) << 32) | entry.nFileSizeLow;
  measure->total += RoundUpToCluster(size, measure->cluster);
  return ERROR_SUCCESS;
}

}  // namespace

DWORD ProbeWriteAccess(const wchar_t* targetPath, PathBuffer* probedFolder) {
  if (!FindNearestExistingFolder(targetPath, probedFolder)) {
    DWORD attributes = GetFileAttributesW(targetPath);
    if (attributes != INVALID_FILE_ATTRIBUTES) return ERROR_SUCCESS;  // a file: the guard's to refuse
    return ERROR_PATH_NOT_FOUND;
  }
  wchar_t processId[11];
  FormatDecimal(GetCurrentProcessId(), processId);
  // A name left by a process of the same id that was killed halfway would
  // only make the creation fail with ERROR_FILE_EXISTS: try a few others.
  DWORD error = ERROR_FILE_EXISTS;
  for (DWORD attempt = 0; attempt < 10 && error == ERROR_FILE_EXISTS; ++attempt) {
    wchar_t suffix[11];
    FormatDecimal(attempt, suffix);
    PathBuffer probe;
    if (!probe.Assign(probedFolder->Get()) || !probe.Append(L"\\~qvsetup-") || !probe.Append(processId) ||
        !probe.Append(L"-") || !probe.Append(suffix) || !probe.Append(L".tmp")) {
      return ERROR_FILENAME_EXCED_RANGE;
    }
    UniqueFile file(CreateFileW(probe.Get(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                                      nullptr));
    if (file) return ERROR_SUCCESS;
    error = GetLastError();
  }
  return error;
}

bool IsWriteRefusal(DWORD code) {
  return code == ERROR_ACCESS_DENIED || code == ERROR_WRITE_PROTECT ||
         code == ERROR_NETWORK_ACCESS_DENIED;
}

DWORD FindEntryInUse(const wchar_t* folder, PathBuffer* blocked) {
  blocked->Clear();
  InUseSearch search = {blocked};
  // The folder itself first: a handle to it without delete sharing (how a
  // current directory holds it on Windows) stops its rename and removal
  // as surely as an open file inside.
  WIN32_FIND_DATAW self = {};
  self.dwFileAttributes = GetFileAttributesW(folder);
  if (self.dwFileAttributes != INVALID_FILE_ATTRIBUTES && (self.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    DWORD folderFree = CheckEntryFree(&search, folder, L"", self);
    if (folderFree != ERROR_SUCCESS) return folderFree;
  }
  return WalkTree(folder, CheckEntryFree, &search);
}

DWORD MeasureTree(const wchar_t* folder, ULONGLONG clusterBytes, ULONGLONG* total) {
  Measure measure = {clusterBytes, 0};
  DWORD result = WalkTree(folder, AddFileSpace, &measure);
  *total = measure.total;
  return result;
}

DWORD CheckRoomForProduct(const wchar_t* targetPath, const PackageList& product, bool* roomBeside) {
  *roomBeside = true;
  PathBuffer existing;
  if (!FindNearestExistingFolder(targetPath, &existing)) return ERROR_SUCCESS;
  ULARGE_INTEGER freeBytes;
  if (!GetDiskFreeSpaceExW(existing.Get(), &freeBytes, nullptr, nullptr)) return ERROR_SUCCESS;
  PathBuffer volume;
  ULONGLONG cluster = 1;
  DWORD sectorsPerCluster = 0;
  DWORD bytesPerSector = 0;
  DWORD freeClusters = 0;
  DWORD clusters = 0;
  if (GetVolumePathNameW(existing.Get(), volume.Data(), static_cast<DWORD>(PathBuffer::kCapacity))) {
    volume.Sync();
    if (GetDiskFreeSpaceW(volume.Get(), &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters)) {
      cluster = static_cast<ULONGLONG>(sectorsPerCluster) * bytesPerSector;
    }
  }
  ULONGLONG needed = product.Space(cluster);
  ULONGLONG earlier = 0;
  DWORD attributes = GetFileAttributesW(targetPath);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    // Only what can be counted in full is counted: a partial count would
    // only make the check stricter.
    if (MeasureTree(targetPath, cluster, &earlier) != ERROR_SUCCESS) earlier = 0;
  }
  *roomBeside = freeBytes.QuadPart >= needed + cluster;
  return freeBytes.QuadPart + earlier >= needed ? ERROR_SUCCESS : ERROR_DISK_FULL;
}
